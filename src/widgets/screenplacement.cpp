#include "widgets/screenplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace widgets {

void moveToScreenCentre(QWidget &window, QSize outerSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    window.move(area.x() + qMax(0, (area.width() - outerSize.width()) / 2),
                area.y() + qMax(0, (area.height() - outerSize.height()) / 2));
}

} // namespace widgets
