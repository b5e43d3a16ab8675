// What the window system itself says about frames and names, one file per
// window system (screenplacement_xcb.cpp, screenplacement_other.cpp), picked
// by CMake.
#pragma once

#include <QMargins>

#include <functional>
#include <memory>
#include <optional>

class QAbstractNativeEventFilter;
class QString;
class QWidget;

namespace widgets::windowsystem {

// Null: the window system does not tell the frame apart from Qt; Qt's
// answer stands. Holding null: a window manager runs and has not set it.
std::optional<std::optional<QMargins>> frameExtents(const QWidget &window);

// Asks the window manager for the window's frame before it is mapped.
void requestFrameExtents(const QWidget &window);

// A filter of the window system's events that calls changed, from inside
// the event's handling, each time the window manager sets the window's
// frame; null where there is none.
std::unique_ptr<QAbstractNativeEventFilter> frameExtentsFilter(const QWidget &window, std::function<void()> changed);

// Asks again for the shown window to be mapped where a window manager
// holds neither it mapped nor managed: one that started at the same moment
// as the program may have dropped the first request.
bool mapAgainIfLost(const QWidget &window);

// The name shown for the window when it is iconified, and by some task bars.
void setIconName(const QWidget &window, const QString &name);

} // namespace widgets::windowsystem
