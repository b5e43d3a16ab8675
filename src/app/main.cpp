// Program entry: the application and its one window.
#include "app/commandline.h"
#include "app/tform1.h"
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
void closeWhenNoDialogIsOpen(app::TForm1 &form)
{
    if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
        dialog->reject();
        QTimer::singleShot(0, &form, [&form] { closeWhenNoDialogIsOpen(form); });
        return;
    }
    form.close();
}

} // namespace

int main(int argc, char *argv[])
{
    // Help, version, a wrong option or no desktop: answered before Qt starts,
    // so nothing is opened.
    const app::CommandLine commandLine = app::parseCommandLine(argc, argv, [](const char *name) { return std::getenv(name); });
    if (commandLine.exitCode) {
        std::fputs(commandLine.standardOutput.c_str(), stdout);
        std::fputs(commandLine.standardError.c_str(), stderr);
        return *commandLine.exitCode;
    }
    // commandLine.options (window state, headless run) are not acted on yet.

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::ApplicationTitle));
    // Ties the window to the menu entry, for its icon in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("velbrin"));

    app::TForm1 form;
    // Ended from outside (SIGTERM, SIGINT, SIGHUP) or with the desktop session: the
    // shutdown runs as on a close, so the port choices are saved. A session
    // that is about to end gets the choices saved at once, since the user may
    // still cancel the logout and go on working.
    platform::TerminationWatcher termination;
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &form,
                     [&form] { closeWhenNoDialogIsOpen(form); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form, [&form] { form.SaveChoices(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form, [&form] { form.FormHide(); });

    form.show();
    return QApplication::exec();
}
