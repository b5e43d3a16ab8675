// What the regular-file functions share on every system.
#pragma once

#include "storage/regularfile.h"

#include <QFile>
#include <QString>

namespace storage::detail {

// Each system's openRegularFile() for a file not yet open; on failure
// `failure` says why.
bool openClosedRegularFile(QFile &file, QIODevice::OpenMode mode, OpenFailure &failure);

// Sets `failure` and says that the file did not open.
inline bool failed(OpenFailure &failure, OpenFailure::Reason reason, const QString &why)
{
    failure = OpenFailure{reason, why};
    return false;
}

// Reports a problem with the program's files on the diagnostics category
// (and so on standard error), once per run for each text.
void reportOnce(const QString &problem);

} // namespace storage::detail
