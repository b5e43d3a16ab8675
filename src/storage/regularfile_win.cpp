// Regular files only, on Windows: the few places where the program's files
// meet the operating system directly.
#include "storage/regularfile.h"

#include "storage/regularfile_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace storage {

namespace {

std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

OpenFailure::Reason reasonOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenFailure::Missing;
    case ERROR_TOO_MANY_OPEN_FILES:
        return OpenFailure::OutOfDescriptors;
    default: // a sharing violation (someone holds it), access denied, ...
        return OpenFailure::Refused;
    }
}

} // namespace

QString whyNotFollowed(const QString &path)
{
    // Only administrators (or a developer mode) make symbolic links here, so
    // the owners are not asked; a link must lead to a file.
    const QFileInfo info(path);
    if (!info.isSymLink() || QFileInfo(info.symLinkTarget()).isFile())
        return {};
    return QStringLiteral("it is a link that does not lead to a file");
}

bool detail::openClosedRegularFile(QFile &file, QIODevice::OpenMode mode, OpenFailure &failure)
{
    using detail::failed;
    const QFileInfo info(file.fileName());
    if (info.exists() && !info.isFile())
        return failed(failure, OpenFailure::NotRegular, QStringLiteral("it is not a file"));
    if (const QString why = whyNotFollowed(file.fileName()); !why.isEmpty())
        return failed(failure, OpenFailure::NotFollowed, why);

    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    if (!writes) {
        if (file.open(mode))
            return true;
        return failed(failure, info.exists() ? OpenFailure::Refused : OpenFailure::Missing, file.errorString());
    }

    // Opened here rather than by QFile, which lets others write to the file
    // meanwhile: while the program writes to one of its files, others may
    // read it but not write to it.
    const DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES | (reads ? GENERIC_READ : 0);
    const DWORD disposition = (mode & QIODevice::NewOnly)        ? CREATE_NEW
                              : (mode & QIODevice::ExistingOnly) ? OPEN_EXISTING
                                                                 : OPEN_ALWAYS;
    const HANDLE handle = ::CreateFileW(nativeName(file.fileName()).c_str(), access, FILE_SHARE_READ, nullptr,
                                        disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return failed(failure, reasonOf(error), qt_error_string(int(error)));
    }
    // A device (NUL, a COM port) under the name opens as something else.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return failed(failure, OpenFailure::NotRegular, QStringLiteral("it is a device"));
    }
    // As QFile has it: writing alone, neither appending nor only creating,
    // starts the file afresh; only now that it is known to be a file.
    const bool truncate =
        (mode & QIODevice::Truncate) || (!reads && !(mode & (QIODevice::Append | QIODevice::NewOnly)));
    if (truncate && !::SetEndOfFile(handle)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        return failed(failure, OpenFailure::Refused, qt_error_string(int(error)));
    }
    // Binary: without _O_TEXT nothing is translated.
    const int fd = ::_open_osfhandle(intptr_t(handle), (mode & QIODevice::Append) ? _O_APPEND : 0);
    if (fd < 0) {
        ::CloseHandle(handle);
        return failed(failure, OpenFailure::OutOfDescriptors, QStringLiteral("no file descriptor to spare"));
    }
    if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return failed(failure, OpenFailure::Refused, file.errorString());
    }
    return true;
}

bool replaceRegularFile(const QString &path, QByteArrayView content)
{
    const QString temporary = path + QStringLiteral(".tmp");
    const std::wstring nativeTemporary = nativeName(temporary);
    const auto failed = [&](DWORD error) {
        detail::reportOnce(QStringLiteral("cannot save %1: %2").arg(path, qt_error_string(int(error))));
        return false;
    };
    // What a save cut short left under the fixed name.
    if (QFileInfo(temporary).isFile())
        ::DeleteFileW(nativeTemporary.c_str());
    const HANDLE handle =
        ::CreateFileW(nativeTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed(::GetLastError());

    // The content must be on the disk before the rename makes it the file,
    // and a full disk can refuse it as late as the flush.
    const char *next = content.data();
    qsizetype left = content.size();
    bool written = true;
    while (written && left > 0) {
        DWORD done = 0;
        written = ::WriteFile(handle, next, DWORD(qMin<qsizetype>(left, 1 << 20)), &done, nullptr) && done > 0;
        next += done;
        left -= done;
    }
    written = written && ::FlushFileBuffers(handle);
    const DWORD writeError = ::GetLastError();
    ::CloseHandle(handle);
    if (!written) {
        ::DeleteFileW(nativeTemporary.c_str());
        return failed(writeError);
    }
    // One rename over the old file, written through to the disk before it
    // returns. Not ReplaceFileW: it fails where there is no old file yet (the
    // first save would need a path of its own), and one that fails part-way
    // (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) leaves the old file under another
    // name or none. The new file takes the folder's permissions, as any new
    // file there does.
    if (!::MoveFileExW(nativeTemporary.c_str(), nativeName(path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(nativeTemporary.c_str());
        return failed(error);
    }
    return true;
}

} // namespace storage
