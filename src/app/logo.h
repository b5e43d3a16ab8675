// The program's logo, drawn at start: a 100 x 112 picture, 24 bits per pixel.
// The same drawing, scaled, makes the desktop icons (packaging/).
#pragma once

#include <QImage>

class QPainter;

namespace app {

QImage makeLogo();
// Paints the logo into the box (0, 0) to (100, 112) of the painter's
// coordinates; transform the painter to place and scale it.
void paintLogo(QPainter &painter);

} // namespace app
