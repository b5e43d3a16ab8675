// Where the main window and the error dialog go on the screen.
#pragma once

#include <QMargins>
#include <QSize>

#include <optional>

class QWidget;

namespace widgets {

// Moves the window so that, outerSize wide and high frame included, it is
// centred on the primary screen, or at its top left corner if it is larger.
void moveToScreenCentre(QWidget &window, QSize outerSize);

// The frame the window manager has put around the shown window. On X11 it
// is read from the window's _NET_FRAME_EXTENTS each time, since Qt learns
// it late, or not at all when the program started at the same moment as
// the window manager; null while the window manager has not set it. On
// other platforms, and with no window manager, it is what Qt says.
std::optional<QMargins> frameMargins(const QWidget &window);

} // namespace widgets
