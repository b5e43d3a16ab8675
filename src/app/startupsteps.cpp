/*
 * Gives the redirector the assignments read from the settings file, then has it open the ports
 * they name.
 */
#include "app/startupsteps.h"

#include "redirect/redirector.h"
#include "storage/settingsfile.h"

namespace app {

void restoreChoices(redirect::Redirector &redirector, const QString &directory,
                    const std::function<void(const QString &)> &reportError)
{
    // Value-initialised, since they go to the redirector even when the load fails.
    velbrin::PortAssignments assignments{};
    const velbrin::Result loaded = storage::loadSettings(directory, assignments);
    redirector.setAssignments(assignments);
    if (!loaded.ok())
        reportError(loaded.message());
    if (const velbrin::Result opened = redirector.openAssignedPorts(); !opened.ok())
        reportError(opened.message());
}

} // namespace app
