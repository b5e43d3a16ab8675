// The command line's UDP sender on POSIX systems.
#include "platform/udpsender.h"

#include "platform/posixtext.h"
#include "platform/udpsender_p.h"

#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

UdpSender::UdpSender() = default;

UdpSender::~UdpSender()
{
    // The header starts m_socket at -1, so a sender that was never opened closes nothing; 0 is a
    // valid descriptor and does get closed.
    if (m_socket >= 0)
        ::close(int(m_socket));
}

velbrin::Result<void> UdpSender::open()
{
    // Left blocking, so sendto waits while the socket's own send buffer is full. SOCK_CLOEXEC
    // keeps a program started through exec from inheriting the descriptor.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return velbrin::Result<void>::failure(QStringLiteral("cannot make a UDP socket: ")
                                              + errorText(errno));
    // Without SO_BROADCAST the system refuses a datagram to a broadcast address with EACCES.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    m_socket = fd;
    return velbrin::Result<void>::success();
}

detail::SendAttempt detail::sendOnce(qintptr socket, quint32 address, quint16 port, QByteArrayView payload)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    // An empty payload is still a valid datagram and returns 0, hence the test for >= 0.
    if (::sendto(int(socket), payload.data(), size_t(payload.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to)
        >= 0)
        return {SendAttempt::Sent};
    // Interrupted and QueueFull make send() try the same datagram again, the latter after a
    // millisecond's sleep; any other error ends it with the system's text.
    switch (errno) {
    case EINTR:
        return {SendAttempt::Interrupted};
    case ENOBUFS:
    case EAGAIN:
        return {SendAttempt::QueueFull};
    default:
        return {SendAttempt::Failed, errorText(errno)};
    }
}

} // namespace platform
