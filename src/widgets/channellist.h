// A channel's scrolling list. Display lines keep the list to its last 200
// lines and, past the channel's threshold, bring the newest line into view.
// Lines come in batches, once per frame: a batch costs one layout and at most
// one repaint however many lines it holds, and the list is laid out before
// it can paint again, so it never paints empty while lines wait. Lines can be
// selected and copied.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>

namespace widgets {

// The lines of a list, oldest first.
class ChannelListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QStringList &lines() const { return m_lines; }
    void append(const QStringList &lines);
    void removeFirst(int count);
    void clear();

private:
    QStringList m_lines;
};

class ChannelList final : public QListView
{
    Q_OBJECT

public:
    static constexpr int MaxLines = 200;

    explicit ChannelList(int rowHeight, QWidget *parent = nullptr);

    // The lines of received datagrams, oldest first: the list's content is
    // the same as if each had been added at the end and, once the list holds
    // more than scrollThreshold lines, the list had been trimmed to MaxLines
    // from the front. Past the threshold the newest line is brought into view.
    void addDisplayLines(const QStringList &lines, int scrollThreshold);
    // A report line: added at the end, neither trimmed nor scrolled.
    void addPlainLine(const QString &line);
    void clear();

    QStringList lines() const { return m_model->lines(); }
    int count() const { return m_model->rowCount(); }

    // The selected lines, oldest first, as they are shown, one per line.
    QString selectedText() const;
    // Puts them on the clipboard (Ctrl+C, or "Copy" in the context menu).
    void copySelection() const;

private:
    ChannelListModel *m_model = nullptr;
};

} // namespace widgets
