// Who is at the other end of a local socket, on Linux: the credentials the
// kernel recorded when the connection was made (SO_PEERCRED).
#include "platform/singleinstance_p.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform::detail {

bool peerIsSameUser(qintptr descriptor)
{
    struct ucred peer
    {
    };
    socklen_t size = sizeof peer;
    if (descriptor < 0 || ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return size == sizeof peer && peer.uid == ::geteuid();
}

} // namespace platform::detail
