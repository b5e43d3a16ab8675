// Placing a top-level window in the middle of the primary screen.
#pragma once

#include <QSize>

class QWidget;

namespace widgets {

// Moves the window so that its outer size, frame included, is centred on the
// primary screen: half the difference each way, at least 0.
void moveToScreenCentre(QWidget &window, QSize outerSize);

} // namespace widgets
