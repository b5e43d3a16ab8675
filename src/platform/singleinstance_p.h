// What the one-copy guard needs from each system: where the copies meet,
// a listener there, and who is at the other end of a connection; the same
// for the service's socket. Built from singleinstance_posix.cpp with
// singleinstance_linux.cpp, or from singleinstance_win.cpp.
#pragma once

#include "common/result.h"
#include "platform/singleinstance.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;
class QObject;

namespace platform::detail {

// Where the copies meet, or (Unusable) why there is no safe place for it.
velbrin::Result<QString> rendezvous();

using Audience = SingleInstance::Audience;

// What stands at `name` in the way of a request when a connection there
// fails (a socket of another user where only this user's belongs,
// something that is not a socket, a folder that cannot be entered), in
// words; empty when nothing does, and so no copy listens there.
QString obstacle(const QString &name, Audience audience);

// Whether the process at the other end of a connected local socket (its
// socketDescriptor()) runs as this process's user.
bool peerIsSameUser(qintptr descriptor);

// Whether the process at the other end may ask the service
// (platform::whoMayAskService()).
bool peerMayAskService(qintptr descriptor);

// Connects `socket` to the service at `name` within `milliseconds`, where
// Qt's own connection cannot be used: on Windows the service's pipe lets
// those who may ask it read and write data only, and Qt asks for more, and
// a pipe that turns this user away is the service's refusal. Nothing where
// Qt's own connection serves (Linux: the refusal is a line the service
// sends). Otherwise connected, or why not, as SingleInstance::askService()
// tells it: NotFound (nobody there), NoAnswer (busy), Refused, or Unusable
// (something in the way, which the message names).
std::optional<velbrin::Result<>> connectToService(QLocalSocket &socket, const QString &name, int milliseconds);

// Listens while it lives; accepted connections go to the handler given to
// listen(), as sockets whose parent is the owner given there.
class Listener
{
public:
    virtual ~Listener() = default;
};

// Listens at `name`, for the audience: open to this user alone, or to
// everyone who may knock at the service (each is checked when it does). A
// socket left behind by a copy that ended without clearing it is cleared;
// anything else there is reported and cleared where that can be done. The
// listener, or why nothing listens: InUse, someone listens there already
// (a copy that just started: ask again); Unusable, the place cannot be
// used; Failed, the system would not make or bind the socket.
velbrin::Result<std::unique_ptr<Listener>> listen(const QString &name, Audience audience, QObject *owner,
                                                  std::function<void(QLocalSocket *)> accepted);

} // namespace platform::detail
