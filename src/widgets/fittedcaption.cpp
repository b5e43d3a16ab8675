#include "widgets/fittedcaption.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace widgets {

namespace {

constexpr int SmallestPixelSize = 7;

int pixelSizeOf(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontMetrics(font).height();
}

bool fits(const QPushButton &button, const QFont &font)
{
    return QFontMetrics(font).horizontalAdvance(button.text()) <= captionRoom(button).width();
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
