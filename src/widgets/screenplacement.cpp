#include "widgets/screenplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#ifdef VELBRIN_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace widgets {

void moveToScreenCentre(QWidget &window, QSize outerSize)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    window.move(area.x() + qMax(0, (area.width() - outerSize.width()) / 2),
                area.y() + qMax(0, (area.height() - outerSize.height()) / 2));
}

namespace {

#ifdef VELBRIN_HAVE_XCB
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, quint16(qstrlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Null: not on X11. Empty margins inside: no window manager's frame yet.
std::optional<std::optional<QMargins>> x11FrameExtents(const QWidget &window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window.windowHandle())
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    static const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE)
        return std::optional<QMargins>();
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, xcb_window_t(window.winId()), extents, XCB_ATOM_CARDINAL, 0, 4);
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->value_len != 4)
        return std::optional<QMargins>();
    // Left, right, top, bottom.
    const auto *value = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return std::optional<QMargins>(QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3])));
}

// Whether a window manager runs: it names its check window on the root.
bool windowManagerRuns()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    static const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return reply && reply->type == XCB_ATOM_WINDOW && reply->value_len == 1;
}
#endif

} // namespace

std::optional<QMargins> frameMargins(const QWidget &window)
{
#ifdef VELBRIN_HAVE_XCB
    if (const auto x11 = x11FrameExtents(window)) {
        if (*x11)
            return *x11;
        if (windowManagerRuns())
            return std::nullopt;
        return QMargins();
    }
#endif
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

} // namespace widgets
