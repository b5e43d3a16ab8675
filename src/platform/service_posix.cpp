// The service's place and audience on Linux. systemd makes the folder for
// the unit (RuntimeDirectory=), and the unit and this file take its name
// from the same place in the build (VELBRIN_SERVICE_SOCKET).
#include "platform/service.h"

namespace platform {

QString serviceAddress()
{
    return QStringLiteral(VELBRIN_SERVICE_SOCKET);
}

QString whoMayAskService()
{
    return QStringLiteral("root and members of group adm");
}

} // namespace platform
