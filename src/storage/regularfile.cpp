#include "storage/regularfile_p.h"

#include "platform/diagnostics.h"

#include <QMutex>
#include <QSet>

namespace storage::detail {

void reportOnce(const QString &problem)
{
    static QMutex mutex;
    static QSet<QString> reported;
    const QMutexLocker lock(&mutex);
    if (reported.contains(problem))
        return;
    reported.insert(problem);
    platform::reportProblem(problem);
}

} // namespace storage::detail
