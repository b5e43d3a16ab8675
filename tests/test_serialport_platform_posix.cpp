// The serial port's tests on a POSIX system: a COMN entry in the working
// directory names the device (a link, a file, anything), COMN is ttyS(N-1)
// without one, and a device can belong to a group the user is not in.
#include "test_serialport_platform.h"

#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serialporttest {

void addDevicePathRows()
{
    QTest::newRow("link to the device") << 3 << "pty" << "%pty";
    QTest::newRow("link to a link to the device") << 4 << "alias" << "%pty";
    QTest::newRow("no entry: COM1 is ttyS0") << 1 << "" << "/dev/ttyS0";
    QTest::newRow("no entry: COM10 is ttyS9") << 10 << "" << "/dev/ttyS9";
    QTest::newRow("no entry: COM65535 is ttyS65534") << 65535 << "" << "/dev/ttyS65534";
    QTest::newRow("regular file is used as it is") << 5 << "file" << "%dir/COM5";
    QTest::newRow("dangling link is used, not ttyS") << 6 << "dangling" << "%dir/COM6";
}

void addUnopenableRows()
{
    QTest::newRow("no entry and no ttyS device") << 4000 << "" << "not found";
    QTest::newRow("regular file") << 5 << "file" << "unusable";
    QTest::newRow("folder") << 5 << "folder" << "unusable";
    QTest::newRow("dangling link") << 5 << "dangling" << "not found";
    QTest::newRow("device that is no terminal") << 5 << "null" << "unusable";
}

void addRefusalRows()
{
    QTest::newRow("missing device") << "dangling" << "No such file or directory" << "not found";
    QTest::newRow("regular file") << "file" << "is not a serial device" << "unusable";
    QTest::newRow("device for a group the user is not in")
        << "dialout device" << "Permission denied \\(read and write are for group dialout\\)" << "unusable";
    QTest::newRow("device in use by another port") << "in use" << "lock" << "in use";
}

QString whyNoGroupDialout()
{
    if (::geteuid() != 0 || !::getgrnam("dialout"))
        return QStringLiteral("needs root and a group dialout to hand the device to");
    return {};
}

bool handToGroupDialout(const QString &device)
{
    const group *dialout = ::getgrnam("dialout");
    const QByteArray path = QFile::encodeName(device);
    return dialout && ::chown(path.constData(), uid_t(-1), dialout->gr_gid) == 0
           && ::chmod(path.constData(), 0060) == 0;
}

bool refusedToOrdinaryUser(const QString &device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    return fd < 0 && error == EACCES;
}

} // namespace serialporttest
