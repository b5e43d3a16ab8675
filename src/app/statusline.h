// What a channel's status says, made from the relay's reading of it: first
// whether the channel listens or its UDP port is taken, and its serial
// device; then the counts, the time since the last datagram and how far the
// device lags behind. It is the one place where a taken port, a device that
// went away or one that cannot keep up shows.
#pragma once

#include "relay/channelreading.h"

#include <QList>
#include <QString>

namespace app {

struct StatusLine
{
    struct Piece
    {
        QString text;
        bool problem = false; // shown in the warning colour
        bool newLine = false; // starts a line of its own where there are lines
    };
    // In reading order. The first `essential` pieces (the state and the
    // device) always show whole; the others go first when room is short.
    QList<Piece> pieces;
    int essential = 2;
    QString toolTip; // the same in whole sentences, with exact counts
    bool problem = false; // any piece is a problem

    // The pieces one after the other, as one line.
    QString text() const;
};

// logged: the channel's texts also go to the data log. unavailableAtStart:
// the port the channel's choice named when it did not open at start-up, the
// channel on "NONE" since (RelaySession::unavailableAtStart()); 0 for none.
// takenByService: a taken UDP port is held by the Velbrin service.
StatusLine statusLine(const relay::ChannelReading &reading, bool logged, qint32 unavailableAtStart = 0,
                      bool takenByService = false);

// A count as it reads at a glance: exact below 10,000, then 12.3k, 123k,
// 4.5M, 45.6M and so on, never rounded up.
QString shortCount(quint64 count);

// Backlogs up to this long are not shown.
inline constexpr qint64 BacklogShownAboveMilliseconds = 500;

} // namespace app
