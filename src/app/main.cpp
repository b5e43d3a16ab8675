// Program entry: the application and its one window.
#include "app/tform1.h"
#include "platform/termination.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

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
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::ApplicationTitle));

    app::TForm1 form;
    // Ended from outside (SIGTERM, SIGINT, the hang-up of the terminal it was
    // started from) or with the desktop session: the shutdown runs as on a
    // close, so the port choices are saved. A session that is about to end
    // gets the choices saved at once, since the user may still cancel the
    // logout and go on working.
    platform::TerminationWatcher termination;
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &form,
                     [&form] { closeWhenNoDialogIsOpen(form); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form, [&form] { form.SaveChoices(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form, [&form] { form.FormHide(); });

    form.show();
    return QApplication::exec();
}
