// What the serial port's tests (test_serialport) expect differently on each
// system: rows for their tables, and what only a POSIX system can do to a
// device. test_serialport_platform_posix.cpp or
// test_serialport_platform_win.cpp, picked by CMake.
#pragma once

#include <QString>

namespace serialporttest {

// Rows of devicePath (COM number, entry in the working directory, expected
// path) that only this system has.
void addDevicePathRows();
// Rows of onlyATerminalOpens (COM number, entry, the opening's outcome as
// testsupport::openingOf() words it) that only this system has.
void addUnopenableRows();
// Rows of refusalIsLoggedWithDeviceAndReason (entry, reason, the opening's
// outcome as testsupport::openingOf() words it).
void addRefusalRows();

// For the row "dialout device": why the device cannot be handed to group
// dialout here (that needs root and such a group); empty where it can.
QString whyNoGroupDialout();
// Makes `device` readable and writable by group dialout only, as a serial
// adapter comes on Debian; whether that was done.
bool handToGroupDialout(const QString &device);
// Whether the test, held to file permissions as an ordinary user outside
// group dialout, is refused `device` (permission denied).
bool refusedToOrdinaryUser(const QString &device);

} // namespace serialporttest
