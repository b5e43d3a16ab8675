/*
 * Works out window positions from the primary screen and a window's outer size, and hands
 * questions about frames, mapping and names to the windowsystem functions, with Qt's geometry as
 * the fallback. A FrameWatcher keeps a native event filter installed for its lifetime and emits
 * changed() from the event loop, not from inside the filter.
 */
#include "widgets/screenplacement.h"

#include "widgets/screenplacement_p.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace widgets {

namespace {

QPoint centredFrameTopLeft(QSize outerSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect area = screen->geometry();
    // On a 1920 by 1080 screen at (0, 0), an 800 by 600 window goes to (560, 240).
    return {area.x() + qMax(0, (area.width() - outerSize.width()) / 2),
            area.y() + qMax(0, (area.height() - outerSize.height()) / 2)};
}

} // namespace

void moveToScreenCentre(QWidget &window, QSize outerSize)
{
    if (QGuiApplication::primaryScreen())
        window.move(centredFrameTopLeft(outerSize));
}

void placeCentred(QWidget &window, QSize clientSize, QMargins frame)
{
    if (!QGuiApplication::primaryScreen())
        return;
    const QSize outer = clientSize.grownBy(frame);
    const QPoint client = centredFrameTopLeft(outer) + QPoint(frame.left(), frame.top());
    window.setGeometry(QRect(client, clientSize));
}

std::optional<QMargins> frameMargins(const QWidget &window)
{
    // Only the outer optional is tested: an inner null goes back to the caller as null, not
    // replaced by Qt's answer.
    if (const auto told = windowsystem::frameExtents(window))
        return *told;
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

FrameWatcher::FrameWatcher(QWidget &window)
    : m_window(window), m_filter(windowsystem::frameExtentsFilter(window, [this] {
          // After Qt has handled the same event: its own idea of the frame
          // is then up to date too.
          QMetaObject::invokeMethod(this, &FrameWatcher::changed, Qt::QueuedConnection);
      }))
{
    if (m_filter)
        QCoreApplication::instance()->installNativeEventFilter(m_filter.get());
}

FrameWatcher::~FrameWatcher()
{
    // The application does not own the filter, and may already be gone here.
    if (m_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_filter.get());
}

void FrameWatcher::requestExtents()
{
    windowsystem::requestFrameExtents(m_window);
}

bool mapAgainIfLost(QWidget &window)
{
    // A hidden or minimized window is unmapped on purpose, so it is not asked about.
    return window.isVisible() && !window.isMinimized() && windowsystem::mapAgainIfLost(window);
}

void setTaskBarName(QWidget &window, const QString &name)
{
    windowsystem::setIconName(window, name);
}

} // namespace widgets
