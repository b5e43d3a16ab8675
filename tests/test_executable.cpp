// The built program itself, on its real UDP ports: it relays a datagram to a
// serial device and the data log, and when it is told to end it shuts down
// properly, saving the port choices, and exits with status 0.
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
};

void TestExecutable::relaysAndEndsCleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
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

QTEST_GUILESS_MAIN(TestExecutable)
#include "test_executable.moc"
