// The built program itself, on its real UDP ports: it relays a datagram to a
// serial device and the data log, and when it is told to end it shuts down
// properly, saving the port choices, and exits with status 0. Started under
// nohup, it outlives the terminal. Started minimised it waits; a second copy
// only wakes the first; without a window it relays all the same.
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
    void minimisedStartTouchesNothing();
    void secondCopyWakesTheFirstAndEnds();
    void headlessRelaysAndReportsOnStandardError();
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

namespace {

// Whether another program may bind the UDP port: false while ours holds it.
bool portIsFree(quint16 port)
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

bool endsCleanly(QProcess &program, int signal = SIGTERM)
{
    ::kill(pid_t(program.processId()), signal);
    return program.waitForFinished(15000) && program.exitStatus() == QProcess::NormalExit
        && program.exitCode() == 0;
}

} // namespace

// Started minimised and closed before the user restored it: no port was
// listened on, no file written, the settings left as they were.
void TestExecutable::minimisedStartTouchesNothing()
{
    QTemporaryDir dir;
    const QByteArray settings("3\r\n0\r\n0\r\n0\r\n5\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));

    for (const QString &option : {QStringLiteral("--minimized"), QStringLiteral("-iconic")}) {
        QProcess program;
        QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path(), {option}));
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        for (const quint16 port : {29001, 29104, 29103, 29105, 29099})
            QVERIFY2(portIsFree(port), qPrintable(QString::number(port)));
        QVERIFY(endsCleanly(program));
        QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));
    }
}

// A second start while a copy runs: it asks the first to come to the front
// and ends with status 0, without a port, a device or a file; the first
// copy's saved choices survive it.
void TestExecutable::secondCopyWakesTheFirstAndEnds()
{
    QTemporaryDir firstDir, secondDir;
    testsupport::Pty com3;
    QVERIFY(com3.linkAs(firstDir.path(), 3));
    QVERIFY(com3.linkAs(secondDir.path(), 3));
    const QByteArray settings("3\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(firstDir.filePath(QStringLiteral("velbrink7.dat")), settings));
    QVERIFY(testsupport::writeFile(secondDir.filePath(QStringLiteral("velbrink7.dat")), settings));

    qputenv("QT_LOGGING_RULES", "velbrin.info=true");
    QProcess first;
    QVERIFY(testsupport::startProgram(first, QStringLiteral(VELBRIN_EXECUTABLE), firstDir.path(), {},
                                      QProcess::MergedChannels));
    qunsetenv("QT_LOGGING_RULES");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(firstDir.filePath(QStringLiteral("datalog.txt"))), 15000);

    QProcess second;
    QVERIFY(testsupport::startProgram(second, QStringLiteral(VELBRIN_EXECUTABLE), secondDir.path()));
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFile::exists(secondDir.filePath(QStringLiteral("datalog.txt"))));
    QByteArray firstOutput;
    QTRY_VERIFY2((firstOutput += first.readAll()).contains("brought to the front"), firstOutput.constData());

    // The first copy still has its port, and its choices.
    QVERIFY(testsupport::sendDatagram(29001, "still first"));
    QCOMPARE(com3.readAtLeast(12), QByteArray("still first\r"));
    QVERIFY(endsCleanly(first));
    QCOMPARE(testsupport::readFile(firstDir.filePath(QStringLiteral("velbrink7.dat"))), settings);

    // A copy that ended without clearing its socket does not stop the next.
    QVERIFY(testsupport::writeFile(testsupport::runtimeDirectory() + QStringLiteral("/velbrin.socket"), "stale"));
    QProcess next;
    QVERIFY(testsupport::startProgram(next, QStringLiteral(VELBRIN_EXECUTABLE), secondDir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(secondDir.filePath(QStringLiteral("datalog.txt"))), 15000);
    QVERIFY(endsCleanly(next));
}

// Without a window: the same relay, its messages on standard error, one
// line each, and the choices saved when it is told to end.
void TestExecutable::headlessRelaysAndReportsOnStandardError()
{
    QTemporaryDir dir;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("COM2")), "not a device"));
    const QByteArray settings("1\r\n2\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path(),
                                      {QStringLiteral("--headless")}, QProcess::SeparateChannels));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))), 15000);
    QVERIFY(testsupport::sendDatagram(29001, "HELLO"));
    QVERIFY(testsupport::sendDatagram(29103, "LAP 12 01:02"));
    QCOMPARE(com1.readAtLeast(6), QByteArray("HELLO\r"));
    QTRY_VERIFY(testsupport::readFile(dir.filePath(QStringLiteral("datalog.txt"))).endsWith("\r\nLAP 12 01:02\r\n"));

    QVERIFY(endsCleanly(program));
    const QList<QByteArray> lines = program.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("channel 0: opening COM port 1"));
    QCOMPARE(lines.at(1), QByteArray("channel 1: COM port 2 unavailable!"));
    QVERIFY2(lines.at(2).startsWith("channel 2: Datalog file datalog.txt created at "), lines.at(2).constData());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    // COM2 failed, so it is saved as NONE, as the window would.
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))),
             QByteArray("1\r\n0\r\n0\r\n0\r\n0\r\n"));
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "test_executable.moc"
