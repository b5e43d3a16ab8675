// `velbrin --service` on Windows, where the service control manager starts
// the program and must be answered. Not built into this program yet: it
// says so and ends.
#include "app/servicerun.h"

#include "app/commandline.h"

#include <cstdio>

namespace app {

int runService(int, char *[], const QString &, const HeadlessRun &)
{
    std::fputs("velbrin: --service is not built into this program on Windows; run velbrin --headless.\n", stderr);
    return ExitUsage;
}

} // namespace app
