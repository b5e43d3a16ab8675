// The serial port on Windows: COMN is the device's own name, and Qt's
// overlapped writes have to be collected, one in flight at a time.
#include "platform/serialport_p.h"

namespace platform::detail {

QString devicePath(const QString &name, quint16 comNumber, const QString &workingDirectory)
{
    Q_UNUSED(comNumber);
    Q_UNUSED(workingDirectory);
    return name;
}

velbrin::Result<> maybeSerialDevice(const QString &)
{
    return velbrin::Result<>::success();
}

QString permissionHint(const QString &)
{
    return {};
}

bool deviceRefused(const QString &)
{
    return true;
}

bool closeKeepsWriteInFlight()
{
    // Qt's Windows serial port goes on counting the block that was in flight
    // at the close as still to be written, into the next open, where it
    // would take room from the transmit buffer. A fresh one starts empty.
    return true;
}

void collectFinishedWrites(QSerialPort &port, const std::function<bool()> &stillOpen)
{
    // Windows has one write in flight at a time, and the next starts only
    // once the last one's completion is collected. Collect those already
    // done, so that what the device took no longer counts against the
    // transmit buffer and the rest goes on at once.
    while (stillOpen() && port.bytesToWrite() > 0 && port.waitForBytesWritten(0)) {
    }
}

qint64 bytesInSystemQueue(const QSerialPort &)
{
    return 0;
}

bool deviceIsGone(const QSerialPort &)
{
    // No probe: a resource error on an open port counts as the device gone.
    return true;
}

} // namespace platform::detail
