// The one-copy guard's place and listener on Windows: a named pipe that Qt
// makes open to the user alone (UserAccessOption), and a check of the user
// behind the process at the other end.
//
// The service's pipe (\\.\pipe\velbrin-service) is made here with an
// explicit access list instead. The service's own account, SYSTEM and
// Administrators have full control; interactive users may read and write
// data, which a request and its answer take, but not make an instance of
// the pipe, so that none can pose as the service. Whoever the list turns
// away is refused by the system when opening the pipe: that is the
// service's refusal.
#include "platform/singleinstance_p.h"

#include "platform/diagnostics.h"
#include "platform/service.h"
#include "platform/systemerror_win.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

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

QString pipePath(const QString &name)
{
    return QStringLiteral("\\\\.\\pipe\\") + name;
}

constexpr DWORD PipeBufferBytes = 4096;
// What interactive users get on the service's pipe: read
// (FILE_GENERIC_READ) and write data (FILE_WRITE_DATA); not
// FILE_APPEND_DATA, which on a pipe is the right to make an instance of it.
constexpr DWORD AskerAccess = FILE_GENERIC_READ | FILE_WRITE_DATA;

// The running process's user as SDDL text ("S-1-5-19" for LocalService).
QString ownUserSid()
{
    const std::vector<BYTE> sid = processUser(::GetCurrentProcess());
    wchar_t *text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidW(PSID(const_cast<BYTE *>(sid.data())), &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// SYSTEM and Administrators full control, the account the service runs as
// too (it makes the pipe's further instances), interactive users what a
// request takes. Protected: nothing comes from above.
QString servicePipeAccess()
{
    QString sddl = QStringLiteral("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    const QString own = ownUserSid();
    if (!own.isEmpty())
        sddl += QStringLiteral("(A;;GA;;;%1)").arg(own);
    sddl += QStringLiteral("(A;;0x%1;;;IU)").arg(AskerAccess, 0, 16);
    return sddl;
}

// The service's pipe: one instance at a time waits for a client; once one
// connects it goes to the owner as a QLocalSocket (which reads and writes
// it with overlapped I/O, as QLocalServer's own do), and the next instance
// waits.
class ServicePipeListener final : public Listener
{
public:
    ServicePipeListener(const QString &name, QObject *owner, std::function<void(QLocalSocket *)> accepted,
                        PSECURITY_DESCRIPTOR descriptor)
        : m_path(pipePath(name).toStdWString()), m_name(name), m_owner(owner), m_accepted(std::move(accepted)),
          m_descriptor(descriptor)
    {
        m_overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_notifier = new QWinEventNotifier(m_overlapped.hEvent, owner);
        QObject::connect(m_notifier, &QWinEventNotifier::activated, owner, [this] { onConnected(); });
    }

    ~ServicePipeListener() override
    {
        delete m_notifier;
        if (m_pipe != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(m_pipe, &m_overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(m_pipe, &m_overlapped, &ignored, TRUE);
            ::CloseHandle(m_pipe);
        }
        ::CloseHandle(m_overlapped.hEvent);
        ::LocalFree(m_descriptor);
    }

    // Makes an instance and waits on it; the first one must be the first
    // of its name, so that a pipe someone made before is never taken for
    // the service's own. False when none can be made, with the error.
    bool waitForClient(bool first, DWORD *error)
    {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, m_descriptor, FALSE};
        m_pipe = ::CreateNamedPipeW(m_path.c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED
                                        | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                    PIPE_UNLIMITED_INSTANCES, PipeBufferBytes, PipeBufferBytes, 0, &attributes);
        if (m_pipe == INVALID_HANDLE_VALUE) {
            *error = ::GetLastError();
            return false;
        }
        ::ResetEvent(m_overlapped.hEvent);
        if (::ConnectNamedPipe(m_pipe, &m_overlapped)) {
            ::SetEvent(m_overlapped.hEvent);
            return true;
        }
        switch (*error = ::GetLastError()) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED: // connected between the two calls
            ::SetEvent(m_overlapped.hEvent);
            return true;
        default:
            ::CloseHandle(m_pipe);
            m_pipe = INVALID_HANDLE_VALUE;
            return false;
        }
    }

private:
    void onConnected()
    {
        DWORD ignored = 0;
        const HANDLE pipe = m_pipe;
        m_pipe = INVALID_HANDLE_VALUE;
        if (::GetOverlappedResult(pipe, &m_overlapped, &ignored, FALSE) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            auto *socket = new QLocalSocket(m_owner);
            socket->setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
            m_accepted(socket);
        } else {
            ::CloseHandle(pipe);
        }
        DWORD error = 0;
        if (!waitForClient(false, &error)) {
            // The relay goes on; only --status --service cannot ask it.
            reportProblem(QStringLiteral("cannot wait at the pipe %1 any more: %2; velbrin --status --service cannot "
                                         "ask this run")
                              .arg(m_name, systemErrorText(error)));
        }
    }

    const std::wstring m_path;
    const QString m_name;
    QObject *m_owner;
    std::function<void(QLocalSocket *)> m_accepted;
    PSECURITY_DESCRIPTOR m_descriptor;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED m_overlapped{};
    QWinEventNotifier *m_notifier = nullptr;
};

using Listening = velbrin::Result<std::unique_ptr<Listener>>;

Listening listenAsService(const QString &name, QObject *owner, std::function<void(QLocalSocket *)> accepted)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(servicePipeAccess().toStdWString().c_str(),
                                                                SDDL_REVISION_1, &descriptor, nullptr)) {
        return Listening::failure(QStringLiteral("cannot make the access list of the pipe %1: %2")
                                      .arg(name, systemErrorText(::GetLastError())));
    }
    auto listener = std::make_unique<ServicePipeListener>(name, owner, std::move(accepted), descriptor);
    DWORD error = 0;
    if (!listener->waitForClient(true, &error)) {
        // With FILE_FLAG_FIRST_PIPE_INSTANCE, a pipe of that name is there.
        const bool inUse = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
        return Listening::failure(inUse ? velbrin::ErrorKind::InUse : velbrin::ErrorKind::Failed,
                                  QStringLiteral("cannot make the pipe %1: %2").arg(name, systemErrorText(error)));
    }
    return Listening::success(std::move(listener));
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

velbrin::Result<QString> rendezvous()
{
    return velbrin::Result<QString>::success(QStringLiteral("velbrin-%1").arg(qEnvironmentVariable("USERNAME")));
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
    // The pipe's access list let in only those who may ask.
    return true;
}

std::optional<velbrin::Result<>> connectToService(QLocalSocket &socket, const QString &name, int milliseconds)
{
    using velbrin::ErrorKind;
    using Connecting = velbrin::Result<>;
    const std::wstring path = pipePath(name).toStdWString();
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        // Read and write data, what the pipe gives interactive users; asking
        // for more (GENERIC_WRITE, as QLocalSocket does) would be refused.
        const HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            socket.setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
            return Connecting::success();
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_PIPE_BUSY && !deadline.hasExpired()) {
            // Every instance is taken: wait for one to come free.
            ::WaitNamedPipeW(path.c_str(), DWORD(qMax<qint64>(1, deadline.remainingTime())));
            continue;
        }
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return Connecting::failure(ErrorKind::NotFound, QStringLiteral("no pipe %1").arg(name));
        case ERROR_PIPE_BUSY:
            return Connecting::failure(ErrorKind::NoAnswer, QStringLiteral("the pipe %1 is busy").arg(name));
        case ERROR_ACCESS_DENIED:
            return Connecting::failure(ErrorKind::Refused,
                                       QStringLiteral("only %1 may ask the service").arg(whoMayAskService()));
        default:
            return Connecting::failure(ErrorKind::Unusable,
                                       QStringLiteral("the pipe %1: %2").arg(name, systemErrorText(error)));
        }
    }
}

Listening listen(const QString &name, Audience audience, QObject *owner, std::function<void(QLocalSocket *)> accepted)
{
    if (audience == Audience::ServiceAskers)
        return listenAsService(name, owner, std::move(accepted));
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        const bool inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        return Listening::failure(inUse ? velbrin::ErrorKind::InUse : velbrin::ErrorKind::Failed,
                                  QStringLiteral("cannot listen at %1: %2").arg(name, server->errorString()));
    }
    QLocalServer *raw = server.get();
    QObject::connect(raw, &QLocalServer::newConnection, owner, [raw, owner, accepted = std::move(accepted)] {
        while (QLocalSocket *socket = raw->nextPendingConnection()) {
            socket->setParent(owner);
            accepted(socket);
        }
    });
    return Listening::success(std::make_unique<WindowsListener>(std::move(server)));
}

} // namespace platform::detail
