/*
 * Looks up the system's message for a Windows error code, falling back to the number itself.
 */
#include "platform/systemerror_win.h"

#include <windows.h>

namespace platform {

QString systemErrorText(unsigned long code)
{
    // Stays null when the lookup fails, which selects the fallback; LocalFree accepts null.
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

} // namespace platform
