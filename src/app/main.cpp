// Program entry: the command line, then the window, or the relay alone.
#include "app/commandline.h"
#include "app/headlessrelay.h"
#include "app/monitorwindow.h"
#include "app/servicerun.h"
#include "platform/diagnostics.h"
#include "platform/service.h"
#include "platform/singleinstance.h"
#include "platform/startmode.h"
#include "platform/termination.h"
#include "relay/relaysession.h"
#include "relay/statusreport.h"
#include "sender/sender.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Told to end while a dialog is up (they run loops of their own, and the
// start-up may still be waiting on one): answer it as Escape would, then
// close the window once no dialog is left, so the shutdown runs in order.
void closeWhenNoDialogIsOpen(app::MonitorWindow &window)
{
    if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
        dialog->reject();
        QTimer::singleShot(0, &window, [&window] { closeWhenNoDialogIsOpen(window); });
        return;
    }
    window.close();
}

// An option on the command line wins; otherwise the desktop's show command
// (a Windows shortcut set to run minimised, say) decides.
app::WindowState startState(const app::StartOptions &options)
{
    if (options.windowState != app::WindowState::Normal)
        return options.windowState;
    switch (platform::startShow()) {
    case platform::StartShow::Minimized:
        return app::WindowState::Minimized;
    case platform::StartShow::Maximized:
        return app::WindowState::Maximized;
    case platform::StartShow::Default:
        break;
    }
    return app::WindowState::Normal;
}

// The status lines that `velbrin --status` prints, from the session's
// readings.
QByteArray statusText(const relay::RelaySession &session)
{
    return relay::statusReport(session.snapshot());
}

// `velbrin --status` (or `--status --service`): the running copy's (or the
// service's) five lines on standard output and status 0, or one line on
// standard error that says why not, with a status of its own for each
// reason (see commandline.h), so that a script can tell a copy that is not
// there from one that does not answer.
int askForStatus(int argc, char *argv[], const app::StartOptions &options)
{
    QCoreApplication application(argc, argv);
    using Outcome = platform::SingleInstance::Answer::Outcome;
    const QString serviceAddress = options.serviceSocket.isEmpty() ? platform::serviceAddress() : options.serviceSocket;
    const platform::SingleInstance::Answer answer = options.service
                                                        ? platform::SingleInstance::askService("status", serviceAddress)
                                                        : platform::SingleInstance::ask("status");
    const char *who = options.service ? "the Velbrin service" : "a copy of velbrin";
    switch (answer.outcome) {
    case Outcome::Answered:
        if (relay::isStatusReport(answer.text)) {
            std::fwrite(answer.text.constData(), 1, size_t(answer.text.size()), stdout);
            return 0;
        }
        std::fprintf(stderr, "velbrin: the answer of %s was not its status; it may be ending.\n",
                     options.service ? "the Velbrin service" : "the running copy");
        return app::ExitNoAnswer;
    case Outcome::Silent:
        std::fprintf(stderr, "velbrin: %s runs but did not answer within %d s (stopped, or too busy).\n", who,
                     platform::SingleInstance::AskMilliseconds / 1000);
        return app::ExitNoAnswer;
    case Outcome::Unreachable:
    case Outcome::OtherUser:
        std::fprintf(stderr, "velbrin: cannot ask %s: %s.\n",
                     options.service ? "the Velbrin service" : "a running copy", qPrintable(answer.problem));
        return app::ExitCannotAsk;
    case Outcome::Refused:
        std::fprintf(stderr, "velbrin: the Velbrin service did not answer this user: %s.\n",
                     qPrintable(answer.problem));
        return app::ExitRefused;
    case Outcome::NoCopy:
        break;
    }
    if (options.service)
        std::fprintf(stderr, "velbrin: the Velbrin service is not running (nothing listens at %s).\n",
                     qPrintable(serviceAddress));
    else
        std::fputs("velbrin: no copy of velbrin is running for this user.\n", stderr);
    return app::ExitNotRunning;
}

// `velbrin --send` and `velbrin --replay`: a plain QCoreApplication (for
// the host name look-up), no window, no relay, no one-copy guard: they are
// senders like any other on the network, and a running copy is their
// receiver.
int sendFromCommandLine(int argc, char *argv[], const app::StartOptions &options)
{
    QCoreApplication application(argc, argv);
    sender::Console console;
    console.progress = platform::isTerminal(stderr);
    if (options.send)
        return sender::sendText(*options.send, console);
    return sender::replay(*options.replay, console);
}

void bringToFront(app::MonitorWindow &window)
{
    // Once the window has shut down, showing it again would keep the
    // program from ending.
    if (window.hasStopped())
        return;
    qCInfo(lcVelbrin) << "brought to the front by a later start";
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

int runWindow(int argc, char *argv[], const app::StartOptions &options)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velbrin"));
    // Ties the window to the menu entry, for its icon in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("velbrin"));

    platform::SingleInstance instance;
    if (!instance.claim()) {
        std::fputs("velbrin is already running; its window was brought to the front.\n", stderr);
        return 0;
    }

    app::MonitorWindow window;
    QObject::connect(&instance, &platform::SingleInstance::raiseRequested, &window,
                     [&window] { bringToFront(window); });
    instance.setStatusProvider([&window] { return statusText(window.session()); });
    // Shutting down, the program first stops answering later starts, so none
    // can bring the window back or hold the end up.
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &instance, &platform::SingleInstance::stop);
    // Ended from outside (SIGTERM, SIGINT, SIGHUP; a console's close) or
    // with the desktop session: the shutdown runs as on a close, so the port
    // choices are saved. A session that is about to end gets the choices
    // saved at once, since the user may still cancel the logout and go on
    // working.
    platform::TerminationWatcher termination;
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &window, [&window, &instance] {
        instance.stop();
        closeWhenNoDialogIsOpen(window);
    });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window] { window.saveChoices(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, [&window, &instance] {
        instance.stop();
        window.shutDown();
    });

    // Started minimised, the start-up waits until the user restores the window.
    switch (startState(options)) {
    case app::WindowState::Minimized:
        window.showMinimized();
        break;
    case app::WindowState::Maximized:
        window.showMaximized();
        break;
    case app::WindowState::Normal:
        window.show();
        break;
    }
    return QApplication::exec();
}

// The relay without a window. With a service address, as the service: it
// answers `velbrin --status --service` there instead of this user's
// `velbrin --status`.
int runHeadless(int argc, char *argv[], const QString &serviceAddress = {})
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velbrin"));

    const auto guard = serviceAddress.isEmpty() ? std::make_unique<platform::SingleInstance>()
                                                : std::make_unique<platform::SingleInstance>(serviceAddress);
    platform::SingleInstance &instance = *guard;
    if (!instance.claim()) {
        std::fputs(serviceAddress.isEmpty() ? "velbrin is already running.\n"
                                            : "velbrin: the Velbrin service is already running.\n",
                   stderr);
        return 0;
    }

    app::HeadlessRelay relay(QString{});
    instance.setStatusProvider([&relay] { return statusText(relay.session()); });
    // The end: no more requests, the channels' last status on standard
    // error, then the shutdown.
    const auto end = [&instance, &relay] {
        if (!instance.isStopped()) {
            instance.stop();
            const QByteArray report = statusText(relay.session());
            std::fwrite(report.constData(), 1, size_t(report.size()), stderr);
            std::fflush(stderr);
        }
        relay.shutDown();
    };
    // SIGHUP reads the settings file again (systemctl reload).
    platform::TerminationWatcher termination(platform::TerminationWatcher::Hangup::Reloads);
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &application, [&end] {
        end();
        QCoreApplication::quit();
    });
    QObject::connect(&termination, &platform::TerminationWatcher::reloadRequested, &application,
                     [&relay] { relay.reloadChoices(); });
    relay.startUp();
    const int status = QCoreApplication::exec();
    end();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    platform::useParentConsole();
    // Help, version, a wrong option or no desktop: answered before Qt starts,
    // so nothing is opened.
    const app::CommandLine commandLine =
        app::parseCommandLine(argc, argv, [](const char *name) { return std::getenv(name); });
    if (commandLine.exitCode) {
        std::fputs(commandLine.standardOutput.c_str(), stdout);
        std::fputs(commandLine.standardError.c_str(), stderr);
        return *commandLine.exitCode;
    }
    if (commandLine.options.status)
        return askForStatus(argc, argv, commandLine.options);
    if (commandLine.options.send || commandLine.options.replay)
        return sendFromCommandLine(argc, argv, commandLine.options);
    if (commandLine.options.service) {
        const QString &socket = commandLine.options.serviceSocket;
        const QString address = socket.isEmpty() ? platform::serviceAddress() : socket;
        return app::runService(argc, argv, address, [](int argc, char *argv[], const QString &address) {
            return runHeadless(argc, argv, address);
        });
    }
    if (commandLine.options.headless)
        return runHeadless(argc, argv);
    return runWindow(argc, argv, commandLine.options);
}
