// The service's status endpoint: what it does with a connection, the same on
// every system (the connections come from servicepipe_win.cpp).
#include "platform/servicehost.h"

#include <QLocalSocket>
#include <QTimer>

namespace platform {

ServiceEndpoint::ServiceEndpoint(QObject *parent) : QObject(parent)
{}

ServiceEndpoint::~ServiceEndpoint()
{
    stop();
}

void ServiceEndpoint::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_listener.reset();
    const QList<QLocalSocket *> open = findChildren<QLocalSocket *>(Qt::FindDirectChildrenOnly);
    for (QLocalSocket *socket : open) {
        socket->abort();
        delete socket;
    }
}

void ServiceEndpoint::serve(QLocalSocket *socket)
{
    socket->setParent(this);
    if (m_stopped || m_connections >= SingleInstance::MaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // However slowly it talks or reads, a connection ends after this long,
    // so that a few idle ones cannot keep the operator's request out.
    QTimer::singleShot(SingleInstance::ConnectionMilliseconds, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->setReadBufferSize(SingleInstance::MaxRequestBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
    if (socket->bytesAvailable() > 0)
        answer(socket);
}

void ServiceEndpoint::answer(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= SingleInstance::MaxRequestBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray request = socket->readLine(SingleInstance::MaxRequestBytes).trimmed();
    // Only the status: the service has no window to raise, and whoever may
    // read its answer may not steer it.
    if (request == "status" && m_statusProvider)
        socket->write(m_statusProvider());
    else
        socket->write("unknown request\n");
    socket->disconnectFromServer();
}

} // namespace platform
