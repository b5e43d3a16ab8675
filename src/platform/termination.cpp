#include "platform/termination.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <QMutex>
#include <QMutexLocker>
#include <windows.h>
#endif

namespace platform {

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte down the pipe, the signal's number.
void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}

// The hang-up of the terminal the program was started from ends it like
// SIGTERM, unless it was started to outlive the terminal (nohup): a hang-up
// ignored at start stays ignored.
bool catchesHangup()
{
    struct sigaction current
    {
    };
    return ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
}
} // namespace
#endif

#ifdef Q_OS_WIN
namespace {
// The console's events come on a thread of the system's; the watcher they go
// to may be going away on the main thread meanwhile.
QMutex watcherLock;
TerminationWatcher *watcher = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    {
        const QMutexLocker locker(&watcherLock);
        if (!watcher)
            return FALSE;
        QMetaObject::invokeMethod(watcher, "terminationRequested", Qt::QueuedConnection);
    }
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this returns. Hold it back
        // until the main thread has run the shutdown and ended the process
        // itself (the system waits some seconds at most).
        ::Sleep(INFINITE);
        break;
    default:
        break;
    }
    return TRUE;
}
} // namespace
#endif

TerminationWatcher::TerminationWatcher(Hangup hangup, QObject *parent) : QObject(parent), m_hangup(hangup)
{
#ifdef Q_OS_WIN
    // Ctrl+C or Ctrl+Break in the console, the console closed, the user
    // logging off or the system shutting down. The end of a desktop session
    // reaches a program with a window through Qt instead (commit data, then
    // quit).
    {
        const QMutexLocker locker(&watcherLock);
        watcher = this;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
#ifdef Q_OS_UNIX
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        const ssize_t got = ::read(signalPipe[0], bytes, sizeof bytes);
        bool reload = false;
        for (ssize_t i = 0; i < got; ++i) {
            if (bytes[i] != char(SIGHUP) || m_hangup != Hangup::Reloads) {
                emit terminationRequested();
                return;
            }
            reload = true;
        }
        if (reload)
            emit reloadRequested();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    m_catchesHangup = catchesHangup();
    if (m_catchesHangup)
        ::sigaction(SIGHUP, &action, nullptr);
#endif
}

TerminationWatcher::~TerminationWatcher()
{
#ifdef Q_OS_WIN
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    const QMutexLocker locker(&watcherLock);
    watcher = nullptr;
#endif
#ifdef Q_OS_UNIX
    if (m_notifier) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        if (m_catchesHangup)
            ::signal(SIGHUP, SIG_DFL);
    }
#endif
}

} // namespace platform
