// Regular files only, on Linux and other POSIX systems: the few places where
// the program's files meet the operating system directly.
#include "storage/regularfile.h"

#include "storage/regularfile_p.h"

#include "platform/posixtext.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage {

namespace {

using detail::reportOnce;

using platform::errorText;
using platform::kindOf;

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

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The rule for a regular file of more than one name (a hard link): it has
// no owner of its own to tell who gave the file the name the program
// opens, so it is gone through only when the file is the user's own and
// nobody but the user (or root) may make names in its folder. `status` is
// the file's, `name` the name it was reached by (through links, if any:
// the folder that counts is that of the name they lead to).
QString whyNotGoneThrough(const struct stat &status, const QByteArray &name)
{
    if (status.st_nlink <= 1)
        return {};
    const uid_t user = ::geteuid();
    if (status.st_uid != user)
        return QStringLiteral("it is a hard link to a file of another user's");
    char *resolved = ::realpath(name.constData(), nullptr);
    const QByteArray path = resolved ? QByteArray(resolved) : name;
    std::free(resolved);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    struct stat where
    {
    };
    if (::stat(folder.constData(), &where) != 0 || (where.st_mode & (S_IWGRP | S_IWOTH)) != 0
        || (where.st_uid != user && where.st_uid != 0)) {
        return QStringLiteral("it is a hard link in a folder others may write in");
    }
    return {};
}

// Writes content over the regular file at path (made when it does not
// exist): emptied, written, flushed to the disk. Used where no file can be made beside it; a save cut short
// here leaves the file incomplete, which the reader takes as it finds it.
bool rewriteInPlace(const QByteArray &path, QByteArrayView content, bool exists)
{
    const int fd = openRetrying(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                                                      | (exists ? 0 : O_CREAT | O_EXCL));
    if (fd < 0) {
        const int error = errno;
        reportOnce(QStringLiteral("cannot save %1: %2").arg(QFile::decodeName(path), errorText(error)));
        return false;
    }
    struct stat status
    {
    };
    bool written = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!written) {
        reportOnce(QStringLiteral("cannot save %1: it is not a regular file").arg(QFile::decodeName(path)));
        ::close(fd);
        return false;
    }
    // Written into, unlike a file replaced: the rule for a file of several
    // names holds here as for any file the program writes into.
    if (const QString why = whyNotGoneThrough(status, path); !why.isEmpty()) {
        reportOnce(QStringLiteral("cannot save %1 in place: %2").arg(QFile::decodeName(path), why));
        ::close(fd);
        return false;
    }
    written = ::ftruncate(fd, 0) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    const int error = errno;
    written = ::close(fd) == 0 && written;
    if (!written)
        reportOnce(QStringLiteral("cannot save %1: %2").arg(QFile::decodeName(path), errorText(error)));
    return written;
}

} // namespace

QString whyNotFollowed(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link
    {
    };
    if (::lstat(name.constData(), &link) != 0)
        return {};
    const uid_t user = ::geteuid();
    if (!S_ISLNK(link.st_mode))
        return S_ISREG(link.st_mode) ? whyNotGoneThrough(link, name) : QString();
    struct stat target
    {
    };
    if (link.st_uid != user)
        return QStringLiteral("it is a symbolic link of another user's");
    if (::stat(name.constData(), &target) != 0)
        return QStringLiteral("it is a symbolic link that leads nowhere");
    if (!S_ISREG(target.st_mode))
        return QStringLiteral("it is a symbolic link to %1").arg(kindOf(target.st_mode));
    if (target.st_uid != user)
        return QStringLiteral("it is a symbolic link to a file of another user's");
    return whyNotGoneThrough(target, name);
}

bool detail::openClosedRegularFile(QFile &file, QIODevice::OpenMode mode, OpenFailure &failure)
{
    using detail::failed;
    const QByteArray path = QFile::encodeName(file.fileName());

    // Looked at before it is opened: opening a device can already change its
    // state (a serial line raises its control lines), and a FIFO's open
    // waits for the other side.
    struct stat name
    {
    };
    const bool named = ::lstat(path.constData(), &name) == 0;
    const bool isLink = named && S_ISLNK(name.st_mode);
    struct stat status
    {
    };
    if (named && ::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return failed(failure, OpenFailure::NotRegular, QStringLiteral("it is %1").arg(kindOf(status.st_mode)));
    if (named) {
        if (const QString why = whyNotFollowed(file.fileName()); !why.isEmpty())
            return failed(failure, OpenFailure::NotFollowed, why);
    }

    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    if (!reads && !writes)
        return failed(failure, OpenFailure::Refused, QStringLiteral("neither to read nor to write"));
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    // A link was looked at and may be followed to the file it leads to,
    // which is there: never made through it. Anything else is opened as the
    // name itself, so that a link put there since fails the open.
    if (!isLink)
        flags |= O_NOFOLLOW;
    if (writes && !isLink && !(mode & QIODevice::ExistingOnly))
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
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
            return failed(failure, isLink ? OpenFailure::NotFollowed : OpenFailure::Missing,
                        isLink ? QStringLiteral("it is a symbolic link that leads nowhere") : errorText(error));
        case ELOOP:
            return failed(failure, OpenFailure::NotFollowed, QStringLiteral("a symbolic link took its place"));
        case ENXIO: // a FIFO nobody reads, taken to write
            return failed(failure, OpenFailure::NotRegular, QStringLiteral("it is a named pipe"));
        case EMFILE:
        case ENFILE:
            return failed(failure, OpenFailure::OutOfDescriptors, errorText(error));
        default:
            return failed(failure, OpenFailure::Refused, errorText(error));
        }
    }
    const auto closed = [fd](bool result) {
        ::close(fd);
        return result;
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return closed(failed(failure, OpenFailure::NotRegular, QStringLiteral("it is %1").arg(kindOf(status.st_mode))));
    // What opened is held to the rules again, so that a name changed since
    // it was looked at gains nothing: the owner and the names of the file
    // itself, and a link still the one looked at.
    if (isLink) {
        struct stat now
        {
        };
        if (::lstat(path.constData(), &now) != 0 || !sameFile(now, name))
            return closed(failed(failure, OpenFailure::NotFollowed, QStringLiteral("the symbolic link was replaced")));
        if (status.st_uid != ::geteuid())
            return closed(
                failed(failure, OpenFailure::NotFollowed, QStringLiteral("it is a symbolic link to a file of another user's")));
    }
    if (const QString why = whyNotGoneThrough(status, path); !why.isEmpty())
        return closed(failed(failure, OpenFailure::NotFollowed, why));

    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        return closed(failed(failure, OpenFailure::Refused, errorText(error)));
    }
    if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle))
        return closed(failed(failure, OpenFailure::Refused, file.errorString()));
    return true;
}

bool replaceRegularFile(const QString &path, QByteArrayView content)
{
    QByteArray target = QFile::encodeName(path);
    // A link of the user's own to a file of the user's own stays a link; the
    // file it leads to is replaced. Any other link is replaced itself.
    if (const QFileInfo link(path); link.isSymLink() && mayFollow(path)) {
        const QByteArray resolved = QFile::encodeName(link.canonicalFilePath());
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QString shownTarget = QFile::decodeName(target);
    struct stat old
    {
    };
    const bool oldExists = ::lstat(target.constData(), &old) == 0;
    const bool oldIsRegular = oldExists && S_ISREG(old.st_mode);
    // In place only over a regular file, or where there is nothing yet.
    const auto inPlace = [&] { return (oldIsRegular || !oldExists) && rewriteInPlace(target, content, oldExists); };
    // A file the user has made read-only is left alone.
    if (oldIsRegular && ::access(target.constData(), W_OK) != 0) {
        reportOnce(QStringLiteral("%1 is read-only; not saved").arg(shownTarget));
        return false;
    }
    if (oldExists && S_ISDIR(old.st_mode)) {
        reportOnce(QStringLiteral("cannot save %1: it is a folder").arg(shownTarget));
        return false;
    }

    // The fixed name means a save that was cut short (a crash, a power cut)
    // leaves one file at most, and this is where it goes. A regular file of
    // the user's own there is such a left-over; anything else is not this
    // program's to remove.
    const QByteArray temporary = target + ".tmp";
    const QString shownTemporary = QFile::decodeName(temporary);
    if (struct stat left{}; ::lstat(temporary.constData(), &left) == 0) {
        if (S_ISREG(left.st_mode) && left.st_uid == ::geteuid()) {
            ::unlink(temporary.constData());
        } else {
            reportOnce(QStringLiteral("%1 is %2 in the way of the save; %3 is rewritten in place")
                           .arg(shownTemporary, kindOf(left.st_mode), shownTarget));
            return inPlace();
        }
    }

    // O_EXCL | O_NOFOLLOW: a new regular file of this process's own, never
    // whatever else (a link, a FIFO) someone may have put under the name.
    const int fd = openRetrying(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A folder the user may not write in, with a file the user may:
        // the choices still reach the file.
        if (oldIsRegular && (error == EACCES || error == EPERM || error == EEXIST)) {
            reportOnce(QStringLiteral("cannot make %1 (%2); %3 is rewritten in place")
                           .arg(shownTemporary, errorText(error), shownTarget));
            return inPlace();
        }
        reportOnce(QStringLiteral("cannot save %1: %2").arg(shownTarget, errorText(error)));
        return false;
    }
    struct stat made
    {
    };
    ::fstat(fd, &made);
    if (oldIsRegular)
        ::fchmod(fd, old.st_mode & 07777);

    // The data must be on the disk before the rename makes it the file: a
    // full disk can refuse it as late as fsync.
    const bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    const int writeError = errno;
    // Only the file this process made is renamed (or removed): if the name
    // was taken over meanwhile, whatever stands there now stays where it is.
    struct stat now
    {
    };
    const bool stillOurs = ::lstat(temporary.constData(), &now) == 0 && sameFile(now, made);
    bool renamed = false;
    if (written && stillOurs)
        renamed = ::rename(temporary.constData(), target.constData()) == 0;
    const int renameError = errno;
    ::close(fd);
    if (renamed) {
        const qsizetype slash = target.lastIndexOf('/');
        syncFolder(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash));
        return true;
    }
    if (stillOurs)
        ::unlink(temporary.constData());
    if (!written) {
        reportOnce(QStringLiteral("cannot save %1: %2").arg(shownTarget, errorText(writeError)));
        return false;
    }
    if (!stillOurs) {
        reportOnce(QStringLiteral("%1 was replaced by something else during the save; %2 is rewritten in place")
                       .arg(shownTemporary, shownTarget));
        return inPlace();
    }
    reportOnce(QStringLiteral("cannot save %1: %2").arg(shownTarget, errorText(renameError)));
    return false;
}

} // namespace storage
