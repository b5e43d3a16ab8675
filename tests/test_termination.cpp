// Tests for the requests to end the program that arrive as signals, where
// they meet the code they interrupt.
#include "platform/termination.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <csignal>

class TestTermination : public QObject
{
    Q_OBJECT

private slots:
    void handlerLeavesErrnoAlone();
};

// A signal can land between a call of the interrupted code and its look at
// errno. The handler writes a byte down a pipe; once nobody has read the
// pipe for a while it is full, and that write fails (EAGAIN): the code that
// was interrupted must still see its own errno.
void TestTermination::handlerLeavesErrnoAlone()
{
    const platform::TerminationWatcher watcher;
    QSignalSpy ended(&watcher, &platform::TerminationWatcher::terminationRequested);
    // Far more than a local socket's buffer holds in one-byte writes.
    constexpr int Signals = 20000;
    for (int i = 0; i < Signals; ++i) {
        errno = EDOM;
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY2(errno == EDOM, qPrintable(QStringLiteral("signal %1: errno %2").arg(i).arg(errno)));
    }
    // The requests still arrive.
    QVERIFY(ended.wait(5000));
}

QTEST_GUILESS_MAIN(TestTermination)
#include "test_termination.moc"
