// The service's place on Windows: the named pipe \\.\pipe\velbrin-service,
// made with its own access list (singleinstance_win.cpp) by the service that
// the service manager runs (servicehost_win.cpp).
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
