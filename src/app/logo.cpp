// The program's logo: in the window, and scaled for the desktop icons.
#include "app/logo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace app {

// A mast sending out waves over the name, in the panels' colours.
void paintLogo(QPainter &p)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 112);
    sky.setColorAt(0, QColor(0, 0, 128));
    sky.setColorAt(1, QColor(0, 0, 32));
    p.fillRect(QRectF(0, 0, 100, 112), sky);

    // Shared by the mast's legs, the dot and the waves, which are centred on it.
    const QPointF top(50, 34);
    p.setPen(QPen(QColor(255, 255, 0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(top, QPointF(38, 78));
    p.drawLine(top, QPointF(62, 78));
    p.drawLine(QPointF(43, 60), QPointF(57, 60));
    p.setBrush(QColor(255, 255, 0));
    p.drawEllipse(top, 4, 4);

    // Drops the yellow brush; otherwise the drawRect() at the end would fill the whole picture.
    p.setBrush(Qt::NoBrush);
    const QColor waves[] = {QColor(192, 192, 192), QColor(0, 160, 0), QColor(255, 255, 255)};
    for (int i = 0; i < 3; ++i) {
        // Radii 12, 21 and 30; the largest box spans (20, 4) to (80, 64), inside the picture.
        const qreal r = 12 + 9 * i;
        p.setPen(QPen(waves[i], 2.5, Qt::SolidLine, Qt::RoundCap));
        const QRectF box(top.x() - r, top.y() - r, 2 * r, 2 * r);
        // Angles are in sixteenths of a degree: from 30 to 150 degrees, an arc centred straight
        // above the mast.
        p.drawArc(box, 30 * 16, 120 * 16);
    }

    p.setPen(QColor(255, 255, 255));
    QFont font = p.font();
    font.setPixelSize(18);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 82, 100, 26), Qt::AlignCenter, QStringLiteral("K7"));
    p.setPen(QPen(QColor(128, 0, 128), 2));
    // The pen is 2 wide and centred on the line, so the frame just reaches the picture's edges.
    p.drawRect(QRectF(1, 1, 98, 110));
    p.restore();
}

QImage makeLogo()
{
    // The pixels start uninitialised; the sky in paintLogo() covers them all.
    QImage image(100, 112, QImage::Format_RGB888);
    QPainter p(&image);
    paintLogo(p);
    p.end();
    return image;
}

} // namespace app
