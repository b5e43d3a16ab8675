// Window systems where Qt knows the frame as soon as the window exists
// (Windows, macOS) or no program may place its window (Wayland): Qt's answer
// stands, and a task-bar button shows the window's title.
#include "widgets/screenplacement_p.h"

#include <QAbstractNativeEventFilter>

namespace widgets::windowsystem {

std::optional<std::optional<QMargins>> frameExtents(const QWidget &)
{
    return std::nullopt;
}

void requestFrameExtents(const QWidget &)
{}

std::unique_ptr<QAbstractNativeEventFilter> frameExtentsFilter(const QWidget &, std::function<void()>)
{
    return nullptr;
}

bool mapAgainIfLost(const QWidget &)
{
    return false;
}

void setIconName(const QWidget &, const QString &)
{}

} // namespace widgets::windowsystem
