#include "app/runwindow.h"

#include "app/monitorwindow.h"
#include "platform/startmode.h"

#include <QApplication>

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

int runWindow(int argc, char *argv[], WindowState requested)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velbrin"));
    // Ties the window to the menu entry, for its icon in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("velbrin"));

    MonitorWindow window;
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
                               .begin = show});
}

} // namespace app
