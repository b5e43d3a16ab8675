// The steps of the start-up that the window and the headless run share.
#pragma once

#include <QString>

#include <functional>

namespace redirect {
class Redirector;
}

namespace app {

// Loads the port choices from the settings file in `directory` and opens the
// assigned ports. A step that fails goes to reportError and the next one
// still runs, so that one bad value cannot leave the program without ports
// for the whole run.
void restoreChoices(redirect::Redirector &redirector, const QString &directory,
                    const std::function<void(const QString &)> &reportError);

} // namespace app
