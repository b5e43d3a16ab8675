// The service's place on Windows: a named pipe. Its access list and the
// service itself are not built into this program yet; a start of the
// service's socket says so.
#include "platform/service.h"

#include <windows.h>

namespace platform {

QString serviceAddress()
{
    return QStringLiteral("velbrin-service");
}

QString whoMayAskService()
{
    return QStringLiteral("Administrators and interactive users");
}

bool serviceListensAt(const QString &address)
{
    const QString pipe = QStringLiteral("\\\\.\\pipe\\") + address;
    if (::WaitNamedPipeW(reinterpret_cast<LPCWSTR>(pipe.utf16()), 1))
        return true;
    // There, with every instance busy.
    return ::GetLastError() == ERROR_SEM_TIMEOUT;
}

} // namespace platform
