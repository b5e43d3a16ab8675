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
#else
#include <filesystem>
#include <system_error>
#endif

namespace storage {

#ifdef Q_OS_UNIX

namespace {

bool isRegular(const QByteArray &path)
{
    struct stat status
    {
    };
    return ::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

int openRetrying(const char *path, int flags, mode_t permissions = 0666)
{
    int fd;
    do {
        fd = ::open(path, flags, permissions);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, QByteArrayView content)
{
    const char *next = content.data();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

// Makes a rename in `folder` last through a power cut. Where that cannot be
// done the rename still happened, so a failure here is not the save's.
void syncFolder(const QByteArray &folder)
{
    const int fd = openRetrying(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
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
    struct stat status
    {
    };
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
    const bool truncate =
        (mode & QIODevice::Truncate) || (writes && !reads && !(mode & (QIODevice::Append | QIODevice::NewOnly)));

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

bool replaceRegularFile(const QString &path, QByteArrayView content)
{
    QByteArray target = QFile::encodeName(path);
    // A link to a regular file stays a link; the file it leads to is replaced.
    if (const QFileInfo link(path); link.isSymLink()) {
        const QByteArray resolved = QFile::encodeName(link.canonicalFilePath());
        if (!resolved.isEmpty() && isRegular(resolved))
            target = resolved;
    }
    // A file the user has made read-only is left alone.
    if (isRegular(target) && ::access(target.constData(), W_OK) != 0)
        return false;

    // The fixed name means a save that was cut short (a crash, a power cut)
    // leaves one file at most, and this is where it goes.
    const QByteArray temporary = target + ".tmp";
    ::unlink(temporary.constData());
    // O_EXCL: a new regular file of our own, never whatever else (a link, a
    // FIFO) someone may have put under this name in the meantime.
    const int fd = openRetrying(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    if (struct stat old{}; ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    // The data must be on the disk before the rename makes it the file: a
    // full disk can refuse it as late as fsync.
    bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    const qsizetype slash = target.lastIndexOf('/');
    syncFolder(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash));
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

bool replaceRegularFile(const QString &path, QByteArrayView content)
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile::remove(temporary);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool written = file.write(content.data(), content.size()) == content.size() && file.flush();
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    // Unlike QFile::rename, std::filesystem::rename replaces the old file.
    std::error_code error;
    if (written) {
        std::filesystem::rename(std::filesystem::path(temporary.toStdU16String()),
                                std::filesystem::path(path.toStdU16String()), error);
    }
    if (!written || error) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

#endif

} // namespace storage
