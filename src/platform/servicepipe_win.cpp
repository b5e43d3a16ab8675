// The service's status endpoint on Windows: the named pipe
// \\.\pipe\velbrin-service, made with an explicit access list. The service's
// own account, SYSTEM and Administrators have full control; interactive
// users may read and write data, which a request and its answer take, but
// not make an instance of the pipe, so that none can pose as the service.
#include "platform/servicehost.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QWinEventNotifier>

#include <windows.h>

#include <sddl.h>

#include <vector>

namespace platform {

namespace {

constexpr wchar_t PipeName[] = L"\\\\.\\pipe\\velbrin-service";
constexpr qint64 MaxAnswerBytes = 64 * 1024;
constexpr DWORD PipeBufferBytes = 4096;
// What interactive users get: read (FILE_GENERIC_READ) and write data
// (FILE_WRITE_DATA); not FILE_APPEND_DATA, which on a pipe is the right to
// make an instance of it.
constexpr DWORD AskerAccess = FILE_GENERIC_READ | FILE_WRITE_DATA;

// The running process's user as SDDL text ("S-1-5-19" for LocalService).
QString ownUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    QString sid;
    wchar_t *text = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

// SYSTEM and Administrators full control, the account the service runs as
// too (it makes the pipe's further instances), interactive users what a
// request takes. Protected: nothing comes from above.
QString pipeAccess()
{
    QString sddl = QStringLiteral("D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    const QString own = ownUserSid();
    if (!own.isEmpty())
        sddl += QStringLiteral("(A;;GA;;;%1)").arg(own);
    sddl += QStringLiteral("(A;;0x%1;;;IU)").arg(AskerAccess, 0, 16);
    return sddl;
}

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

// One instance of the pipe at a time waits for a client; once one connects
// it goes to the endpoint as a QLocalSocket (which reads and writes it with
// overlapped I/O, as QLocalServer's own do), and the next instance waits.
class PipeListener final : public ServiceEndpoint::Listener
{
public:
    PipeListener(ServiceEndpoint *endpoint, PSECURITY_DESCRIPTOR descriptor)
        : m_endpoint(endpoint), m_descriptor(descriptor)
    {
        m_overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_notifier = new QWinEventNotifier(m_overlapped.hEvent, endpoint);
        QObject::connect(m_notifier, &QWinEventNotifier::activated, endpoint, [this] { onConnected(); });
    }

    ~PipeListener() override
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
    // the service's own. False, with the reason, when none can be made.
    bool waitForClient(bool first, QString *problem)
    {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, m_descriptor, FALSE};
        m_pipe = ::CreateNamedPipeW(PipeName,
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED
                                        | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                    PIPE_UNLIMITED_INSTANCES, PipeBufferBytes, PipeBufferBytes, 0, &attributes);
        if (m_pipe == INVALID_HANDLE_VALUE) {
            if (problem)
                *problem = QStringLiteral("cannot make the pipe velbrin-service: %1").arg(systemMessage(::GetLastError()));
            return false;
        }
        ::ResetEvent(m_overlapped.hEvent);
        if (::ConnectNamedPipe(m_pipe, &m_overlapped)) {
            ::SetEvent(m_overlapped.hEvent);
            return true;
        }
        switch (::GetLastError()) {
        case ERROR_IO_PENDING:
            return true;
        case ERROR_PIPE_CONNECTED: // connected between the two calls
            ::SetEvent(m_overlapped.hEvent);
            return true;
        default:
            if (problem)
                *problem = QStringLiteral("cannot wait at the pipe velbrin-service: %1").arg(systemMessage(::GetLastError()));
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
        if (::GetOverlappedResult(pipe, &m_overlapped, &ignored, FALSE)
            || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            auto *socket = new QLocalSocket(m_endpoint);
            socket->setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
            m_endpoint->serve(socket);
        } else {
            ::CloseHandle(pipe);
        }
        // Without a next instance the endpoint is gone until the next start;
        // the relay goes on regardless.
        waitForClient(false, nullptr);
    }

    ServiceEndpoint *m_endpoint;
    PSECURITY_DESCRIPTOR m_descriptor;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED m_overlapped{};
    QWinEventNotifier *m_notifier = nullptr;
};

} // namespace

bool ServiceEndpoint::listen()
{
    if (m_listener || m_stopped)
        return m_listener != nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(pipeAccess().toStdWString().c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        m_errorString = QStringLiteral("cannot make the pipe's access list: %1").arg(systemMessage(::GetLastError()));
        return false;
    }
    auto listener = std::make_unique<PipeListener>(this, descriptor);
    if (!listener->waitForClient(true, &m_errorString))
        return false;
    m_listener = std::move(listener);
    return true;
}

SingleInstance::Answer askService(QByteArrayView request)
{
    using Answer = SingleInstance::Answer;
    Answer result;
    const QDeadlineTimer deadline(SingleInstance::AskMilliseconds);
    for (;;) {
        // Read and write data, what the pipe gives interactive users; asking
        // for more (GENERIC_WRITE, as QLocalSocket does) would be refused.
        const HANDLE pipe = ::CreateFileW(PipeName, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                          nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_PIPE_BUSY && !deadline.hasExpired()) {
                // Every instance is taken: wait for one to come free.
                ::WaitNamedPipeW(PipeName, DWORD(qMax<qint64>(1, deadline.remainingTime())));
                continue;
            }
            switch (error) {
            case ERROR_FILE_NOT_FOUND:
                result.outcome = Answer::Outcome::NoCopy;
                break;
            case ERROR_PIPE_BUSY:
                result.outcome = Answer::Outcome::Silent;
                break;
            case ERROR_ACCESS_DENIED:
                result.outcome = Answer::Outcome::Unreachable;
                result.problem = QStringLiteral("the service's pipe refused this user (only Administrators and the "
                                                "users logged in at this computer may ask it)");
                break;
            default:
                result.outcome = Answer::Outcome::Unreachable;
                result.problem = QStringLiteral("the service's pipe: %1").arg(systemMessage(error));
                break;
            }
            return result;
        }
        const auto remaining = [&deadline] { return int(qMax<qint64>(1, deadline.remainingTime())); };
        QLocalSocket socket;
        socket.setSocketDescriptor(qintptr(pipe), QLocalSocket::ConnectedState, QIODevice::ReadWrite);
        socket.write(request.data(), request.size());
        socket.write("\n");
        socket.waitForBytesWritten(remaining());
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
        // Hung up without a word: every connection it takes was in use.
        if (!hungUp || deadline.hasExpired()) {
            result.outcome = Answer::Outcome::Silent;
            return result;
        }
        QThread::msleep(20);
    }
}

} // namespace platform
