// The built program itself, on its real UDP ports: it relays a datagram to a
// serial device and the data log, and when it is told to end it shuts down
// properly, saving the port choices, and exits with status 0. Started under
// nohup, it outlives the terminal.
#include "testsupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

class TestExecutable : public QObject
{
    Q_OBJECT

private slots:
    void relaysAndEndsCleanly_data();
    void relaysAndEndsCleanly();
    void endsCleanlyWhileADialogIsOpen();
    void hangupLeftIgnoredUnderNohup();
};

namespace {

// The signals that the kernel holds as caught or ignored for a process, as
// the bit masks /proc/PID/status shows (bit N-1 for signal N).
struct SignalMasks
{
    quint64 caught = 0;
    quint64 ignored = 0;
};

SignalMasks signalMasks(qint64 pid)
{
    SignalMasks masks;
    const QByteArray status = testsupport::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("SigCgt:"))
            masks.caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
        else if (line.startsWith("SigIgn:"))
            masks.ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return masks;
}

constexpr quint64 bit(int signal)
{
    return quint64(1) << (signal - 1);
}

} // namespace

void TestExecutable::relaysAndEndsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestExecutable::relaysAndEndsCleanly()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    const QByteArray settings("1\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));

    QProcess program;
    // Whatever this test inherited, the program starts as from a desktop.
    program.setChildProcessModifier([signal] { ::signal(signal, SIG_DFL); });
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));

    // The data log appears at the end of the start-up, after the listeners.
    const QString log = dir.filePath(QStringLiteral("datalog.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log) && !testsupport::readFile(log).isEmpty(), 15000);

    QVERIFY(testsupport::sendDatagram(29001, "HELLO"));
    QVERIFY(testsupport::sendDatagram(29103, "LAP 12 01:02"));
    QCOMPARE(com1.readAtLeast(6), QByteArray("HELLO\r"));
    QTRY_VERIFY(testsupport::readFile(log).endsWith("\r\nLAP 12 01:02\r\n"));

    QFile::remove(dir.filePath(QStringLiteral("velbrink7.dat")));
    ::kill(pid_t(program.processId()), signal);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
}

// Told to end while the start-up shows "COM port 3 unavailable!" (COM3 is a
// regular file): the dialog is answered, the shutdown runs, the program ends.
void TestExecutable::endsCleanlyWhileADialogIsOpen()
{
    QTemporaryDir dir;
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("COM3")), "not a device"));
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), "3\r\n0\r\n0\r\n0\r\n0\r\n"));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));

    // The listeners come just before the ports: once channel 0's port is
    // taken, the dialog is up or about to be, and the data log not yet made.
    QTRY_VERIFY_WITH_TIMEOUT(!QUdpSocket().bind(QHostAddress::AnyIPv4, 29001, QAbstractSocket::DontShareAddress), 15000);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The port that failed is saved as NONE; the start-up finished first.
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), QByteArray("0\r\n0\r\n0\r\n0\r\n0\r\n"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("COM3"))), QByteArray("not a device"));
}

// nohup starts a program with SIGHUP ignored, so that it lives on when its
// terminal goes away; the program keeps it so, and still ends on SIGTERM.
void TestExecutable::hangupLeftIgnoredUnderNohup()
{
    QTemporaryDir dir;
    QProcess program;
    program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    const QString log = dir.filePath(QStringLiteral("datalog.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::readFile(log).isEmpty(), 15000);

    const SignalMasks masks = signalMasks(program.processId());
    QVERIFY(masks.caught & bit(SIGTERM)); // the program's handlers are in place
    QVERIFY(masks.ignored & bit(SIGHUP));
    QVERIFY(!(masks.caught & bit(SIGHUP)));

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("velbrink7.dat"))));
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "test_executable.moc"
