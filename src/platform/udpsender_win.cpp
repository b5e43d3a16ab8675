// The command line's UDP sender on Windows, over Winsock.
#include "platform/udpsender.h"

#include "platform/systemerror_win.h"
#include "platform/udpsender_p.h"

#include <QString>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

UdpSender::UdpSender()
{
    // Winsock must be started before the process makes its first socket. Startups are counted, so
    // each sender pairs this one with the WSACleanup in its destructor.
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

UdpSender::~UdpSender()
{
    // INVALID_SOCKET has all bits set, which as a qintptr is the -1 that m_socket starts with. The
    // socket is closed first, while Winsock is still up.
    if (m_socket != qintptr(INVALID_SOCKET))
        ::closesocket(SOCKET(m_socket));
    ::WSACleanup();
}

velbrin::Result<void> UdpSender::open()
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // SOCKET is unsigned, so a test for a negative value, as on POSIX, would never catch a
    // failure.
    if (s == INVALID_SOCKET)
        return velbrin::Result<void>::failure(QStringLiteral("cannot make a UDP socket: ")
                                              + systemErrorText(::WSAGetLastError()));
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    m_socket = qintptr(s);
    return velbrin::Result<void>::success();
}

detail::SendAttempt detail::sendOnce(qintptr socket, quint32 address, quint16 port, QByteArrayView payload)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.S_un.S_addr = htonl(address);
    if (::sendto(SOCKET(socket), payload.data(), int(payload.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to)
        != SOCKET_ERROR)
        return {SendAttempt::Sent};
    // Winsock reports through WSAGetLastError, not errno. The code is kept so that the text
    // describes the same error the switch chose on. WSAEWOULDBLOCK and WSAENOBUFS lead send() to
    // wait and retry.
    switch (const int code = ::WSAGetLastError()) {
    case WSAEINTR:
        return {SendAttempt::Interrupted};
    case WSAEWOULDBLOCK:
    case WSAENOBUFS:
        return {SendAttempt::QueueFull};
    default:
        return {SendAttempt::Failed, systemErrorText(code)};
    }
}

} // namespace platform
