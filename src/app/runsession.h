// The one lifecycle of a run, for the window and the headless run alike:
// the one-copy guard claimed, `velbrin --status` answered from the
// session's readings, termination and reload requests wired, the owner
// begun, and the shutdown seen through to its end before the program ends.
#pragma once

#include "common/result.h"
#include "platform/termination.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace capture {
class Recorder;
}

namespace platform {
class ServiceControl;
}

namespace relay {
class RelaySession;
}

namespace app {

// Who holds a session and shows it: the window, or the headless run.
class SessionOwner
{
public:
    virtual ~SessionOwner() = default;

    virtual relay::RelaySession &session() = 0;
    // Told to end from outside (SIGTERM, SIGINT, a console's close; SIGHUP
    // where it ends): the owner begins its shutdown, the session's stopped()
    // ends the program. Once; never after the shutdown has begun.
    virtual void end() = 0;
    // A later start of the program asked this copy to come to the front.
    virtual void bringToFront() = 0;
};

struct RunOptions
{
    // Where the one-copy guard listens: empty for this user's place, else
    // the service's (platform/service.h).
    QString serviceAddress;
    // Said on standard error when another copy runs already.
    const char *alreadyRunning = "velbrin is already running.\n";
    platform::TerminationWatcher::Hangup hangup = platform::TerminationWatcher::Hangup::Ends;
    // Starts what the owner shows (the window shown, or the start-up
    // itself), once the guard is claimed.
    std::function<void()> begin;
    // The recording (--record) the owner's session taps, if any: its line in
    // `velbrin --status`, and closed whole once the session has stopped.
    capture::Recorder *recorder = nullptr;
};

// The lines `velbrin --status` prints: the channels', and the recording's
// when there is one.
QByteArray statusText(const relay::RelaySession &session, const capture::Recorder *recorder);

// --record's file, opened before the owner is made, since its session taps
// it from the start; no file named, no recorder. A file that cannot be
// recorded to ends the run before it starts: the caller prints the message
// and exits with ExitCannotRecord.
velbrin::Result<std::unique_ptr<capture::Recorder>> openRecording(const QString &recordFile);

// Runs the application's event loop for `owner` under the one-copy guard;
// returns the program's exit status. The application object must exist.
int runSession(SessionOwner &owner, const RunOptions &options);

// The program without a window (--headless): a QCoreApplication, a
// HeadlessRelay and runSession(). With a service address, as the service:
// it answers `velbrin --status --service` there instead of this user's
// `velbrin --status`. With the service manager's control too (Windows), it
// works in the service's folder, its lines go to the system's log, and the
// service manager hears that it runs once the start-up is done.
int runHeadless(int argc, char *argv[], const QString &recordFile, const QString &serviceAddress = {},
                platform::ServiceControl *control = nullptr);

} // namespace app
