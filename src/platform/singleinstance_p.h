// What the one-copy guard needs from each system: where the copies meet,
// a listener there, and who is at the other end of a connection; the same
// for the service's socket. Built from singleinstance_posix.cpp with
// singleinstance_linux.cpp, or from singleinstance_win.cpp.
#pragma once

#include "platform/singleinstance.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QLocalSocket;
class QObject;

namespace platform::detail {

// Where the copies meet, or why there is no safe place for it.
struct Rendezvous
{
    QString name;
    QString problem;
};
Rendezvous rendezvous();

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

// Listens while it lives; accepted connections go to the handler given to
// listen(), as sockets whose parent is the owner given there.
class Listener
{
public:
    virtual ~Listener() = default;
};

struct Listening
{
    std::unique_ptr<Listener> listener;
    // Someone listens there already (a copy that just started): ask again.
    bool addressInUse = false;
    // Why nothing listens, when it is neither of the above.
    QString problem;
};

// Listens at `name`, for the audience: open to this user alone, or to
// everyone who may knock at the service (each is checked when it does). A
// socket left behind by a copy that ended without clearing it is cleared;
// anything else there is reported and cleared where that can be done.
Listening listen(const QString &name, Audience audience, QObject *owner, std::function<void(QLocalSocket *)> accepted);

} // namespace platform::detail
