#include "widgets/fittedcaption.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace widgets {

namespace {

constexpr int SmallestPixelSize = 7;

int pixelSizeOf(const QFont &font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// The caption's glyphs lie inside the room, as the style draws them: the line
// centred in the room's height, its text clipped to the room. Measured in the
// font the platform resolved, so a wide font or a tall one (a low button)
// shows up here as on the screen.
bool fits(const QPushButton &button, const QFont &font)
{
    const QRect room = captionRoom(button);
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(button.text()) > room.width())
        return false;
    const QRectF ink = metrics.tightBoundingRect(button.text());
    if (ink.isEmpty())
        return true;
    const qreal baseline = (room.height() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    return baseline + ink.top() >= -0.5 && baseline + ink.bottom() <= room.height() + 0.5;
}

} // namespace

QRect captionRoom(const QPushButton &button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.features = QStyleOptionButton::None;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

bool captionFits(const QPushButton &button)
{
    return fits(button, button.font());
}

void fitCaption(QPushButton &button)
{
    QFont font = button.font();
    if (fits(button, font))
        return;
    font.setStretch(QFont::Condensed);
    for (int size = pixelSizeOf(font); !fits(button, font) && size > SmallestPixelSize;)
        font.setPixelSize(--size);
    button.setFont(font);
}

} // namespace widgets
