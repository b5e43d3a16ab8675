// What the serial port asks of each system: how a COM number names a device,
// what is known of a device before and after a failed open, and how the
// system's QSerialPort counts its output. Built from serialport_posix.cpp or
// serialport_win.cpp.
#pragma once

#include "common/result.h"

#include <QSerialPort>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace platform::detail {

// The device that the port called `name` (COMN, N being comNumber, never 0)
// names, with links followed.
QString devicePath(const QString &name, quint16 comNumber, const QString &workingDirectory);

// Whether the device at `path` may be opened as a serial line at all. If not
// (NotFound: nothing there; Unusable: not a serial device), the message says
// why, and the port counts as missing.
velbrin::Result<> maybeSerialDevice(const QString &path);

// What the user can do about an open refused for want of permission, as a
// tail to the reason; empty when there is nothing to say.
QString permissionHint(const QString &path);

// After a failed open that was neither "not found" nor "no permission":
// whether the device itself refused something (a real error), rather than
// being missing or in use.
bool deviceRefused(const QString &path);

// Whether QSerialPort goes on counting a write that was in flight at a
// close into the next open, so that a fresh one has to take its place.
bool closeKeepsWriteInFlight();

// Lets the writes already done finish, so that the rest can go on at once,
// for as long as the port is still open.
void collectFinishedWrites(QSerialPort &port, const std::function<bool()> &stillOpen);

// Bytes the device took that are still in the system's output queue, where
// the system tells; otherwise 0.
qint64 bytesInSystemQueue(const QSerialPort &port);

// After a resource error on an open port: whether the device went away.
bool deviceIsGone(const QSerialPort &port);

} // namespace platform::detail
