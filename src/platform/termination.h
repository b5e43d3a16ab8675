// Turns the requests to end the program that arrive from outside the window
// (SIGTERM, SIGINT, and SIGHUP when its terminal goes; on Windows the
// console's Ctrl+C, Ctrl+Break and close, log-off and shut-down events) into
// a signal on the main thread, so the program can close its window and run
// its shutdown as on a user's close. For a service, SIGHUP can instead ask
// for the settings to be read again (systemctl reload), as Windows' service
// manager's "parameters changed" does (sc control Velbrin paramchange).
#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationWatcher final : public QObject
{
    Q_OBJECT

public:
    // What SIGHUP means (Unix only). Either way, a hang-up ignored at start
    // (nohup) stays ignored.
    enum class Hangup {
        Ends, // the terminal went: end as on SIGTERM
        Reloads, // reloadRequested()
    };

    explicit TerminationWatcher(Hangup hangup = Hangup::Ends, QObject *parent = nullptr);
    ~TerminationWatcher() override;

signals:
    void terminationRequested();
    // SIGHUP, with Hangup::Reloads; on Windows the service's "parameters
    // changed". A request to end that arrives with it wins.
    void reloadRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_catchesHangup = false; // not when started to outlive its terminal
    Hangup m_hangup = Hangup::Ends;
    bool m_console = false; // Windows: the console's handler is set
};

} // namespace platform
