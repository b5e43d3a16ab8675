// The relay run by Windows' service control manager (`velbrin --service`):
// what the run tells the service manager and the system's log, and the
// folder it keeps its files in. Where the service answers `velbrin --status
// --service`, and who may ask it, is the same on every system
// (platform/service.h, and SingleInstance with a service address). On
// Linux systemd runs the program like any other, so nothing here is needed
// there: its --service run gets no ServiceControl.
#pragma once

#include "common/result.h"

#include <QString>

#include <functional>

namespace platform {

// How much a message of the service weighs, as the system's log shows it.
enum class MessageKind { Information, Warning, Error };

// What the program running as the service tells the service manager.
class ServiceControl
{
public:
    virtual ~ServiceControl() = default;

    // Where the service keeps its files (on Windows %ProgramData%\Velbrin),
    // made if missing, with the access the service's account needs; empty
    // when it cannot be made (then reportMessage() has said why).
    virtual QString workingDirectory() = 0;
    // The listeners are bound: the service is running and takes requests to
    // stop and to read its settings again. Until then it only starts.
    virtual void reportRunning() = 0;
    // A line the headless run would write to standard error, to the system's
    // log (Windows: the Event Log, source "Velbrin").
    virtual void reportMessage(MessageKind kind, const QString &text) = 0;
};

// Windows only (servicehost_win.cpp): runs `body` as the service and
// returns its exit status. Stop, shut-down and "parameters changed" from the
// service manager reach the program as a TerminationWatcher's
// terminationRequested() and reloadRequested(). When the program was not
// started by the service manager (from a command prompt, say), writes why on
// standard error and returns ExitNotService without calling `body`.
int runService(const std::function<int(ServiceControl &)> &body);
inline constexpr int ExitNotService = 2;

// Windows only (servicehost_win.cpp): the service's folder, which the
// service makes at its first start (%ProgramData%\Velbrin; the installer
// cannot give a folder an access list). makeServiceFolder() makes the folder
// at path: true when it made it now, false when it was there already (then
// it keeps the access it has, which the service may not be allowed to
// change). setServiceFolderAccess() gives the folder serviceFolderAccess():
// SYSTEM and Administrators full control, LocalService (the service's
// account) modify, Users read and execute; for the folder, its subfolders
// and files, and protected from what %ProgramData% would pass down.
velbrin::Result<bool> makeServiceFolder(const QString &path);
velbrin::Result<> setServiceFolderAccess(const QString &path);
// That access list, in the system's SDDL.
QString serviceFolderAccess();

} // namespace platform
