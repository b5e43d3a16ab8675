// Where the main window and the error dialog go on the screen, and what the
// window manager says about the frame it puts around them.
#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>

#include <memory>
#include <optional>

class QAbstractNativeEventFilter;
class QWidget;

namespace widgets {

// Moves the window so that, outerSize wide and high frame included, it is
// centred on the primary screen, or at its top left corner if it is larger.
// Where the frame lies is left to Qt, which may not know it yet.
void moveToScreenCentre(QWidget &window, QSize outerSize);

// Sizes the window's client area to clientSize and puts it where a frame
// of the given margins around it is centred on the primary screen (at its
// top left corner if larger). The client area's position is set, not the
// frame's: what Qt believes of the frame, which it may learn late or have
// stale, plays no part.
void placeCentred(QWidget &window, QSize clientSize, QMargins frame);

// The frame the window manager has put, or will put, around the window. On
// X11 it is read from the window's _NET_FRAME_EXTENTS each time, since Qt
// learns it late, or not at all when the program started at the same moment
// as the window manager; null while the window manager has not set it. On
// other platforms, and with no window manager, it is what Qt says.
std::optional<QMargins> frameMargins(const QWidget &window);

// Tells when the window manager sets or changes the frame around a window:
// on X11, a change of its _NET_FRAME_EXTENTS. Elsewhere it never fires,
// since Qt knows the frame as soon as the window exists.
class FrameWatcher final : public QObject
{
    Q_OBJECT

public:
    // The window outlives the watcher.
    explicit FrameWatcher(QWidget &window);
    ~FrameWatcher() override;

    // Asks the window manager for the frame it will put around the window,
    // before the window is mapped (_NET_REQUEST_FRAME_EXTENTS on X11); a
    // window manager that answers sets the extents, and changed() follows.
    void requestExtents();

signals:
    void changed();

private:
    QWidget &m_window;
    std::unique_ptr<QAbstractNativeEventFilter> m_filter;
};

// A window manager that starts at the same moment as the program may drop
// the shown window's request to be mapped, and its requests to be moved
// (openbox does, now and then): the window would never show. On X11 this
// asks again if the window is still neither mapped nor managed, and says
// whether it did; elsewhere it does nothing. The requests to move the window
// may have been dropped too: it is to be placed again.
bool mapAgainIfLost(QWidget &window);

// Gives the window the name a task bar shows for it where that can differ
// from its title: on X11 the icon name (WM_ICON_NAME, _NET_WM_ICON_NAME),
// which task bars built on libwnck show and window managers show for an
// iconified window. Elsewhere nothing: a Windows task-bar button shows the
// window's title. The window must have its native window already.
void setTaskBarName(QWidget &window, const QString &name);

} // namespace widgets
