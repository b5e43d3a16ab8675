/*
 * Queues display lines per channel under one mutex until the window swaps them all out.
 */
#include "relay/displayfeed.h"

#include <QMutexLocker>

#include <utility>

namespace relay {

bool DisplayFeed::push(int channel, quint32 senderIPv4, QByteArrayView text)
{
    PendingLine line{senderIPv4, text.toByteArray()};
    QMutexLocker lock(&m_mutex);
    std::deque<PendingLine> &lines = m_pending.at(channel);
    if (qsizetype(lines.size()) >= LinesKept) {
        lines.pop_front();
        ++m_superseded.at(channel);
    }
    lines.push_back(std::move(line));
    // Of three pushes between two takeAll() calls, only the first returns true.
    return !std::exchange(m_windowTold, true);
}

PendingLines DisplayFeed::takeAll()
{
    PendingLines taken;
    QMutexLocker lock(&m_mutex);
    std::swap(taken, m_pending);
    // Cleared under the swap's lock, so the next line pushed asks for a new notice.
    m_windowTold = false;
    return taken;
}

quint64 DisplayFeed::supersededCount(int channel) const
{
    QMutexLocker lock(&m_mutex);
    return m_superseded.at(channel);
}

} // namespace relay
