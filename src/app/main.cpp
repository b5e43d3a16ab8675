// Program entry: the command line, then the window, or the relay alone.
#include "app/commandline.h"
#include "app/headlessrelay.h"
#include "app/monitorwindow.h"
#include "platform/diagnostics.h"
#include "platform/singleinstance.h"
#include "platform/startmode.h"
#include "platform/termination.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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

void bringToFront(app::MonitorWindow &window)
{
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
    // Ended from outside (SIGTERM, SIGINT, SIGHUP; a console's close) or
    // with the desktop session: the shutdown runs as on a close, so the port
    // choices are saved. A session that is about to end gets the choices
    // saved at once, since the user may still cancel the logout and go on
    // working.
    platform::TerminationWatcher termination;
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &window,
                     [&window] { closeWhenNoDialogIsOpen(window); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window] { window.saveChoices(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, [&window] { window.shutDown(); });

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

int runHeadless(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velbrin"));

    platform::SingleInstance instance;
    if (!instance.claim()) {
        std::fputs("velbrin is already running.\n", stderr);
        return 0;
    }

    app::HeadlessRelay relay(QString{});
    // SIGHUP reads the settings file again (systemctl reload).
    platform::TerminationWatcher termination(platform::TerminationWatcher::Hangup::Reloads);
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &application, [&relay] {
        relay.shutDown();
        QCoreApplication::quit();
    });
    QObject::connect(&termination, &platform::TerminationWatcher::reloadRequested, &application,
                     [&relay] { relay.reloadChoices(); });
    relay.startUp();
    const int status = QCoreApplication::exec();
    relay.shutDown();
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
    if (commandLine.options.headless)
        return runHeadless(argc, argv);
    return runWindow(argc, argv, commandLine.options);
}
