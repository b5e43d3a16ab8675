// One copy of the program per user. A second copy cannot receive anything
// (the first holds the five UDP ports), and closing it last would overwrite
// the first copy's saved choices; so a second start only asks the first
// copy to come to the front, and ends.
//
// The copies meet at a local socket: on Linux in the user's runtime folder
// ($XDG_RUNTIME_DIR), or without one in a folder of the user's own in the
// temporary folder (made with mode 0700 and checked, as ssh-agent does); on
// Windows at a named pipe only the user may open. Each side checks that the
// other runs as the same user. A request is one line: "raise" (come to the
// front) or "status" (answered with the status text). The socket answers a
// few connections at a time, each for a short while and a short line only,
// so a flood of them neither blocks the program nor ends the guard.
//
// The relay run as a service (`velbrin --service`) answers the same way at
// a place of its own (platform/service.h), and there it answers other
// users: those who may ask the service get the status, anyone else a
// refusal line (RefusalPrefix and why), and a raise request is only
// acknowledged, since a service has no window.
#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalSocket;

namespace platform {

namespace detail {
class Listener;
}

class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    // The text a "status" request is answered with.
    using StatusProvider = std::function<QByteArray()>;

    // Whom the socket answers.
    enum class Audience {
        SameUser, // the copies of one user: the one-copy guard
        ServiceAskers, // the service's: root and group adm on Linux (see platform/service.h)
    };

    // The one-copy guard, at this user's place.
    explicit SingleInstance(QObject *parent = nullptr);
    // The service's socket, at address.
    explicit SingleInstance(const QString &serviceAddress, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the only copy: it then answers later starts. False
    // when another copy of this user's runs; it has been asked to come to
    // the front. Where the guard cannot be set up (what lies at the socket's
    // place cannot be cleared, the folder belongs to someone else), that is
    // reported on the diagnostics category and this copy runs unguarded.
    [[nodiscard]] bool claim();

    void setStatusProvider(StatusProvider provider) { m_statusProvider = std::move(provider); }
    // Whether this copy is ending: then a later start is told so instead of
    // bringing the window back, and waits until this copy has gone (its
    // ports closed, its choices saved) to take its place, rather than end
    // at once and leave no copy running. The guard itself stays until stop().
    void setEndingCheck(std::function<bool()> isEnding) { m_isEnding = std::move(isEnding); }

    // The end of a shutdown, once the relay has stopped: stops listening,
    // clears the socket and drops the requests under way, so that nothing
    // that arrives from now on can hold the program up, and a later start
    // finds the place free. Once only.
    void stop();
    bool isStopped() const { return m_stopped; }

    // Where the copies meet: a socket path, or on Windows a pipe name; or,
    // Unusable, why there is no safe place.
    static velbrin::Result<QString> socketPath();

    // A request to the running copy, as `velbrin --status` makes it: the
    // copy's answer as sent (it hung up after it), or why there is none:
    //   NotFound  nothing listens where the copies meet;
    //   NoAnswer  a copy is there but gave no answer within AskMilliseconds:
    //             it is stopped, too busy to read, or every connection it
    //             takes is in use;
    //   Unusable  where the copies meet cannot be used (the folder or the
    //             socket there belongs to another user, or something else
    //             stands in the way: whether a copy runs cannot be told), or
    //             what answers there runs as another user and was not asked;
    //             the message says what is in the way;
    //   Refused   (the service only) this user may not ask it; the message
    //             says who may.
    static velbrin::Result<QByteArray> ask(QByteArrayView request);
    // The same request to the service at address, as `velbrin --status
    // --service` makes it. Whoever runs there is asked: the place is one
    // only the system makes (or the one the user named).
    static velbrin::Result<QByteArray> askService(QByteArrayView request, const QString &address);

    // How the service's answer to someone it does not answer begins; the
    // rest of the line says who may ask.
    static constexpr char RefusalPrefix[] = "refused: ";

    // Limits on what the socket takes in.
    static constexpr int MaxConnections = 8;
    static constexpr qint64 MaxRequestBytes = 64;
    static constexpr int ConnectionMilliseconds = 2000;
    // How long ask() waits for an answer in all, trying again meanwhile when
    // the copy turns the connection away for want of a free one.
    static constexpr int AskMilliseconds = 2000;
    // How long a later start waits at most for an ending copy to go: its
    // texts drain to the serial devices for up to 2 s.
    static constexpr int EndingWaitMilliseconds = 10000;

signals:
    // A later start asked this copy to come to the front.
    void raiseRequested();

private:
    velbrin::Result<QString> place() const;
    void serve(QLocalSocket *socket);
    void answer(QLocalSocket *socket);

    const Audience m_audience = Audience::SameUser;
    const QString m_serviceAddress;
    std::unique_ptr<detail::Listener> m_listener;
    StatusProvider m_statusProvider;
    std::function<bool()> m_isEnding;
    int m_connections = 0;
    bool m_stopped = false;
};

} // namespace platform
