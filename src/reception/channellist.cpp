/*
 * Adds lines to a list widget and keeps it cheap to update under load. Each display line is
 * inserted at once, while a single-shot timer gathers the scrolling of many lines into one jump to
 * the bottom. Plain lines bypass both trimming and timer.
 */
#include "reception/channellist.h"

#include <QStyledItemDelegate>

namespace reception {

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

ChannelList::ChannelList(int rowHeight, QWidget *parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setItemDelegate(new FixedRowDelegate(rowHeight, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    m_scroll.setSingleShot(true);
    m_scroll.setInterval(FrameMilliseconds);
    connect(&m_scroll, &QTimer::timeout, this, [this] { scrollToBottom(); });
}

void ChannelList::addDisplayLine(const QString &line, int scrollThreshold)
{
    addItem(line);
    if (count() <= scrollThreshold)
        return;
    // Reached only past the threshold: with 250, the list grows to 250 lines and the 251st cuts it
    // to 200. takeItem gives up ownership, so the item must be deleted here.
    while (count() > MaxLines)
        delete takeItem(0);
    // A running timer is left alone; restarting it for each line would postpone the scroll for as
    // long as lines keep coming under 16 ms apart.
    if (!m_scroll.isActive())
        m_scroll.start();
}

void ChannelList::addPlainLine(const QString &line)
{
    addItem(line);
}

QStringList ChannelList::lines() const
{
    QStringList out;
    out.reserve(count());
    for (int i = 0; i < count(); ++i)
        out << item(i)->text();
    return out;
}

} // namespace reception
