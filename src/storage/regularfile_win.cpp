// Regular files only, on Windows: the few places where the program's files
// meet the operating system directly.
#include "storage/regularfile.h"

#include "storage/regularfile_p.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace storage {

bool mayFollow(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink() || QFileInfo(info.symLinkTarget()).isFile())
        return true;
    detail::reportOnce(QStringLiteral("%1 is a link that does not lead to a file; not followed").arg(path));
    return false;
}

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
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        detail::reportOnce(QStringLiteral("cannot save %1: %2").arg(path, file.errorString()));
        return false;
    }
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
        detail::reportOnce(QStringLiteral("cannot save %1").arg(path));
        return false;
    }
    return true;
}

} // namespace storage
