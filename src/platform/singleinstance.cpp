#include "platform/singleinstance.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace platform {

namespace {
constexpr char RaiseRequest[] = "raise\n";
constexpr int ConnectMilliseconds = 1000;
} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("velbrin.socket"));
#ifdef Q_OS_UNIX
    return QDir(QDir::tempPath()).filePath(QStringLiteral("velbrin-%1.socket").arg(::getuid()));
#else
    return QStringLiteral("velbrin-%1").arg(qEnvironmentVariable("USERNAME"));
#endif
}

bool SingleInstance::claim()
{
    const QString path = socketPath();
    {
        QLocalSocket first;
        first.connectToServer(path);
        if (first.waitForConnected(ConnectMilliseconds)) {
            first.write(RaiseRequest);
            first.waitForBytesWritten(ConnectMilliseconds);
            first.disconnectFromServer();
            qCInfo(lcVelbrin) << "another copy runs; asked it to come to the front";
            return false;
        }
    }
    // Nobody answers: whatever is left there belongs to a copy that ended
    // without clearing it.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        // Without the socket the program still runs; it only cannot be found
        // by a later start.
        qCInfo(lcVelbrin) << "cannot listen on" << path << ":" << m_server->errorString();
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains('\n'))
                    emit raiseRequested();
            });
        }
    });
    return true;
}

} // namespace platform
