// Program entry: the application and its one window.
#include "app/monitorwindow.h"
#include "platform/termination.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velbrin"));

    app::MonitorWindow window;
    // Ended from outside (SIGTERM, SIGINT) or with the desktop session: the
    // shutdown runs as on a close, so the port choices are saved. A session
    // that is about to end gets the choices saved at once, since the user may
    // still cancel the logout and go on working.
    platform::TerminationWatcher termination;
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &window,
                     [&window] { closeWhenNoDialogIsOpen(window); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window] { window.saveChoices(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, [&window] { window.shutDown(); });

    window.show();
    return QApplication::exec();
}
