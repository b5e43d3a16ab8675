#include "widgets/messages.h"

#include "common/fullstop.h"
#include "widgets/screenplacement.h"

#include <QMessageBox>
#include <QTimer>

namespace widgets {

namespace {

// Centres a top-level widget on the primary screen by its outer size, frame
// included. The window manager tells the frame a moment after the widget is
// shown, so this is done again a little later.
void centreOnScreen(QWidget &widget)
{
    const auto centre = [&widget] {
        if (widget.isVisible())
            moveToScreenCentre(widget, widget.frameGeometry().size());
    };
    for (const int ms : {0, 50, 200})
        QTimer::singleShot(ms, &widget, centre);
}

} // namespace

void showErrorReport(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), velbrin::withFullStop(message),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorReport"));
    box.exec();
}

void showErrorDialog(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorDialog"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    centreOnScreen(box);
    box.exec();
}

bool confirm(const QString &text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setObjectName(QStringLiteral("ConfirmDialog"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

} // namespace widgets
