#include "widgets/channellist.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QStyledItemDelegate>

#include <algorithm>

namespace widgets {

namespace {

// Every row has the same fixed height, so the view never measures its items.
class FixedRowDelegate final : public QStyledItemDelegate
{
public:
    FixedRowDelegate(int rowHeight, QObject *parent) : QStyledItemDelegate(parent), m_rowHeight(rowHeight) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_rowHeight};
    }

private:
    int m_rowHeight = 14;
};

} // namespace

int ChannelListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ChannelListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_lines.size())
        return {};
    return m_lines.at(index.row());
}

void ChannelListModel::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const int first = int(m_lines.size());
    beginInsertRows({}, first, first + int(lines.size()) - 1);
    m_lines.append(lines);
    endInsertRows();
}

void ChannelListModel::removeFirst(int count)
{
    count = qMin(count, int(m_lines.size()));
    if (count <= 0)
        return;
    beginRemoveRows({}, 0, count - 1);
    m_lines.remove(0, count);
    endRemoveRows();
}

void ChannelListModel::clear()
{
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

ChannelList::ChannelList(int rowHeight, QWidget *parent) : QListView(parent), m_model(new ChannelListModel(this))
{
    setModel(m_model);
    setUniformItemSizes(true);
    setItemDelegate(new FixedRowDelegate(rowHeight, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto *copy = new QAction(tr("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &ChannelList::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

QString ChannelList::selectedText() const
{
    QModelIndexList selected = selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &index : std::as_const(selected))
        lines.append(m_model->lines().at(index.row()));
    return lines.join(QLatin1Char('\n'));
}

void ChannelList::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ChannelList::addDisplayLines(const QStringList &lines, int scrollThreshold)
{
    if (lines.isEmpty())
        return;
    const qsizetype total = count() + lines.size();
    if (total <= scrollThreshold) {
        m_model->append(lines);
        executeDelayedItemsLayout();
        return;
    }
    // Past the threshold every line trims the list to MaxLines, so the
    // batch ends with the last MaxLines of old and new lines together.
    const qsizetype excess = qMax<qsizetype>(0, total - MaxLines);
    const qsizetype fromOld = qMin<qsizetype>(excess, count());
    m_model->removeFirst(int(fromOld));
    m_model->append(lines.mid(excess - fromOld));
    executeDelayedItemsLayout();
    scrollToBottom();
}

void ChannelList::addPlainLine(const QString &line)
{
    m_model->append({line});
    executeDelayedItemsLayout();
}

void ChannelList::clear()
{
    m_model->clear();
    executeDelayedItemsLayout();
}

} // namespace widgets
