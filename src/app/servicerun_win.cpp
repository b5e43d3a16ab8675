// `velbrin --service` on Windows: the service control manager starts the
// program, and is told when it runs; its stop, shut-down and "parameters
// changed" reach the headless run as a TerminationWatcher's requests.
// Started any other way, it says so and ends (platform::runService()).
#include "app/servicerun.h"

#include "platform/servicehost.h"

namespace app {

int runService(int argc, char *argv[], const QString &serviceAddress, const HeadlessRun &headless)
{
    return platform::runService(
        [&](platform::ServiceControl &control) { return headless(argc, argv, serviceAddress, &control); });
}

} // namespace app
