/*
 * Draws over the Fusion style: a group box gets a single unfilled line in the palette's Mid
 * colour, a radio button's label sits 2 pixels from its indicator, and all else is left to the
 * base style.
 */
#include "widgets/panelstyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace widgets {

PanelStyle::PanelStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{}

void PanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    if (element != PE_FrameGroupBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The background is the widget's own fill; only a line goes round it.
    painter->save();
    painter->setPen(option->palette.color(QPalette::Mid));
    painter->setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so a 100 by 40
    // box is drawn as 99 by 39.
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

int PanelStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_RadioButtonLabelSpacing)
        return 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

} // namespace widgets
