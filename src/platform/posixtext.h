// Words for what the system says, on POSIX systems: an error number as text,
// and the kind of thing found at a path, for the reports about files and
// sockets that are not what the program expects.
#pragma once

#include <QString>

#include <cstring>
#include <sys/stat.h>

namespace platform {

inline QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// "a file", "a folder", "a symbolic link", ... as a report names it.
inline QString kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

} // namespace platform
