// The one-copy guard's requests and answers, the same on every system.
#include "platform/singleinstance.h"

#include "platform/diagnostics.h"
#include "platform/service.h"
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
// A copy that is ending answers "raise" so; a later start asks again this
// much later, until the place is free.
constexpr char EndingAnswer[] = "ending\n";
constexpr unsigned long EndingRetryMilliseconds = 50;

using Audience = SingleInstance::Audience;
using Answer = velbrin::Result<QByteArray>;

// What a request came to (SingleInstance::ask()), and whether what answered
// runs as another user (then Unusable): a later start reports that, rather
// than clear the place as it does other obstacles.
struct Asked
{
    Answer answer;
    bool otherUser = false;
};

Asked askAt(QByteArrayView request, Audience audience, const QString &path)
{
    using velbrin::ErrorKind;
    if (path.isEmpty())
        return {Answer::failure(ErrorKind::Unusable, {})};
    const QDeadlineTimer deadline(SingleInstance::AskMilliseconds);
    const auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
    for (;;) {
        QLocalSocket socket;
        const std::optional<velbrin::Result<>> own = audience == Audience::ServiceAskers
                                                         ? detail::connectToService(socket, path, remaining())
                                                         : std::nullopt;
        if (own && !own->ok())
            return {Answer::failure(own->kind(), own->message())};
        if (!own)
            socket.connectToServer(path);
        if (!own && !socket.waitForConnected(remaining())) {
            switch (socket.error()) {
            case QLocalSocket::ServerNotFoundError:
            case QLocalSocket::ConnectionRefusedError:
            case QLocalSocket::SocketAccessError: {
                QString problem = detail::obstacle(path, audience);
                if (problem.isEmpty() && socket.error() == QLocalSocket::SocketAccessError)
                    problem = QStringLiteral("%1: %2").arg(path, socket.errorString());
                if (problem.isEmpty())
                    return {Answer::failure(ErrorKind::NotFound, QStringLiteral("nothing listens at %1").arg(path))};
                return {Answer::failure(ErrorKind::Unusable, problem)};
            }
            default:
                // A copy whose queue of connections is full, and that takes
                // none from it: stopped, or busy for the whole time.
                return {Answer::failure(ErrorKind::NoAnswer, QStringLiteral("%1 takes no connection").arg(path))};
            }
        }
        // The service runs as a user of its own; its place is one only the
        // system makes, and it is asked nothing but its status.
        if (audience == Audience::SameUser && !detail::peerIsSameUser(socket.socketDescriptor())) {
            return {Answer::failure(ErrorKind::Unusable,
                                    QStringLiteral("%1 is held by a program of another user").arg(path)),
                    true};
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
            if (audience == Audience::ServiceAskers && text.startsWith(SingleInstance::RefusalPrefix)) {
                const QByteArray who = text.mid(qsizetype(sizeof SingleInstance::RefusalPrefix) - 1).trimmed();
                return {Answer::failure(ErrorKind::Refused, QString::fromUtf8(who))};
            }
            return {Answer::success(text)};
        }
        // Hung up without a word: every connection it takes was in use. A
        // connection is held 2 s at most, so one comes free soon.
        if (!hungUp || deadline.hasExpired())
            return {Answer::failure(ErrorKind::NoAnswer, QStringLiteral("%1 gave no answer").arg(path))};
        QThread::msleep(RetryMilliseconds);
    }
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{}

SingleInstance::SingleInstance(const QString &serviceAddress, QObject *parent)
    : QObject(parent), m_audience(Audience::ServiceAskers), m_serviceAddress(serviceAddress)
{}

SingleInstance::~SingleInstance()
{
    stop();
}

velbrin::Result<QString> SingleInstance::socketPath()
{
    return detail::rendezvous();
}

velbrin::Result<QString> SingleInstance::place() const
{
    if (m_audience == Audience::SameUser)
        return socketPath();
    if (m_serviceAddress.isEmpty())
        return velbrin::Result<QString>::failure(velbrin::ErrorKind::Unusable, QStringLiteral("no service address"));
    return velbrin::Result<QString>::success(m_serviceAddress);
}

velbrin::Result<QByteArray> SingleInstance::ask(QByteArrayView request)
{
    const velbrin::Result<QString> path = socketPath();
    if (!path.ok())
        return velbrin::Result<QByteArray>::failure(velbrin::ErrorKind::Unusable, path.message());
    return askAt(request, Audience::SameUser, path.value()).answer;
}

velbrin::Result<QByteArray> SingleInstance::askService(QByteArrayView request, const QString &address)
{
    return askAt(request, Audience::ServiceAskers, address).answer;
}

bool SingleInstance::claim()
{
    if (m_listener || m_stopped)
        return true;
    const velbrin::Result<QString> place = this->place();
    if (!place.ok()) {
        reportProblem(place.message() + QStringLiteral("; a second copy started now would not be noticed"));
        return true;
    }
    const QString &path = place.value();
    // Two starts at once: the one that loses the race to listen asks again.
    const QDeadlineTimer endingWait(EndingWaitMilliseconds);
    bool toldOfEnding = false;
    for (int attempt = 0; attempt < 3;) {
        const Asked asked = askAt("raise", m_audience, path);
        if (asked.answer.ok() && asked.answer.value() == EndingAnswer && !endingWait.hasExpired()) {
            if (!toldOfEnding)
                qCInfo(lcVelbrin) << "the copy that runs is ending; waiting for it to go";
            toldOfEnding = true;
            QThread::msleep(EndingRetryMilliseconds);
            continue;
        }
        if (asked.otherUser) {
            reportProblem(QStringLiteral("%1 is held by a program of another user; it is not taken for a "
                                         "copy of velbrin, and a second copy started now would not be noticed")
                              .arg(path));
            return true;
        }
        // Only a running service refuses.
        if (asked.answer.ok() || asked.answer.kind() == velbrin::ErrorKind::Refused) {
            qCInfo(lcVelbrin) << "another copy runs; asked it to come to the front";
            return false;
        }
        if (asked.answer.kind() == velbrin::ErrorKind::NoAnswer) {
            // There, but not answering (stopped, say): still the one copy.
            qCInfo(lcVelbrin) << "another copy runs but did not answer";
            return false;
        }
        // Nobody there, or something in the way: whatever stands there is
        // cleared below, or reported.
        velbrin::Result<std::unique_ptr<detail::Listener>> listening =
            detail::listen(path, m_audience, this, [this](QLocalSocket *socket) { serve(socket); });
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
        ++attempt;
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
    if (m_stopped || m_connections >= MaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const qintptr peer = socket->socketDescriptor();
    if (m_audience == Audience::SameUser && !detail::peerIsSameUser(peer)) {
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
    if (m_audience == Audience::ServiceAskers && !detail::peerMayAskService(peer)) {
        // Anyone may knock at the service's socket; who may not ask is told
        // so, and who may. Not reported: it is an ordinary question with an
        // ordinary answer, and a window that only looks whether the service
        // runs knocks too.
        socket->write(QByteArray(RefusalPrefix)
                      + QStringLiteral("only %1 may ask the service\n").arg(whoMayAskService()).toUtf8());
        socket->disconnectFromServer();
        return;
    }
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
        if (m_isEnding && m_isEnding()) {
            socket->write(EndingAnswer);
        } else {
            // The service has no window: it only says it is there.
            socket->write("ok\n");
            if (!m_stopped && m_audience == Audience::SameUser)
                emit raiseRequested();
        }
    } else if (request == "status") {
        socket->write(m_statusProvider ? m_statusProvider() : QByteArray());
    } else {
        socket->write("unknown request\n");
    }
    // Sends what was written, then closes.
    socket->disconnectFromServer();
}

} // namespace platform
