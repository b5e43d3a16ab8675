// What one channel is doing, as the relay last published it: the operator's
// status strip, `velbrin --status` and the headless run's closing report all
// read the same snapshot. Taking one never holds the relay up.
#pragma once

#include "common/channeltable.h"

#include <QtGlobal>

#include <array>

namespace relay {

struct ChannelReading
{
    // Waiting: the channel has not started listening yet (a minimised start
    // that the user has not restored). Taken: another program holds the port.
    enum class Listening { Waiting, Yes, Taken };
    // Gone: the device behind the chosen port went away, or was not there
    // (or would not open) when the port was to open at start-up; it is
    // looked for and opened when it comes.
    enum class Device { None, Open, Gone };

    quint16 udpPort = 0;
    Listening listening = Listening::Waiting;
    Device device = Device::None;
    quint16 comNumber = 0; // of the open or gone device; 0 with none
    qint32 baudRate = 0; // the channel's line speed

    // Counts since the relay started. On a channel with a device chosen,
    // received = relayed + refused + cut, exactly, from the first text on;
    // on a channel with none, relayed, refused and cut stay as they were.
    quint64 received = 0; // texts taken (datagrams of up to 1024 bytes)
    quint64 tooLong = 0; // datagrams dropped whole for being longer
    quint64 relayed = 0; // texts the serial port took whole
    // Texts of which nothing went out: the serial port had no room for them,
    // or its device was not open (not yet, or gone).
    quint64 refused = 0;
    // Texts of which only a first part went out: on channel 4, which writes
    // byte by byte, the buffer filled part-way through. The device holds
    // that fragment, and the next text follows it.
    quint64 cut = 0;
    quint64 logged = 0; // texts appended to the data log
    quint64 superseded = 0; // display lines never shown (a list keeps only 200)

    // Bytes the serial port took that the device has not taken yet.
    qint64 backlogBytes = 0;
    // Milliseconds since the last datagram arrived; -1 when none has yet.
    qint64 msSinceLastDatagram = -1;

    // How long the backlog takes to go out at the line's speed, ten bits a
    // byte (no parity, 8 data bits, 1 stop bit).
    qint64 backlogMilliseconds() const { return baudRate > 0 ? backlogBytes * 10 * 1000 / baudRate : 0; }
};

using RelaySnapshot = std::array<ChannelReading, velbrin::ChannelCount>;

} // namespace relay
