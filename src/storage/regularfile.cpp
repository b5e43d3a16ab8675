// Regular files only: the few places where the program's files meet the
// operating system directly.
#include "storage/regularfile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace storage {

#ifdef Q_OS_UNIX

namespace {

int openRetrying(const char *path, int flags, mode_t permissions = 0666)
{
    int fd;
    do {
        fd = ::open(path, flags, permissions);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool openRegularFile(QFile &file, QIODevice::OpenMode mode)
{
    if (file.isOpen())
        return false;
    const QByteArray path = QFile::encodeName(file.fileName());

    // Looked at before it is opened: opening a device can already change its
    // state (a serial line raises its control lines), and a FIFO's open
    // waits for the other side.
    struct stat status {};
    if (::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return false;

    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    if (!reads && !writes)
        return false;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if (writes && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (writes && (mode & QIODevice::NewOnly))
        flags |= O_EXCL;
    // As QFile has it: writing alone, neither appending nor only creating,
    // starts the file afresh.
    const bool truncate = (mode & QIODevice::Truncate)
        || (writes && !reads && !(mode & (QIODevice::Append | QIODevice::NewOnly)));

    // Non-blocking, so that whatever took the name since it was looked at
    // cannot hold the open up; what counts is what opened.
    const int fd = openRetrying(path.constData(), flags);
    if (fd < 0)
        return false;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

#else // not Q_OS_UNIX

bool openRegularFile(QFile &file, QIODevice::OpenMode mode)
{
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile())
        return false;
    return file.open(mode);
}

#endif

} // namespace storage
