// The one-copy guard's requests and answers, the same on every system.
#include "platform/singleinstance.h"

#include "platform/diagnostics.h"
#include "platform/singleinstance_p.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace platform {

namespace {

// A copy that turned a connection away is asked again this much later.
constexpr unsigned long RetryMilliseconds = 20;
// A status text is a few hundred bytes; anything far beyond is not an answer.
constexpr qint64 MaxAnswerBytes = 64 * 1024;

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{}

SingleInstance::~SingleInstance()
{
    stop();
}

velbrin::Result<QString> SingleInstance::socketPath()
{
    return detail::rendezvous();
}

SingleInstance::Answer SingleInstance::ask(QByteArrayView request)
{
    Answer result;
    const velbrin::Result<QString> place = socketPath();
    if (!place.ok()) {
        result.outcome = Answer::Outcome::Unreachable;
        result.problem = place.message();
        return result;
    }
    const QString &path = place.value();
    const QDeadlineTimer deadline(AskMilliseconds);
    const auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(remaining())) {
            switch (socket.error()) {
            case QLocalSocket::ServerNotFoundError:
            case QLocalSocket::ConnectionRefusedError:
            case QLocalSocket::SocketAccessError:
                result.problem = detail::obstacle(path);
                if (result.problem.isEmpty() && socket.error() == QLocalSocket::SocketAccessError)
                    result.problem = QStringLiteral("%1: %2").arg(path, socket.errorString());
                result.outcome = result.problem.isEmpty() ? Answer::Outcome::NoCopy : Answer::Outcome::Unreachable;
                return result;
            default:
                // A copy whose queue of connections is full, and that takes
                // none from it: stopped, or busy for the whole time.
                result.outcome = Answer::Outcome::Silent;
                return result;
            }
        }
        if (!detail::peerIsSameUser(socket.socketDescriptor())) {
            result.outcome = Answer::Outcome::OtherUser;
            result.problem = QStringLiteral("%1 is held by a program of another user").arg(path);
            return result;
        }
        socket.write(request.data(), request.size());
        socket.write("\n");
        socket.waitForBytesWritten(remaining());
        // The copy hangs up once it has answered. A socket it hung up on
        // at once is closed here, and not read (Qt warns of that).
        QByteArray text;
        const auto take = [&socket, &text] {
            if (socket.bytesAvailable() > 0)
                text += socket.read(MaxAnswerBytes - text.size());
        };
        while (socket.state() == QLocalSocket::ConnectedState && text.size() < MaxAnswerBytes
               && !deadline.hasExpired()) {
            socket.waitForReadyRead(remaining());
            take();
        }
        take();
        const bool hungUp = socket.state() != QLocalSocket::ConnectedState;
        if (!text.isEmpty() && (hungUp || text.size() >= MaxAnswerBytes)) {
            result.outcome = Answer::Outcome::Answered;
            result.text = text;
            return result;
        }
        // Hung up without a word: every connection it takes was in use. A
        // connection is held 2 s at most, so one comes free soon.
        if (!hungUp || deadline.hasExpired()) {
            result.outcome = Answer::Outcome::Silent;
            return result;
        }
        QThread::msleep(RetryMilliseconds);
    }
}

bool SingleInstance::claim()
{
    if (m_listener || m_stopped)
        return true;
    const velbrin::Result<QString> place = socketPath();
    if (!place.ok()) {
        reportProblem(place.message() + QStringLiteral("; a second copy started now would not be noticed"));
        return true;
    }
    const QString &path = place.value();
    // Two starts at once: the one that loses the race to listen asks again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (ask("raise").outcome) {
        case Answer::Outcome::Answered:
            qCInfo(lcVelbrin) << "another copy runs; asked it to come to the front";
            return false;
        case Answer::Outcome::Silent:
            // There, but not answering (stopped, say): still the one copy.
            qCInfo(lcVelbrin) << "another copy runs but did not answer";
            return false;
        case Answer::Outcome::OtherUser:
            reportProblem(QStringLiteral("%1 is held by a program of another user; it is not taken for a "
                                         "copy of velbrin, and a second copy started now would not be noticed")
                              .arg(path));
            return true;
        case Answer::Outcome::NoCopy:
        case Answer::Outcome::Unreachable:
            // Whatever stands there is cleared below, or reported.
            break;
        }
        auto listening = detail::listen(path, this, [this](QLocalSocket *socket) { serve(socket); });
        if (listening.ok()) {
            m_listener = std::move(listening).value();
            return true;
        }
        if (listening.kind() != velbrin::ErrorKind::InUse) {
            // Without the socket the program still runs; it only cannot be
            // found by a later start.
            reportProblem(listening.message() + QStringLiteral("; a second copy started now would not be noticed"));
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
