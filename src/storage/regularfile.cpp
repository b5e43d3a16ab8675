// What the regular-file functions do the same on every system.
#include "storage/regularfile_p.h"

#include "platform/diagnostics.h"

#include <QMutex>
#include <QSet>

namespace storage::detail {

void reportOnce(const QString &problem)
{
    // Shared by every caller in the process and keyed by the whole text, so one path refused for
    // two different reasons is reported twice.
    static QMutex mutex;
    static QSet<QString> reported;
    const QMutexLocker lock(&mutex);
    if (reported.contains(problem))
        return;
    reported.insert(problem);
    // Still under the lock, which is not recursive: a report that led back into reportOnce() on
    // this thread would deadlock.
    platform::reportProblem(problem);
}

} // namespace storage::detail

namespace storage {

bool mayFollow(const QString &path)
{
    const QString why = whyNotFollowed(path);
    if (why.isEmpty())
        return true;
    detail::reportOnce(QStringLiteral("%1 is not used: %2").arg(path, why));
    return false;
}

bool openRegularFile(QFile &file, QIODevice::OpenMode mode, OpenFailure *failure)
{
    OpenFailure unused;
    // Bound to a local when the caller passes null, so the code below can always write a reason.
    OpenFailure &why = failure ? *failure : unused;
    // Refused before the path is looked at; the file stays open as it was.
    if (file.isOpen())
        return detail::failed(why, OpenFailure::Refused, QStringLiteral("it is open already"));
    return detail::openClosedRegularFile(file, mode, why);
}

} // namespace storage
