// The one-copy guard's place and listener on Windows: a named pipe that Qt
// makes open to the user alone (UserAccessOption), and a check of the user
// behind the process at the other end.
#include "platform/singleinstance_p.h"

#include "platform/diagnostics.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <windows.h>

#include <memory>
#include <vector>

namespace platform::detail {

namespace {

// The user a process runs as, as a security identifier; empty when it
// cannot be read.
std::vector<BYTE> processUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!read)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    const BYTE *bytes = static_cast<const BYTE *>(sid);
    return std::vector<BYTE>(bytes, bytes + length);
}

class WindowsListener final : public Listener
{
public:
    explicit WindowsListener(std::unique_ptr<QLocalServer> server) : m_server(std::move(server)) {}
    ~WindowsListener() override { m_server->close(); }

private:
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace

Rendezvous rendezvous()
{
    return {QStringLiteral("velbrin-%1").arg(qEnvironmentVariable("USERNAME")), {}};
}

QString obstacle(const QString &, Audience)
{
    // A pipe of another user's refuses the connection itself (access
    // denied), and nothing else can stand where a pipe is named.
    return {};
}

bool peerIsSameUser(qintptr descriptor)
{
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    // One of the two answers; the other fails on this end of the pipe.
    ULONG processId = 0;
    if (!::GetNamedPipeClientProcessId(pipe, &processId) || processId == ::GetCurrentProcessId()) {
        if (!::GetNamedPipeServerProcessId(pipe, &processId))
            return false;
    }
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    const std::vector<BYTE> peer = processUser(process);
    ::CloseHandle(process);
    const std::vector<BYTE> own = processUser(::GetCurrentProcess());
    return !own.empty() && peer == own;
}

bool peerMayAskService(qintptr)
{
    // The service's pipe, with the access list that says who may ask, is
    // not built yet (listen() below): nobody is answered.
    return false;
}

Listening listen(const QString &name, Audience audience, QObject *owner, std::function<void(QLocalSocket *)> accepted)
{
    Listening result;
    if (audience == Audience::ServiceAskers) {
        result.problem = QStringLiteral("the service's pipe %1 is not built into this program on Windows").arg(name);
        return result;
    }
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        result.addressInUse = server->serverError() == QAbstractSocket::AddressInUseError;
        result.problem = QStringLiteral("cannot listen at %1: %2").arg(name, server->errorString());
        return result;
    }
    QLocalServer *raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, owner, [raw, owner, accepted = std::move(accepted)] {
        while (QLocalSocket *socket = raw->nextPendingConnection()) {
            socket->setParent(owner);
            accepted(socket);
        }
    });
    result.listener = std::make_unique<WindowsListener>(std::move(server));
    return result;
}

} // namespace platform::detail
