// The built program and the signals that end it, where only a POSIX system
// has them: a signal while a dialog is up, and a hang-up ignored from the
// start. (Windows has no hang-up, and no signal that ends a program with a
// dialog up: a request to close goes to its windows, and the main window,
// held by the dialog, refuses it as it refuses a click on its close box.)
// The rest of the program's start and end, shared with Windows, is in
// test_executable.
#include "testsupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using testsupport::endFromOutside;
using testsupport::ownText;

namespace {

const QString SettingsName = QStringLiteral("velbrink7.dat");
const QString LogName = QStringLiteral("datalog.txt");

} // namespace

class TestExecutablePosix : public QObject
{
    Q_OBJECT

private slots:
    void endsCleanlyWhileADialogIsOpen();
    void hangupIgnoredAtStartStaysIgnored();
};

// Told to end while the start-up shows "COM port 3 unavailable!" (COM3 is a
// regular file): the dialog is answered, the shutdown runs, the program ends.
void TestExecutablePosix::endsCleanlyWhileADialogIsOpen()
{
    QTemporaryDir dir;
    const QByteArray unavailable("3");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("COM3")), "not a device"));
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")),
                                   unavailable + "\r\n0\r\n0\r\n0\r\n0\r\n"));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));

    // The listeners come just before the ports: once channel 0's port is
    // taken, the dialog is up or about to be, and the data log not yet made.
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::udpPortInUse(29001), 15000);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));

    endFromOutside(program);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The port that did not open went back to NONE, and is saved so; the
    // start-up finished first.
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))),
             QByteArray("0\r\n0\r\n0\r\n0\r\n0\r\n"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("COM3"))), QByteArray("not a device"));
}

// Started to outlive its terminal (nohup ignores SIGHUP for it): a hang-up
// changes nothing, and SIGTERM still ends it in order.
void TestExecutablePosix::hangupIgnoredAtStartStaysIgnored()
{
    QTemporaryDir dir;
    const QByteArray settings("0\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), settings));

    QProcess program;
    program.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    const QString log = dir.filePath(LogName);
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::readFile(log).isEmpty(), 15000);

    ::kill(pid_t(program.processId()), SIGHUP);
    const QByteArray text = ownText("after the hang-up");
    QVERIFY(testsupport::sendDatagram(29103, text));
    QTRY_VERIFY(testsupport::readFile(log).contains("\r\n" + text + "\r\n"));
    QCOMPARE(program.state(), QProcess::Running);

    QFile::remove(dir.filePath(SettingsName));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)), settings);
}

QTEST_GUILESS_MAIN(TestExecutablePosix)
#include "test_executable_posix.moc"
