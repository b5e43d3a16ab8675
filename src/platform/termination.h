// Turns the requests to end the program that arrive from outside the window
// (SIGTERM, SIGINT, and SIGHUP when its terminal goes; on Windows the
// console's Ctrl+C, Ctrl+Break and close, log-off and shut-down events) into
// a signal on the main thread, so the program can close its window and run
// its shutdown as on a user's close.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit TerminationWatcher(QObject *parent = nullptr);
    ~TerminationWatcher() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_catchesHangup = false; // not when started to outlive its terminal
};

} // namespace platform
