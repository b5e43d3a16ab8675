// Program entry: the application and its one window.
#include "app/tform1.h"
#include "platform/termination.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::ApplicationTitle));

    app::TForm1 form;
    // Ended from outside (SIGTERM, SIGINT) or with the desktop session: the
    // shutdown runs as on a close, so the port choices are saved. A session
    // that is about to end gets the choices saved at once, since the user may
    // still cancel the logout and go on working.
    platform::TerminationWatcher termination;
    QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &form, &QWidget::close);
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &form, [&form] { form.SaveChoices(); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &form, [&form] { form.FormHide(); });

    form.show();
    return QApplication::exec();
}
