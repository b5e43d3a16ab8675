// The words Windows has for a system error code, for messages and reports.
#pragma once

#include <QString>

namespace platform {

// The system's text for `code` (a GetLastError() or WSAGetLastError()
// value), without the line break it ends with; "error N" where it has none.
QString systemErrorText(unsigned long code);

} // namespace platform
