// Developer diagnostics. Users see only the channel lists and the dialogs;
// anything meant for developers goes to this category (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcVelbrin)
