// The one-copy guard's requests and answers, the same on every system.
#include "platform/singleinstance.h"

#include "platform/diagnostics.h"
#include "platform/singleinstance_p.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTimer>

namespace platform {

namespace {

constexpr int ConnectMilliseconds = 1000;
constexpr int AnswerMilliseconds = 3000;
// A status text is a few hundred bytes; anything far beyond is not an answer.
constexpr qint64 MaxAnswerBytes = 64 * 1024;

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{}

SingleInstance::~SingleInstance()
{
    stop();
}

QString SingleInstance::socketPath(QString *problem)
{
    const detail::Rendezvous place = detail::rendezvous();
    if (problem)
        *problem = place.problem;
    return place.name;
}

SingleInstance::Answer SingleInstance::ask(QByteArrayView request)
{
    Answer result;
    const QString path = socketPath();
    if (path.isEmpty())
        return result;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(ConnectMilliseconds))
        return result;
    if (!detail::peerIsSameUser(socket.socketDescriptor())) {
        result.outcome = Answer::Outcome::OtherUser;
        return result;
    }
    result.outcome = Answer::Outcome::Answered;
    socket.write(request.data(), request.size());
    socket.write("\n");
    socket.waitForBytesWritten(ConnectMilliseconds);
    // The copy closes the connection once it has answered.
    const QDeadlineTimer deadline(AnswerMilliseconds);
    while (socket.state() == QLocalSocket::ConnectedState && result.text.size() < MaxAnswerBytes
           && !deadline.hasExpired()) {
        if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            result.text += socket.read(MaxAnswerBytes - result.text.size());
    }
    result.text += socket.read(MaxAnswerBytes - result.text.size());
    return result;
}

bool SingleInstance::claim()
{
    if (m_listener || m_stopped)
        return true;
    QString problem;
    const QString path = socketPath(&problem);
    if (path.isEmpty()) {
        reportProblem(problem + QStringLiteral("; a second copy started now would not be noticed"));
        return true;
    }
    // Two starts at once: the one that loses the race to listen asks again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (ask("raise").outcome) {
        case Answer::Outcome::Answered:
            qCInfo(lcVelbrin) << "another copy runs; asked it to come to the front";
            return false;
        case Answer::Outcome::OtherUser:
            reportProblem(QStringLiteral("%1 is held by a program of another user; it is not taken for a "
                                         "copy of velbrin, and a second copy started now would not be noticed")
                              .arg(path));
            return true;
        case Answer::Outcome::NoCopy:
            break;
        }
        detail::Listening listening = detail::listen(path, this, [this](QLocalSocket *socket) { serve(socket); });
        if (listening.listener) {
            m_listener = std::move(listening.listener);
            return true;
        }
        if (!listening.addressInUse) {
            // Without the socket the program still runs; it only cannot be
            // found by a later start.
            reportProblem(listening.problem + QStringLiteral("; a second copy started now would not be noticed"));
            return true;
        }
    }
    reportProblem(QStringLiteral("%1 is in use but nothing there answers; a second copy started now would not be "
                                 "noticed")
                      .arg(path));
    return true;
}

void SingleInstance::stop()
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

void SingleInstance::serve(QLocalSocket *socket)
{
    if (m_stopped || m_connections >= MaxConnections || !detail::peerIsSameUser(socket->socketDescriptor())) {
        if (!m_stopped && m_connections < MaxConnections)
            reportProblem(QStringLiteral("a program of another user knocked at the one-copy socket; refused"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // However slowly it talks or reads, a connection ends after this long.
    QTimer::singleShot(ConnectionMilliseconds, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // Never more than a request line is held for a connection.
    socket->setReadBufferSize(MaxRequestBytes);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
    if (socket->bytesAvailable() > 0)
        answer(socket);
}

void SingleInstance::answer(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= MaxRequestBytes) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray request = socket->readLine(MaxRequestBytes).trimmed();
    if (request == "raise") {
        socket->write("ok\n");
        if (!m_stopped)
            emit raiseRequested();
    } else if (request == "status") {
        socket->write(m_statusProvider ? m_statusProvider() : QByteArray());
    } else {
        socket->write("unknown request\n");
    }
    // Sends what was written, then closes.
    socket->disconnectFromServer();
}

} // namespace platform
