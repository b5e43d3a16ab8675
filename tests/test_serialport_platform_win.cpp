// The serial port's tests on Windows: the system names the ports, and the
// working directory has no say (COM1 to COM9 are device names in every
// folder, so no file can take their name). Windows has no device files to
// stand in for a missing or wrong device, nor permissions on them.
#include "test_serialport_platform.h"

#include <QRegularExpression>
#include <QTest>

#include <qt_windows.h>

namespace serialporttest {

void addDevicePathRows()
{
    QTest::newRow("COM1") << 1 << "" << "COM1";
    QTest::newRow("a file COM12 in the working directory is not it") << 12 << "file" << "COM12";
}

void addUnopenableRows()
{
    // The system has no COM4000 (tools/windows/test.sh sets up COM1 to
    // COM16), and what the working directory holds under that name is not
    // opened in its place. Links are not made here: Windows has no device
    // files to link to.
    QTest::newRow("no such port") << 4000 << "" << "not found";
    QTest::newRow("regular file") << 4000 << "file" << "not found";
    QTest::newRow("folder") << 4000 << "folder" << "not found";
}

void addRefusalRows()
{
    // Wine lets a COM port be opened twice, so a port in use is not
    // refused. What is left is a port the system does not have, refused in
    // the system's words.
    QTest::newRow("missing device")
        << "no such port" << QRegularExpression::escape(qt_error_string(ERROR_FILE_NOT_FOUND)) << "not found";
}

// Windows has no group dialout: its table has no such row.
QString whyNoGroupDialout()
{
    return QStringLiteral("Windows has no group dialout");
}

bool handToGroupDialout(const QString &)
{
    return false;
}

bool refusedToOrdinaryUser(const QString &)
{
    return false;
}

} // namespace serialporttest
