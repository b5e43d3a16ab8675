// Sends datagrams from the command line (--send, --replay) the way any
// sender on the network does, through a plain IPv4 UDP socket. The socket
// blocks: a send returns once the system has taken the datagram, so a run
// at full speed goes as fast as the system takes them and never drops one
// on the sending side.
#pragma once

#include "common/result.h"

#include <QByteArrayView>
#include <QtGlobal>

namespace platform {

class UdpSender
{
public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;

    // Makes the socket (a broadcast address may be sent to).
    velbrin::Result<void> open();
    // Sends `payload` as one datagram to IPv4 `address` (host order), `port`.
    velbrin::Result<void> send(quint32 address, quint16 port, QByteArrayView payload);

private:
    qintptr m_socket = -1;
};

} // namespace platform
