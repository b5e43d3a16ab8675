#include "app/runsession.h"

#include "app/commandline.h"
#include "app/headlessrelay.h"
#include "capture/recorder.h"
#include "platform/servicehost.h"
#include "platform/singleinstance.h"
#include "relay/relaysession.h"
#include "relay/statusreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace app {

namespace {

// The event loop was told to quit some other way than by the end of the
// shutdown: the queued texts still get their time before the program ends.
void waitUntilStopped(relay::RelaySession &session)
{
    session.shutDown();
    if (!session.isShuttingDown() || session.hasStopped())
        return;
    QEventLoop loop;
    QObject::connect(&session, &relay::RelaySession::stopped, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

QByteArray statusText(const relay::RelaySession &session, const capture::Recorder *recorder)
{
    QByteArray text = relay::statusReport(session.snapshot());
    if (recorder) {
        const capture::RecordingState state = recorder->state();
        text += relay::recordingReport(state.writing, state.bytes, state.recorded, state.dropped, state.file);
    }
    return text;
}

velbrin::Result<std::unique_ptr<capture::Recorder>> openRecording(const QString &recordFile)
{
    if (recordFile.isEmpty())
        return velbrin::Result<std::unique_ptr<capture::Recorder>>::success(nullptr);
    return capture::Recorder::open(recordFile);
}

int runSession(SessionOwner &owner, const RunOptions &options)
{
    const auto guard = options.serviceAddress.isEmpty()
                           ? std::make_unique<platform::SingleInstance>()
                           : std::make_unique<platform::SingleInstance>(options.serviceAddress);
    platform::SingleInstance &instance = *guard;
    if (!instance.claim()) {
        std::fputs(options.alreadyRunning, stderr);
        return 0;
    }
    relay::RelaySession &session = owner.session();
    auto *application = QCoreApplication::instance();
    QObject::connect(&instance, &platform::SingleInstance::raiseRequested, application,
                     [&owner] { owner.bringToFront(); });
    instance.setStatusProvider([&session, recorder = options.recorder] { return statusText(session, recorder); });
    // From the end's first step on, a later start is told that this copy is
    // ending, and takes its place once it has gone: its texts drained, its
    // ports free, its choices saved for the next start to read.
    bool endRequested = false;
    instance.setEndingCheck([&endRequested, &session] { return endRequested || session.isShuttingDown(); });

    // Ended from outside: nothing can bring the window back from now on;
    // then the owner's shutdown.
    platform::TerminationWatcher termination(options.hangup);
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, application,
                     [&endRequested, &session, &owner] {
                         endRequested = true;
                         if (!session.isShuttingDown())
                             owner.end();
                     });
    QObject::connect(&termination, &platform::TerminationWatcher::reloadRequested, application,
                     [&session] { session.reloadChoices(); });
    // However the shutdown began, its end is the program's.
    QObject::connect(&session, &relay::RelaySession::stopped, application, [&instance] {
        instance.stop();
        QCoreApplication::quit();
    });
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [&instance, &session] {
        instance.stop();
        waitUntilStopped(session);
    });

    if (options.begin)
        options.begin();
    const int status = QCoreApplication::exec();
    instance.stop();
    waitUntilStopped(session);
    // The relay has let go of its listeners: nothing more is tapped.
    if (options.recorder)
        options.recorder->stop();
    return status;
}

int runHeadless(int argc, char *argv[], const QString &recordFile, const QString &serviceAddress,
                platform::ServiceControl *control)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velbrin"));
    QString directory;
    HeadlessRelay::Reporter reporter;
    if (control) {
        directory = control->workingDirectory();
        if (directory.isEmpty())
            return EXIT_FAILURE;
        // Relative paths mean the service's folder too.
        QDir::setCurrent(directory);
        reporter = [control](platform::MessageKind kind, const QString &line) { control->reportMessage(kind, line); };
    }
    velbrin::Result<std::unique_ptr<capture::Recorder>> recording = openRecording(recordFile);
    if (!recording.ok()) {
        std::fprintf(stderr, "velbrin: %s\n", qPrintable(recording.message()));
        return ExitCannotRecord;
    }
    const std::unique_ptr<capture::Recorder> recorder = std::move(recording).value();
    HeadlessRelay relay(directory, recorder.get(), reporter);
    // SIGHUP reads the settings file again (systemctl reload), as Windows'
    // service manager's "parameters changed" does.
    return runSession(relay, {.serviceAddress = serviceAddress,
                              .alreadyRunning = serviceAddress.isEmpty()
                                                    ? "velbrin is already running.\n"
                                                    : "velbrin: the Velbrin service is already running.\n",
                              .hangup = platform::TerminationWatcher::Hangup::Reloads,
                              .begin =
                                  [&relay, control] {
                                      relay.session().startUp();
                                      // The five listeners are bound (or reported
                                      // taken): the service runs.
                                      if (control)
                                          control->reportRunning();
                                  },
                              .recorder = recorder.get()});
}

} // namespace app
