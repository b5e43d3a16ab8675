// The service on systems without Windows' service manager. On Linux the
// systemd unit runs `velbrin --headless` (reloaded with SIGHUP), so a
// --service run has nothing to talk to, and says what to use instead.
#include "platform/servicehost.h"

#include <cstdio>

namespace platform {

int runService(const std::function<int(ServiceControl &)> &)
{
    std::fputs("velbrin: --service is for Windows' service manager. On Linux run the relay as the\n"
               "systemd service: systemctl enable --now velbrin (it runs velbrin --headless).\n",
               stderr);
    return ExitNotService;
}

bool ServiceEndpoint::listen()
{
    m_errorString = QStringLiteral("the service's status endpoint is Windows' named pipe");
    return false;
}

SingleInstance::Answer askService(QByteArrayView)
{
    SingleInstance::Answer answer;
    answer.outcome = SingleInstance::Answer::Outcome::Unreachable;
    answer.problem = QStringLiteral("asking the systemd service is not built in on this system");
    return answer;
}

} // namespace platform
