// What the relay hands to the window: the display lines of the datagrams it
// has handled, per channel, waiting for the window's next frame.
//
// A channel's list keeps only its last 200 lines, so only the last 200
// waiting lines of a channel can ever be seen; older ones are superseded and
// dropped here (and counted), which also bounds what waits: at most
// 5 x 200 texts of at most 1024 bytes, about 1 MiB.
#pragma once

#include "common/channeltable.h"

#include <QByteArray>
#include <QMutex>

#include <array>
#include <deque>

namespace relay {

struct PendingLine
{
    quint32 senderIPv4 = 0;
    QByteArray text;
};

using PendingLines = std::array<std::deque<PendingLine>, velbrin::ChannelCount>;

class DisplayFeed final
{
public:
    static constexpr qsizetype LinesKept = 200;

    // Relay thread. True when the window has to be told that lines wait:
    // the first line since the window last took them.
    [[nodiscard]] bool push(int channel, quint32 senderIPv4, QByteArrayView text);

    // Window thread: every line waiting, oldest first per channel. After
    // this, the next push() tells the window again.
    PendingLines takeAll();

    // Lines dropped because later ones superseded them before the window
    // took them (the list's content is the same as if they had been shown).
    quint64 supersededCount(int channel) const;

private:
    mutable QMutex m_mutex;
    PendingLines m_pending; // guarded by m_mutex
    std::array<quint64, velbrin::ChannelCount> m_superseded{}; // guarded by m_mutex
    bool m_windowTold = false; // guarded by m_mutex
};

} // namespace relay
