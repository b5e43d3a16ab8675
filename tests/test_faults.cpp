// The program under faults from outside, with real parts: a UDP port that
// another program holds, a data log that is removed while the program runs,
// and the built program told to end in the middle of a burst. The faults
// only Linux can stage are in test_faults_posix.cpp.
#include "app/monitorwindow.h"
#include "readings.h"
#include "relay/relaycore.h"
#include "test_faults.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "widgets/channellist.h"
#include "widgets/radiogroup.h"
#include "widgets/statusstrip.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using Fixture = testsupport::WindowFixture;
using testsupport::DialogAnswerer;
using testsupport::ownText;
using testsupport::sendUntilRelayed;

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void udpPortTakenAtStartup();
    void datalogRemovedWhileRunning_data();
    void datalogRemovedWhileRunning();
    void terminatedDuringBurst();
};

void TestFaults::initTestCase()
{
}

// Another program holds channel 2's port: no message, channel 2 silent for
// the run, everything else as on any start.
void TestFaults::udpPortTakenAtStartup()
{
    Fixture f;
    testsupport::Pty com4;
    QVERIFY(com4.linkAs(f.workDir, 4));
    QVERIFY(testsupport::writeFile(f.path(SettingsName), "0\r\n0\r\n0\r\n4\r\n0\r\n"));
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::AnyIPv4, f.options.udpPorts[2], QAbstractSocket::DontShareAddress));
    DialogAnswerer answerer;
    f.start();

    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(!testsupport::isListening(f.form->session().core().reading(2)));
    QTRY_COMPARE(f.lines(2).size(), 1);
    QVERIFY2(f.lines(2).at(0).startsWith(CreatedLine), qPrintable(f.lines(2).at(0)));
    QTRY_COMPARE(f.lines(3), QStringList{QStringLiteral("opening COM port 4")});

    // What is sent to channel 2's port reaches the other program.
    QVERIFY(f.send(2, "for the other program"));
    QVERIFY(other.waitForReadyRead(5000));
    QCOMPARE(other.receiveDatagram().data(), QByteArray("for the other program"));

    for (const int c : {0, 1, 3, 4}) {
        const QByteArray text = "to channel " + QByteArray::number(c);
        QVERIFY(f.send(c, text));
        QTRY_COMPARE(f.lastLine(c), QStringLiteral("127.0.0.1>") + QString::fromLatin1(text));
    }
    QCOMPARE(com4.readAtLeast(13), QByteArray("to channel 3\r"));
    QCOMPARE(f.handled(), quint64(4));
    QTRY_COMPARE(f.lines(2).size(), 1);
    QString problem;
    QVERIFY(loggedTexts(testsupport::readFile(f.path(LogName)), &problem).isEmpty());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(answerer.seen.isEmpty());
}

void TestFaults::datalogRemovedWhileRunning_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by a folder") << true;
}

// Once the log is gone, texts are shown but not logged, and the log step
// never brings the file back; only "Clear Datalog File" does, where it can.
void TestFaults::datalogRemovedWhileRunning()
{
    QFETCH(bool, folder);
    Fixture f;
    const QString log = f.path(LogName);
    DialogAnswerer answerer;
    f.start();
    QVERIFY(f.send(2, "before"));
    QTRY_COMPARE(f.handled(), quint64(1));
    QString problem;
    QCOMPARE(loggedTexts(testsupport::readFile(log), &problem), QList<QByteArray>{"before"});

    QVERIFY(QFile::remove(log));
    if (folder)
        QVERIFY(QDir(f.workDir).mkdir(LogName));
    QVERIFY(f.send(2, "while gone"));
    QVERIFY(f.send(0, "elsewhere"));
    QTRY_COMPARE(f.handled(), quint64(3));
    QTRY_COMPARE(f.lastLine(2), QStringLiteral("127.0.0.1>while gone"));
    QTRY_COMPARE(f.lines(0), QStringList{QStringLiteral("127.0.0.1>elsewhere")});
    QCOMPARE(QFileInfo(log).isDir(), folder);
    QCOMPARE(QFileInfo::exists(log), folder);
    QVERIFY(answerer.seen.isEmpty());

    const int before = f.lines(2).size();
    QTest::mouseClick(f.form->findChild<QPushButton *>(QStringLiteral("Button5")), Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1); // the confirmation, and no error report
    if (!folder) // the creation and the count, from the relay thread
        QTRY_COMPARE(f.lines(2).size(), before + 2);
    QVERIFY(f.send(2, "after"));
    QTRY_COMPARE(f.handled(), quint64(4));
    QTRY_COMPARE(f.lastLine(2), QStringLiteral("127.0.0.1>after"));
    QStringList added = f.lines(2).mid(before);
    added.removeLast(); // "after" 
    if (folder) {
        // A folder in its place: the log cannot be made, silently.
        QVERIFY(added.isEmpty());
        QVERIFY(QFileInfo(log).isDir());
        QVERIFY(QDir(log).isEmpty());
    } else {
        QCOMPARE(added.size(), 2);
        QVERIFY2(added[0].startsWith(CreatedLine), qPrintable(added[0]));
        QCOMPARE(added[1], QStringLiteral("1 lines in datalog file datalog.txt"));
        QCOMPARE(loggedTexts(testsupport::readFile(log), &problem), QList<QByteArray>{"after"});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QCOMPARE(answerer.seen.size(), 1);
}

// The built program, on its real ports, told to end (SIGTERM; on Windows a
// request to close its window) while a burst is arriving on channel 2: it
// ends normally, the settings file is whole, and the log holds whole lines,
// each a text that was sent, in order.
void TestFaults::terminatedDuringBurst()
{
    QTemporaryDir dir;
    const QByteArray settings("0\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), settings));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    const QString log = dir.filePath(LogName);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::readFile(log).endsWith("\r\n"), 15000);

    // The burst: numbered texts, back to back, until the program has ended.
    std::atomic<bool> stop{false};
    // On a QThread: the socket's notifiers need one.
    const std::unique_ptr<QThread> burst(QThread::create([&] {
        QUdpSocket sender;
        for (int i = 0; !stop.load() && i < 10000000; ++i) {
            const QByteArray text = "burst " + QByteArray::number(i).rightJustified(8, '0');
            sender.writeDatagram(text, QHostAddress::LocalHost, 29103);
        }
    }));
    burst->start();
    const auto stopBurst = qScopeGuard([&] {
        stop = true;
        burst->wait();
    });

    QTRY_VERIFY_WITH_TIMEOUT(testsupport::readFile(log).count('\n') > 500, 30000);
    QFile::remove(dir.filePath(SettingsName));
    program.terminate(); // SIGTERM; on Windows, its window is asked to close
    QVERIFY(program.waitForFinished(30000));
    stop = true;
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)), settings);

    QString problem;
    const QList<QByteArray> logged = loggedTexts(testsupport::readFile(log), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(logged.size() > 500);
    const QRegularExpression form(QStringLiteral("^burst (\\d{8})$"));
    qint64 last = -1;
    for (const QByteArray &text : logged) {
        const QRegularExpressionMatch match = form.match(QString::fromLatin1(text));
        QVERIFY2(match.hasMatch(), text.constData());
        const qint64 number = match.captured(1).toLongLong();
        QVERIFY2(number > last, text.constData()); // in order; some may be missing, never repeated
        last = number;
    }
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
