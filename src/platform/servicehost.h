// The relay as a system service: run by Windows' service control manager
// (`velbrin --service`), and asked how it is doing (`velbrin --status
// --service`). On Linux the systemd unit runs `velbrin --headless`, so there
// is no --service run there.
//
// The service answers status requests at an endpoint of its own, apart from
// the one-copy guard's per-user one: on Windows a named pipe that the
// service's account, SYSTEM and Administrators own, and that interactive
// users may ask (read its answer after writing the one request line).
#pragma once

#include "platform/singleinstance.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalSocket;

namespace platform {

// How much a message of the service weighs, as the system's log shows it.
enum class MessageKind { Information, Warning, Error };

// What the program running as the service tells the service manager.
class ServiceControl
{
public:
    virtual ~ServiceControl() = default;

    // Where the service keeps its files (on Windows %ProgramData%\Velbrin),
    // made if missing, with the access the service's account needs; empty
    // when it cannot be made (then reportMessage() has said why).
    virtual QString workingDirectory() = 0;
    // The listeners are bound: the service is running and takes requests to
    // stop and to read its settings again. Until then it only starts.
    virtual void reportRunning() = 0;
    // A line the headless run would write to standard error, to the system's
    // log (Windows: the Event Log, source "Velbrin").
    virtual void reportMessage(MessageKind kind, const QString &text) = 0;
};

// Runs `body` as the service and returns its exit status. Stop, shut-down
// and "parameters changed" from the service manager reach the program as a
// TerminationWatcher's terminationRequested() and reloadRequested(). When the
// program was not started by the service manager (from a command prompt,
// say, or on a system with no such run), writes why on standard error and
// returns ExitNotService without calling `body`.
int runService(const std::function<int(ServiceControl &)> &body);
inline constexpr int ExitNotService = 2;

// The service's status endpoint; it answers "status" with the provider's
// text, as the one-copy guard does for `velbrin --status`.
class ServiceEndpoint final : public QObject
{
    Q_OBJECT

public:
    explicit ServiceEndpoint(QObject *parent = nullptr);
    ~ServiceEndpoint() override;

    // False, with errorString(), when the endpoint cannot be opened (another
    // service holds it, say); the service then runs without it.
    [[nodiscard]] bool listen();
    QString errorString() const { return m_errorString; }
    void setStatusProvider(SingleInstance::StatusProvider provider) { m_statusProvider = std::move(provider); }
    // No more requests; the ones under way are dropped. Once.
    void stop();

    // What takes the connections, on each system; it hands each to serve().
    class Listener
    {
    public:
        virtual ~Listener() = default;
    };

    // A connection the endpoint took: one request line, one answer, hung up.
    void serve(QLocalSocket *socket);

private:
    void answer(QLocalSocket *socket);

    std::unique_ptr<Listener> m_listener;
    int m_connections = 0;
    bool m_stopped = false;
    SingleInstance::StatusProvider m_statusProvider;
    QString m_errorString;
};

// A request to the service, as `velbrin --status --service` makes it; the
// outcomes read as for the one-copy guard (NoCopy: the service is not
// running, or not answering at its endpoint).
SingleInstance::Answer askService(QByteArrayView request);

} // namespace platform
