// The UDP listener on every system but Linux: QUdpSocket.
#include "platform/udplistener.h"

#include "platform/diagnostics.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QVariant>

namespace platform {

// QUdpSocket, one datagram per call.
struct UdpListener::Impl
{
    QUdpSocket socket;
    QByteArray buffer;
};

UdpListener::UdpListener(QObject *parent) : QObject(parent), m_impl(std::make_unique<Impl>())
{
    // Passed on through the thread's queue of posted events. Windows delivers
    // the socket's next notice as soon as a read leaves datagrams waiting, and
    // Qt's Windows event loop runs posted events only when no such notice is
    // pending: read at once, a flood would keep the calls that other threads
    // post to this one (close the listeners, say) waiting until it ends.
    connect(&m_impl->socket, &QUdpSocket::readyRead, this, &UdpListener::readyRead, Qt::QueuedConnection);
}

UdpListener::~UdpListener() = default;

velbrin::Result<> UdpListener::bind(quint16 port)
{
    if (!m_impl->socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
        return velbrin::Result<>::failure(m_impl->socket.errorString());
    m_impl->socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveQueueBytes);
    qCInfo(lcVelbrin) << "UDP port" << port << "receive queue" << receiveQueueSize() << "bytes";
    return velbrin::Result<>::success();
}

quint16 UdpListener::localPort() const
{
    return m_impl->socket.localPort();
}

int UdpListener::receiveQueueSize() const
{
    return m_impl->socket.socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
}

void UdpListener::read(qsizetype maxSize, int limit, const Sink &sink)
{
    QUdpSocket &socket = m_impl->socket;
    // Room for the largest UDP datagram, so that the size read is the size
    // sent: a datagram too long is reported as such, not silently cut.
    m_impl->buffer.resize(65536);
    for (; limit > 0 && socket.hasPendingDatagrams(); --limit) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 size = socket.readDatagram(m_impl->buffer.data(), m_impl->buffer.size(), &sender, &senderPort);
        if (size < 0)
            return;
        Received datagram;
        datagram.senderIPv4 = sender.toIPv4Address();
        datagram.senderPort = senderPort;
        datagram.payload = QByteArrayView(m_impl->buffer.constData(), qMin<qint64>(size, maxSize));
        datagram.length = size;
        datagram.tooLong = size > maxSize;
        sink(datagram);
    }
}

} // namespace platform
