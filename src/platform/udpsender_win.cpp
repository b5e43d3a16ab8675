// The command line's UDP sender on Windows, over Winsock.
#include "platform/udpsender.h"

#include "platform/systemerror_win.h"

#include <QString>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

UdpSender::UdpSender()
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

UdpSender::~UdpSender()
{
    if (m_socket != qintptr(INVALID_SOCKET))
        ::closesocket(SOCKET(m_socket));
    ::WSACleanup();
}

velbrin::Result<void> UdpSender::open()
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return velbrin::Result<void>::failure(QStringLiteral("cannot make a UDP socket: ")
                                              + systemErrorText(::WSAGetLastError()));
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    m_socket = qintptr(s);
    return velbrin::Result<void>::success();
}

velbrin::Result<void> UdpSender::send(quint32 address, quint16 port, QByteArrayView payload)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    for (;;) {
        const int sent = ::sendto(SOCKET(m_socket), payload.data(), int(payload.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (sent != SOCKET_ERROR)
            return velbrin::Result<void>::success();
        const int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK || code == WSAENOBUFS) {
            ::Sleep(1);
            continue;
        }
        return velbrin::Result<void>::failure(systemErrorText(code));
    }
}

} // namespace platform
