// The program's logo, drawn at start: a 100 x 112 picture, 24 bits per pixel.
#pragma once

#include <QImage>

namespace app {

QImage makeLogo();

} // namespace app
