// Requests to end the program on Windows: the console's Ctrl+C, Ctrl+Break
// and close, log-off and shut-down events, through a console control handler;
// for a service, the service manager's stop, shut-down and "parameters
// changed" controls (servicehost_win.cpp). Hangup does not apply; m_notifier
// stays unset.
#include "platform/termination.h"
#include "platform/termination_p.h"

#include <QMutex>
#include <QMutexLocker>

#include <windows.h>

namespace platform {

namespace {
// The console's events come on a thread of the system's; the watcher they go
// to may be going away on the main thread meanwhile.
QMutex watcherLock;
TerminationWatcher *watcher = nullptr;
bool asService = false;
// What the service manager asked for before a watcher was there to take it.
bool pendingTermination = false;
bool pendingReload = false;

void deliver(const QMutexLocker<QMutex> &, const char *signal)
{
    QMetaObject::invokeMethod(watcher, signal, Qt::QueuedConnection);
}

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

TerminationWatcher::TerminationWatcher(Hangup hangup, QObject *parent) : QObject(parent), m_hangup(hangup)
{
    // Ctrl+C or Ctrl+Break in the console, the console closed, the user
    // logging off or the system shutting down. The end of a desktop session
    // reaches a program with a window through Qt instead (commit data, then
    // quit).
    const QMutexLocker locker(&watcherLock);
    watcher = this;
    if (pendingTermination)
        deliver(locker, "terminationRequested");
    else if (pendingReload)
        deliver(locker, "reloadRequested");
    pendingTermination = pendingReload = false;
    m_console = !asService;
    if (m_console)
        ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationWatcher::~TerminationWatcher()
{
    if (m_console)
        ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    const QMutexLocker locker(&watcherLock);
    watcher = nullptr;
}

namespace detail {

void runningAsService()
{
    const QMutexLocker locker(&watcherLock);
    asService = true;
}

void requestTermination()
{
    const QMutexLocker locker(&watcherLock);
    if (watcher)
        deliver(locker, "terminationRequested");
    else
        pendingTermination = true;
}

void requestReload()
{
    const QMutexLocker locker(&watcherLock);
    if (watcher)
        deliver(locker, "reloadRequested");
    else
        pendingReload = true;
}

} // namespace detail

} // namespace platform
