// `velbrin --service`: the relay without a window, run the way this
// system's service manager runs a program. On Linux systemd starts it like
// any other program and ends or reloads it with signals, so it is the
// headless run itself; on Windows the service control manager has to be
// talked to.
#pragma once

#include <QString>

#include <functional>

namespace app {

// The headless run, answering `velbrin --status --service` at the address.
using HeadlessRun = std::function<int(int argc, char *argv[], const QString &serviceAddress)>;

// Runs the relay as the service and returns the program's exit status.
int runService(int argc, char *argv[], const QString &serviceAddress, const HeadlessRun &headless);

} // namespace app
