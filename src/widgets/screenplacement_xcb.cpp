// X11, through libxcb: the frame's extents as the window manager sets them
// (EWMH's _NET_FRAME_EXTENTS and _NET_REQUEST_FRAME_EXTENTS), watched on
// the window's property changes, and the window's icon name. Run on another
// platform (Wayland, the tests' offscreen one), it leaves everything to Qt.
#include "widgets/screenplacement_p.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace widgets::windowsystem {

namespace {

// Frees the replies held in unique_ptr: libxcb allocates them with malloc and leaves them to the
// caller.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

xcb_connection_t *x11Connection()
{
    // The interface is null when Qt runs on a platform other than X11. The functions below take a
    // null connection as the sign to do nothing or to let Qt's answer stand.
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE comes
    // back only when the request itself fails. Each call waits for the server, which is why
    // callers keep the result in a static.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, quint16(qstrlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The program has one display connection; its atoms are looked up once.
xcb_atom_t frameExtentsAtom(xcb_connection_t *connection)
{
    static const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    return extents;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    // The root of the first screen the server lists.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The window's X11 window, or none while it has no native window.
xcb_window_t nativeWindow(const QWidget &window)
{
    // internalWinId() only reports the window's id, where winId() would create a native window as
    // a side effect.
    return window.windowHandle() ? xcb_window_t(window.internalWinId()) : xcb_window_t(XCB_WINDOW_NONE);
}

// Whether a window manager runs: it names its check window on the root.
bool windowManagerRuns(xcb_connection_t *connection)
{
    static const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    // A missing property still yields a reply, with type none and no value, so the type and the
    // length are checked as well as the pointer.
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, rootWindow(connection), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return reply && reply->type == XCB_ATOM_WINDOW && reply->value_len == 1;
}

// Watches the application's X11 events for a change of one window's frame extents. It keeps a
// reference to the window, which must therefore outlive it.
class FrameExtentsFilter final : public QAbstractNativeEventFilter
{
public:
    FrameExtentsFilter(const QWidget &window, std::function<void()> changed)
        : m_window(window), m_changed(std::move(changed))
    {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks an event sent by another client with SendEvent. Masking it off lets
        // both kinds match: 0x9c and 0x1c both read as 28, a property notification.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
        // Looked up for each event, since the native window may appear, or be replaced, after the
        // filter is installed.
        const xcb_window_t window = nativeWindow(m_window);
        if (window == XCB_WINDOW_NONE || notify->window != window)
            return false;
        // The notification's state is not looked at, so removing the property calls m_changed too.
        if (xcb_connection_t *connection = x11Connection(); connection && notify->atom == frameExtentsAtom(connection))
            m_changed();
        // False lets Qt go on to handle the event itself, which it needs to do to update its own
        // frame.
        return false;
    }

private:
    const QWidget &m_window;
    std::function<void()> m_changed;
};

} // namespace

// Gives one of three answers: an outer null without an X11 connection or native window, margins
// when the property is set or no window manager runs, and an inner null while a running window
// manager has yet to set it. It waits for the server on each call.
std::optional<std::optional<QMargins>> frameExtents(const QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(window);
    if (!connection || id == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_atom_t extents = frameExtentsAtom(connection);
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 32 && reply->value_len == 4) {
        // Left, right, top, bottom.
        const auto *value = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
        // QMargins takes left, top, right, bottom, so the middle values change places: 4, 5, 24, 6
        // becomes QMargins(4, 24, 5, 6).
        return std::optional<QMargins>(QMargins(int(value[0]), int(value[2]), int(value[1]), int(value[3])));
    }
    // No window manager: no frame, ever.
    if (!windowManagerRuns(connection))
        return std::optional<QMargins>(QMargins());
    // The type matters: this is an outer optional holding an empty one, where a plain std::nullopt
    // would tell frameMargins() to use Qt's geometry.
    return std::optional<QMargins>();
}

void requestFrameExtents(const QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(window);
    if (!connection || id == XCB_WINDOW_NONE)
        return;
    // Looked up after the check above, so the static is never initialized through a null
    // connection.
    static const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    // xcb_send_event sends 32 bytes whatever the event's type.
    xcb_client_message_event_t event;
    // Clears the data words too, which are sent along but carry nothing in this request.
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    // The event names the window it is about, although it is sent to the root.
    event.window = id;
    event.type = request;
    // With these masks the event reaches the clients that selected substructure events on the
    // root, as a window manager does.
    xcb_send_event(connection, 0, rootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    // libxcb buffers requests, and nothing here waits for a reply that would push this one out.
    xcb_flush(connection);
}

std::unique_ptr<QAbstractNativeEventFilter> frameExtentsFilter(const QWidget &window, std::function<void()> changed)
{
    if (!x11Connection())
        return nullptr;
    return std::make_unique<FrameExtentsFilter>(window, std::move(changed));
}

// True means only that a new map request was sent, not that the window is mapped by now.
bool mapAgainIfLost(const QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(window);
    if (!connection || id == XCB_WINDOW_NONE)
        return false;
    static const xcb_atom_t wmState = atom(connection, "WM_STATE");
    // Both requests go out before either reply is awaited, so the two questions cost one round
    // trip.
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(connection, id);
    // A window without the property gives a reply whose type is none, which the test below reads
    // as not managed. A failed reply counts as not lost, so nothing is sent on doubt.
    const xcb_get_property_cookie_t stateCookie = xcb_get_property(connection, 0, id, wmState, wmState, 0, 2);
    const std::unique_ptr<xcb_get_window_attributes_reply_t, FreeReply> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> state(
        xcb_get_property_reply(connection, stateCookie, nullptr));
    // Mapped, or managed (an iconified window is unmapped, and has a state).
    if (!attributes || attributes->map_state != XCB_MAP_STATE_UNMAPPED || !state || state->type == wmState)
        return false;
    xcb_map_window(connection, id);
    xcb_flush(connection);
    return true;
}

void setIconName(const QWidget &window, const QString &name)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(window);
    if (!connection || id == XCB_WINDOW_NONE)
        return;
    // ICCCM's WM_ICON_NAME in Latin-1 for older window managers and task
    // bars, EWMH's _NET_WM_ICON_NAME in UTF-8 for the others.
    static const xcb_atom_t netIconName = atom(connection, "_NET_WM_ICON_NAME");
    static const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    // Characters outside Latin-1 do not survive this conversion; the UTF-8 property keeps them.
    const QByteArray latin1 = name.toLatin1();
    const QByteArray utf8Name = name.toUtf8();
    // The format is 8 bits, so the length is the number of bytes in the encoded name, not of
    // characters in the QString.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8,
                        quint32(latin1.size()), latin1.constData());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netIconName, utf8, 8, quint32(utf8Name.size()),
                        utf8Name.constData());
    xcb_flush(connection);
}

} // namespace widgets::windowsystem
