// UDP sending and pacing.
#include "udp.h"

#include "clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Sends datagrams over IPv4 loopback and times them. A paced caller waits in Pacer::waitFor()
// until a datagram is due, then calls UdpSender::send(), which returns once the kernel takes it or
// reports an error not worth retrying. freeUdpPort() binds to port 0 so that the kernel picks a
// port, then closes the socket, leaving the port unreserved.
uint16_t freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

UdpSender::UdpSender() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
}

UdpSender::~UdpSender()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UdpSender::send(uint16_t port, const char *data, size_t size)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
        if (::sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) >= 0)
            return 0;
        if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR)
            return errno;
        ++m_retries;
        // Gives a full queue time to drain; the number of tries has no limit.
        sleepUntilNs(monotonicNs() + 20000);
    }
}

int64_t Pacer::waitFor(int64_t dueNs) const
{
    if (monotonicNs() < dueNs)
        sleepUntilNs(dueNs);
    // Read again after the sleep, so a late wake-up shows in the result.
    return monotonicNs();
}

void tightenTimerSlack()
{
    ::prctl(PR_SET_TIMERSLACK, 1UL);
}

} // namespace bench
