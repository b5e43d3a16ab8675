#include "app/runwindow.h"

#include "app/monitorwindow.h"
#include "app/runsession.h"
#include "capture/recorder.h"
#include "platform/startmode.h"

#include <QApplication>

#include <cstdio>

namespace app {

namespace {

// An option on the command line wins; otherwise the desktop's show command
// (a Windows shortcut set to run minimised, say) decides.
WindowState startState(WindowState requested)
{
    if (requested != WindowState::Normal)
        return requested;
    switch (platform::startShow()) {
    case platform::StartShow::Minimized:
        return WindowState::Minimized;
    case platform::StartShow::Maximized:
        return WindowState::Maximized;
    case platform::StartShow::Default:
        break;
    }
    return WindowState::Normal;
}

} // namespace

int runWindow(int argc, char *argv[], WindowState requested, const QString &recordFile)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velbrin"));
    // Ties the window to the menu entry, for its icon in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("velbrin"));

    // Made before the window and gone after it: the relay hands it every
    // datagram until its listeners close.
    velbrin::Result<std::unique_ptr<capture::Recorder>> recording = openRecording(recordFile);
    if (!recording.ok()) {
        std::fprintf(stderr, "velbrin: %s\n", qPrintable(recording.message()));
        return ExitCannotRecord;
    }
    const std::unique_ptr<capture::Recorder> recorder = std::move(recording).value();
    WindowOptions windowOptions;
    windowOptions.recorder = recorder.get();
    MonitorWindow window(windowOptions);
    // A desktop session that is about to end gets the choices saved at
    // once, since the user may still cancel the logout and go on working.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window] { window.saveChoices(); });
    const auto show = [&window, requested] {
        // Started minimised, the start-up waits until the user restores the window.
        switch (startState(requested)) {
        case WindowState::Minimized:
            window.showMinimized();
            break;
        case WindowState::Maximized:
            window.showMaximized();
            break;
        case WindowState::Normal:
            window.show();
            break;
        }
    };
    return runSession(window, {.serviceAddress = {},
                               .alreadyRunning = "velbrin is already running; its window was brought to the front.\n",
                               .begin = show,
                               .recorder = recorder.get()});
}

} // namespace app
