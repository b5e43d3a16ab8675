// Developer diagnostics. Users see only the channel lists and the dialogs;
// anything meant for developers goes to this category (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcVelbrin)

class QString;

namespace platform {

// A problem the user should hear of although nobody waits for an answer
// (the one-copy guard's socket, a save that failed): one line on standard
// error, whatever Qt's logging does with a stream that is not a terminal,
// and a line on the category for the developers.
void reportProblem(const QString &problem);

} // namespace platform
