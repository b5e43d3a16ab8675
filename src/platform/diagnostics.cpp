#include "platform/diagnostics.h"

Q_LOGGING_CATEGORY(lcVelbrin, "velbrin", QtWarningMsg)
