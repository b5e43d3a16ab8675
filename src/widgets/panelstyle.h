// The look of the window's coloured panels and selectors: a group box is
// filled with exactly its palette's colour and framed with a plain line
// (the desktop style would shade its inside a little darker), and a radio
// button keeps its label close to its indicator, so that "NONE" fits the
// narrowest selector's columns.
#pragma once

#include <QProxyStyle>

namespace widgets {

class PanelStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    PanelStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};

} // namespace widgets
