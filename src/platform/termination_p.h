// The way in for Windows' service control manager: its stop, shut-down and
// "parameters changed" controls arrive on a thread of the system's and go to
// the TerminationWatcher on the main thread, as a console's events do.
#pragma once

namespace platform::detail {

// From now on the process runs as a service: watchers made later leave the
// console's events alone. A service gets the log-off event of every user
// who logs off, and must not end on it; its shut-down comes as a control.
void runningAsService();
// Any thread: the watcher's terminationRequested() or reloadRequested(), on
// its own thread. Either is kept until a watcher exists to take it.
void requestTermination();
void requestReload();

} // namespace platform::detail
