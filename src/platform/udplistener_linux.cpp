// The UDP listener on Linux: a socket of our own, read with recvmmsg.
#include "platform/udplistener.h"

#include "platform/diagnostics.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

// recvmmsg: up to BatchSize datagrams per system call.
struct UdpListener::Impl
{
    static constexpr int BatchSize = 64;

    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    qsizetype slotSize = 0;
    QByteArray buffers;
    mmsghdr messages[BatchSize]{};
    iovec vectors[BatchSize]{};
    sockaddr_in senders[BatchSize]{};

    ~Impl()
    {
        delete notifier;
        if (fd >= 0)
            ::close(fd);
    }

    // One more byte than the largest datagram taken, so a longer one shows.
    void prepare(qsizetype maxSize)
    {
        if (slotSize == maxSize + 1)
            return;
        slotSize = maxSize + 1;
        buffers.resize(slotSize * BatchSize);
        for (int i = 0; i < BatchSize; ++i) {
            vectors[i] = {buffers.data() + i * slotSize, size_t(slotSize)};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
};

UdpListener::UdpListener(QObject *parent) : QObject(parent), m_impl(std::make_unique<Impl>())
{}

UdpListener::~UdpListener() = default;

velbrin::Result<> UdpListener::bind(quint16 port)
{
    // No SO_REUSEADDR: a second program cannot bind the port beside us.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return velbrin::Result<>::failure(QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return velbrin::Result<>::failure(why);
    }
    // The system caps the request (net.core.rmem_max on Linux) without an
    // error; what it granted goes to the developers' log.
    const int requested = ReceiveQueueBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &requested, sizeof requested);
    m_impl->fd = fd;
    qCInfo(lcVelbrin) << "UDP port" << port << "receive queue" << receiveQueueSize() << "bytes";
    m_impl->notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
    connect(m_impl->notifier, &QSocketNotifier::activated, this, &UdpListener::readyRead);
    return velbrin::Result<>::success();
}

quint16 UdpListener::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_impl->fd < 0 || ::getsockname(m_impl->fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int UdpListener::receiveQueueSize() const
{
    int size = 0;
    socklen_t length = sizeof size;
    if (m_impl->fd < 0 || ::getsockopt(m_impl->fd, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

void UdpListener::read(qsizetype maxSize, int limit, const Sink &sink)
{
    Impl &d = *m_impl;
    if (d.fd < 0)
        return;
    d.prepare(maxSize);
    while (limit > 0) {
        for (int i = 0; i < Impl::BatchSize; ++i) {
            d.messages[i].msg_hdr.msg_name = &d.senders[i];
            d.messages[i].msg_hdr.msg_namelen = sizeof d.senders[i];
            d.messages[i].msg_hdr.msg_flags = 0;
        }
        const int wanted = qMin(limit, Impl::BatchSize);
        // MSG_TRUNC: each length is the datagram's own, even past the slot.
        const int count = ::recvmmsg(d.fd, d.messages, unsigned(wanted), MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (count <= 0) {
            if (count < 0 && errno == EINTR)
                continue;
            return; // nothing left (EAGAIN), or an error the next datagram will not share
        }
        for (int i = 0; i < count; ++i) {
            const qsizetype length = d.messages[i].msg_len;
            Received datagram;
            datagram.senderIPv4 = ntohl(d.senders[i].sin_addr.s_addr);
            datagram.senderPort = ntohs(d.senders[i].sin_port);
            datagram.payload = QByteArrayView(d.buffers.constData() + i * d.slotSize, qMin(length, maxSize));
            datagram.length = length;
            datagram.tooLong = length > maxSize || (d.messages[i].msg_hdr.msg_flags & MSG_TRUNC);
            sink(datagram);
        }
        if (count < wanted)
            return;
        limit -= count;
    }
}

} // namespace platform
