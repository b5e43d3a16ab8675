// `velbrin --service` under systemd: the headless run. systemd sends
// SIGTERM to end it and SIGHUP to reload it (ExecReload=), which the
// headless run takes already, and its standard error goes to the journal.
#include "app/servicerun.h"

namespace app {

int runService(int argc, char *argv[], const QString &serviceAddress, const HeadlessRun &headless)
{
    return headless(argc, argv, serviceAddress);
}

} // namespace app
