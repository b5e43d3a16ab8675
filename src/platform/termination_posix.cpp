// Requests to end the program on Unix: SIGTERM, SIGINT and SIGHUP, caught by
// a handler that writes the signal's number down a socket pair, read on the
// main thread.
#include "platform/termination.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte down the pipe, the signal's number.
// errno is put back as it was: the signal may land between a call the
// interrupted code made and its look at errno, and a full pipe (EAGAIN)
// would otherwise change what that code sees.
void onSignal(int number)
{
    const int savedErrno = errno;
    const char byte = char(number);
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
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

TerminationWatcher::TerminationWatcher(Hangup hangup, QObject *parent) : QObject(parent), m_hangup(hangup)
{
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
}

TerminationWatcher::~TerminationWatcher()
{
    if (m_notifier) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        if (m_catchesHangup)
            ::signal(SIGHUP, SIG_DFL);
    }
}

} // namespace platform
