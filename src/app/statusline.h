// The status line under each channel's panel: whether the channel listens
// or its UDP port is taken, what it has received, relayed, refused and
// logged, and the state of its serial port. It is the one place where a
// taken port or a device that cannot keep up shows.
#pragma once

#include "relay/channelreading.h"

#include <QString>

namespace app {

struct StatusLine
{
    QString text; // short enough for a fifth of the window's width
    QString toolTip; // the same in words
    bool problem = false;
};

StatusLine statusLine(quint16 udpPort, bool logged, const relay::ChannelReading &reading);

} // namespace app
