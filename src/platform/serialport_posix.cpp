// The serial port on Unix: COMN as a link in the working directory or
// /dev/ttyS<N-1>, a character device only, the group a user must join, and
// what the terminal's queue and poll() tell.
#include "platform/serialport_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform::detail {

namespace {

// After a failed open: whether the device opens at all and is a terminal.
// If not, the port is missing or in use; if so, the device itself refused
// something (its line settings) and that is a real error.
bool opensAsTerminal(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

bool inGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? size_t(count) : 0);
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// For a device whose mode gives read and write to a group this user is not
// in: that group (on Debian, dialout), which is what the user has to join.
QString groupHint(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const mode_t groupReadWrite = S_IRGRP | S_IWGRP;
    if ((info.st_mode & groupReadWrite) != groupReadWrite || inGroup(info.st_gid))
        return {};
    const group *entry = ::getgrgid(info.st_gid);
    const QString name = entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(info.st_gid);
    return QStringLiteral(" (read and write are for group %1)").arg(name);
}

} // namespace

QString devicePath(const QString &name, quint16 comNumber, const QString &workingDirectory)
{
    // The lock that keeps the open exclusive is named after the path opened,
    // so every way of reaching a device has to end at the same path.
    const QFileInfo entry(QDir(workingDirectory).filePath(name));
    if (entry.exists() || entry.isSymLink()) {
        const QString resolved = entry.canonicalFilePath();
        return resolved.isEmpty() ? entry.absoluteFilePath() : resolved;
    }
    const QFileInfo fallback(QStringLiteral("/dev/ttyS%1").arg(comNumber - 1));
    const QString resolved = fallback.canonicalFilePath();
    return resolved.isEmpty() ? fallback.filePath() : resolved;
}

// Only a character device can be a serial line. Anything else (a regular
// file, a folder, a pipe, nothing at all) counts as a missing port and is
// never opened, so nothing is written to it and no lock is taken for it.
velbrin::Result<> maybeSerialDevice(const QString &path)
{
    using velbrin::ErrorKind;
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        return velbrin::Result<>::failure(error == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed,
                                          qt_error_string(error));
    }
    if (!S_ISCHR(info.st_mode))
        return velbrin::Result<>::failure(ErrorKind::Unusable, QStringLiteral("%1 is not a serial device").arg(path));
    return velbrin::Result<>::success();
}

QString permissionHint(const QString &path)
{
    return groupHint(path);
}

bool deviceRefused(const QString &path)
{
    return opensAsTerminal(path);
}

bool closeKeepsWriteInFlight()
{
    return false;
}

void collectFinishedWrites(QSerialPort &, const std::function<bool()> &)
{
    // Nothing to collect: a write here is done when the call returns.
}

qint64 bytesInSystemQueue(const QSerialPort &port)
{
    int inSystem = 0;
    if (::ioctl(port.handle(), TIOCOUTQ, &inSystem) == 0 && inSystem > 0)
        return inSystem;
    return 0;
}

bool deviceIsGone(const QSerialPort &port)
{
    pollfd probe{port.handle(), POLLIN | POLLOUT, 0};
    if (::poll(&probe, 1, 0) < 0)
        return true;
    return (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace platform::detail
