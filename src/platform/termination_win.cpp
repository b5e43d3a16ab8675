// Requests to end the program on Windows: the console's Ctrl+C, Ctrl+Break
// and close, log-off and shut-down events, through a console control handler.
// Hangup does not apply; m_notifier stays unset.
#include "platform/termination.h"

#include <QMutex>
#include <QMutexLocker>

#include <windows.h>

namespace platform {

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

TerminationWatcher::TerminationWatcher(Hangup hangup, QObject *parent) : QObject(parent), m_hangup(hangup)
{
    // Ctrl+C or Ctrl+Break in the console, the console closed, the user
    // logging off or the system shutting down. The end of a desktop session
    // reaches a program with a window through Qt instead (commit data, then
    // quit).
    {
        const QMutexLocker locker(&watcherLock);
        watcher = this;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationWatcher::~TerminationWatcher()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    const QMutexLocker locker(&watcherLock);
    watcher = nullptr;
}

} // namespace platform
