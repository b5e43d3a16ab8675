// What the one-copy guard needs from each system: where the copies meet,
// a listener there, and who is at the other end of a connection. Built from
// singleinstance_posix.cpp with singleinstance_linux.cpp, or from
// singleinstance_win.cpp.
#pragma once

#include "common/result.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QLocalSocket;
class QObject;

namespace platform::detail {

// Where the copies meet; or, Unusable, why there is no safe place for it.
velbrin::Result<QString> rendezvous();

// What stands at `name` in the way of a request when a connection there
// fails (a socket of another user, something that is not a socket), in
// words; empty when nothing does, and so no copy listens there.
QString obstacle(const QString &name);

// Whether the process at the other end of a connected local socket (its
// socketDescriptor()) runs as this process's user.
bool peerIsSameUser(qintptr descriptor);

// Listens while it lives; accepted connections go to the handler given to
// listen(), as sockets whose parent is the owner given there.
class Listener
{
public:
    virtual ~Listener() = default;
};

// Listens at `name`, for as long as the listener lives. A socket left behind
// by a copy that ended without clearing it is cleared; anything else there
// is reported and cleared where that can be done. InUse: someone listens
// there already (a copy that just started), so ask again; any other failure
// says why nothing listens.
velbrin::Result<std::unique_ptr<Listener>> listen(const QString &name, QObject *owner,
                                                  std::function<void(QLocalSocket *)> accepted);

} // namespace platform::detail
