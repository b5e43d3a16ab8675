// What the regular-file functions share on every system.
#pragma once

#include <QString>

namespace storage::detail {

// Reports a problem with the program's files on the diagnostics category
// (and so on standard error), once per run for each text.
void reportOnce(const QString &problem);

} // namespace storage::detail
