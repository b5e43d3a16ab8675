/*
 * Prints each problem straight to standard error, then logs it.
 */
#include "platform/diagnostics.h"

#include <QString>

#include <cstdio>

Q_LOGGING_CATEGORY(lcVelbrin, "velbrin", QtWarningMsg)

namespace platform {

void reportProblem(const QString &problem)
{
    std::fprintf(stderr, "velbrin: %s\n", problem.toLocal8Bit().constData());
    std::fflush(stderr);
    // Info is below the category's default warning level, so logging rules must enable it.
    qCInfo(lcVelbrin).noquote() << problem;
}

} // namespace platform
