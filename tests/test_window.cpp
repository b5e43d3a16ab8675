// The whole program in one process: the real window on the offscreen
// platform, real loopback UDP on free ports, pseudo-terminals as serial
// devices and a temporary working directory.
#include "app/tform1.h"
#include "platform/radiogroup.h"
#include "platform/serialport.h"
#include "reception/udpreceiver.h"
#include "reception/channellist.h"
#include "redirect/redirector.h"
#include "testsupport.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

using testsupport::DialogAnswerer;

namespace {

const QByteArray NoneSettings("0\r\n0\r\n0\r\n0\r\n0\r\n");

// A window in a fresh working directory, listening on free ports.
struct Fixture
{
    QTemporaryDir dir;
    app::WindowOptions options;
    std::unique_ptr<app::TForm1> form;

    Fixture()
    {
        options.workingDirectory = dir.path();
        for (quint16 &port : options.udpPorts)
            port = testsupport::freeUdpPort();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void start()
    {
        form = std::make_unique<app::TForm1>(options);
        form->show();
    }
    QStringList lines(int channel) const { return form->list(channel)->lines(); }
    bool send(int channel, const QByteArray &payload) const
    {
        return testsupport::sendDatagram(form->receiver().localPort(channel), payload);
    }
};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowContents_data();
    void windowContents();
    void startupOnceAndShutdownOnce();
    void datagramsReachTheirOwnList();
    void failedStartupStepDoesNotLeaveSelectorsDead();
    void unavailablePortDialog();
    void serialRelayAndLogOnChannel2();
    void refusedSerialWriteStillLogs();
    void clearDatalog_data();
    void clearDatalog();
    void datagramsLoggedWhileConfirmationIsOpen();
};

void TestWindow::initTestCase()
{
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(app::ApplicationTitle));
}

void TestWindow::windowContents_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("caption");
    for (int c = 0; c < app::ChannelCount; ++c) {
        const QString caption = QString::fromLatin1(app::ChannelTable[c].label) + QString::number(app::ChannelTable[c].udpPort);
        QTest::addRow("channel %d", c) << c << caption;
    }
}

void TestWindow::windowContents()
{
    QFETCH(int, channel);
    QFETCH(QString, caption);
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    const app::ChannelRow &row = app::ChannelTable[channel];

    QCOMPARE(f.form->windowTitle(), QStringLiteral("v1.10 Halvig's Ormwork WinSock Monitor/Redirect for K7"));
    auto *panel = f.form->findChild<QGroupBox *>(QStringLiteral("GroupBox%1").arg(channel));
    QVERIFY(panel);
    QCOMPARE(panel->title(), caption);
    QCOMPARE(panel->geometry(), row.panel);
    QCOMPARE(panel->palette().color(QPalette::Window), row.panelColor);

    auto *list = f.form->findChild<reception::ChannelList *>(QStringLiteral("ListBox%1").arg(channel));
    QVERIFY(list);
    QCOMPARE(list->parentWidget(), panel);
    QCOMPARE(list->geometry(), row.list);
    QCOMPARE(list->palette().color(QPalette::Base), row.listColor);
    QCOMPARE(list->palette().color(QPalette::Text), row.listTextColor);
    QCOMPARE(list->font().pixelSize(), 11);
    if (!row.listUsesPanelFont) { // fixed pitch: narrow and wide letters take the same room
        const QFontMetrics metrics(list->font());
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
    }

    auto *clear = panel->findChild<QPushButton *>(QString::fromLatin1(row.clearButton));
    QVERIFY(clear);
    QCOMPARE(clear->text(), QStringLiteral("Clear"));
    QCOMPARE(clear->geometry(), row.clearButtonRect);

    auto *selector = panel->findChild<platform::RadioGroup *>(QStringLiteral("RadioGroup%1").arg(channel));
    QVERIFY(selector);
    QCOMPARE(selector->geometry(), row.selector);
    QCOMPARE(selector->title(), QStringLiteral("Redirect"));
    QCOMPARE(selector->items().size(), 11);
    QCOMPARE(selector->items().first(), QStringLiteral("NONE"));
    QCOMPARE(selector->items().last(), QStringLiteral("C10"));
    QCOMPARE(selector->columns(), 6);
    QCOMPARE(selector->itemIndex(), 0); // no settings file: NONE

    if (channel == app::DatalogChannel) {
        auto *button5 = panel->findChild<QPushButton *>(QStringLiteral("Button5"));
        QVERIFY(button5);
        QCOMPARE(button5->text(), QStringLiteral("Clear Datalog File"));
        QCOMPARE(button5->geometry(), app::DatalogButtonRect);
    }
    auto *logo = f.form->findChild<QLabel *>(QStringLiteral("Image1"));
    QVERIFY(logo);
    QCOMPARE(logo->pixmap().size(), QSize(100, 112));
    QCOMPARE(logo->geometry(), QRect(460, 468, 105, 117));
    QVERIFY(answerer.seen.isEmpty());
}

void TestWindow::startupOnceAndShutdownOnce()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    QVERIFY(f.form->hasStarted());
    QVERIFY(!f.form->startupGuard());
    // First start in an empty directory: the log is created and reported.
    QCOMPARE(f.lines(2).size(), 1);
    QVERIFY(f.lines(2).at(0).startsWith(QStringLiteral("Datalog file datalog.txt created at ")));

    // Showing again (after a minimise, say) runs nothing again.
    f.form->hide();
    f.form->show();
    QCOMPARE(f.lines(2).size(), 1);
    QVERIFY(!QFile::exists(f.path(QStringLiteral("velbrink7.dat"))));

    f.form->close();
    QVERIFY(f.form->hasStopped());
    QCOMPARE(testsupport::readFile(f.path(QStringLiteral("velbrink7.dat"))), NoneSettings);
    QVERIFY(!f.form->receiver().isListening(0));

    QFile::remove(f.path(QStringLiteral("velbrink7.dat")));
    f.form->close();
    f.form->FormHide();
    QVERIFY(!QFile::exists(f.path(QStringLiteral("velbrink7.dat"))));
    QVERIFY(answerer.seen.isEmpty());
}

void TestWindow::datagramsReachTheirOwnList()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    QVERIFY(f.send(0, "to zero"));
    QVERIFY(f.send(4, QByteArray("four\0hidden", 11)));
    QVERIFY(f.send(2, ""));
    QTRY_COMPARE(f.lines(0), QStringList{QStringLiteral("127.0.0.1>to zero")});
    QTRY_COMPARE(f.lines(4), QStringList{QStringLiteral("127.0.0.1>four")});
    QTRY_COMPARE(f.lines(2).size(), 2);
    QCOMPARE(f.lines(2).at(1), QStringLiteral("127.0.0.1>"));

    QTest::mouseClick(f.form->findChild<QPushButton *>(QStringLiteral("Button1")), Qt::LeftButton);
    QVERIFY(f.lines(0).isEmpty());
    QCOMPARE(f.lines(4).size(), 1);
    QCOMPARE(f.lines(2).size(), 2);
    // Clearing the list does not stop the channel.
    QVERIFY(f.send(0, "again"));
    QTRY_COMPARE(f.lines(0), QStringList{QStringLiteral("127.0.0.1>again")});
}

// A settings value that is not a number is reported, and the start-up still
// finishes: the data log is reported and the selectors work.
void TestWindow::failedStartupStepDoesNotLeaveSelectorsDead()
{
    Fixture f;
    testsupport::Pty pty;
    QVERIFY(pty.isValid());
    QVERIFY(pty.linkAs(f.dir.path(), 1));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), "abc\r\n"));
    DialogAnswerer answerer;
    f.start();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Velbrin for QZ"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Invalid numeric input."));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QVERIFY(!f.form->startupGuard());
    QCOMPARE(f.lines(2).size(), 1);
    QVERIFY(f.lines(2).at(0).startsWith(QStringLiteral("Datalog file datalog.txt created at ")));

    QTest::mouseClick(f.form->selector(3)->button(1), Qt::LeftButton);
    QCOMPARE(f.lines(3), QStringList{QStringLiteral("opening COM port 1")});
    QVERIFY(f.send(3, "relayed"));
    QCOMPARE(pty.readAtLeast(8), QByteArray("relayed\r"));
}

void TestWindow::unavailablePortDialog()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    QTest::mouseClick(f.form->selector(1)->button(7), Qt::LeftButton);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Error"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("COM port 7 unavailable!"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(f.lines(1), QStringList{QStringLiteral("COM port 7 unavailable!")});
    QCOMPARE(f.form->selector(1)->itemIndex(), 0);
    f.form->close();
    QCOMPARE(testsupport::readFile(f.path(QStringLiteral("velbrink7.dat"))), NoneSettings);
}

// Choices from the settings file are opened at start-up; channel 2 relays
// text and CR and logs text and CR LF; channel 4 relays the bare bytes.
void TestWindow::serialRelayAndLogOnChannel2()
{
    Fixture f;
    testsupport::Pty com2, com5;
    QVERIFY(com2.linkAs(f.dir.path(), 2));
    QVERIFY(com5.linkAs(f.dir.path(), 5));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), "0\r\n0\r\n2\r\n0\r\n5\r\n"));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("datalog.txt")), "File created at 1:00\r\n"));
    DialogAnswerer answerer;
    f.start();
    QCOMPARE(f.lines(2), (QStringList{QStringLiteral("opening COM port 2"), QStringLiteral("1 lines in datalog file datalog.txt")}));
    QCOMPARE(f.lines(4), QStringList{QStringLiteral("opening COM port 5")});
    QCOMPARE(f.form->selector(2)->itemIndex(), 2);

    QVERIFY(f.send(2, "LAP 12 01:02"));
    QVERIFY(f.send(4, "SEIKO"));
    QCOMPARE(com2.readAtLeast(13), QByteArray("LAP 12 01:02\r"));
    QCOMPARE(com5.readAtLeast(5), QByteArray("SEIKO"));
    QTRY_COMPARE(testsupport::readFile(f.path(QStringLiteral("datalog.txt"))),
                 QByteArray("File created at 1:00\r\nLAP 12 01:02\r\n"));

    // The choices on screen are what the next start finds.
    QTest::mouseClick(f.form->selector(4)->button(0), Qt::LeftButton);
    f.form->close();
    QCOMPARE(testsupport::readFile(f.path(QStringLiteral("velbrink7.dat"))), QByteArray("0\r\n0\r\n2\r\n0\r\n0\r\n"));
    QVERIFY(answerer.seen.isEmpty());
}

// A device that stops reading makes serial writes refuse; every text of
// channel 2 still reaches the log, and the list.
void TestWindow::refusedSerialWriteStillLogs()
{
    Fixture f;
    testsupport::Pty stalled; // its master side is never read
    QVERIFY(stalled.linkAs(f.dir.path(), 3));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), "0\r\n0\r\n3\r\n0\r\n0\r\n"));
    DialogAnswerer answerer;
    f.start();
    QCOMPARE(f.lines(2).first(), QStringLiteral("opening COM port 3"));

    constexpr int Count = 300; // 300 KB: far more than the device and our buffer hold
    for (int i = 0; i < Count; ++i) {
        QVERIFY(f.send(2, QByteArray::number(i).rightJustified(1000, '.')));
        if (i % 50 == 49)
            QTRY_COMPARE(f.form->handledCount(), quint64(i + 1));
    }
    QTRY_COMPARE(f.form->handledCount(), quint64(Count));
    QVERIFY(f.form->redirector().port(2)->bytesQueued() <= platform::SerialPort::TransmitBufferSize);

    const QList<QByteArray> logged = testsupport::readFile(f.path(QStringLiteral("datalog.txt"))).split('\n');
    QCOMPARE(logged.size(), Count + 2); // header, the texts, and the empty rest after the last line end
    for (int i = 0; i < Count; ++i)
        QCOMPARE(logged[i + 1], QByteArray::number(i).rightJustified(1000, '.') + '\r');
    QVERIFY(answerer.seen.isEmpty());
}

void TestWindow::clearDatalog_data()
{
    QTest::addColumn<int>("answer"); // 0 OK, 1 Cancel, 2 Escape
    QTest::addColumn<bool>("logPresent");
    QTest::addColumn<QStringList>("expected"); // lines after the start-up's; "*" ends a prefix

    QTest::newRow("OK erases") << 0 << true
                               << QStringList{QStringLiteral("Datalog file datalog.txt created at *"),
                                              QStringLiteral("1 lines in datalog file datalog.txt")};
    QTest::newRow("Cancel counts") << 1 << true << QStringList{QStringLiteral("3 lines in datalog file datalog.txt")};
    QTest::newRow("Escape is Cancel") << 2 << true << QStringList{QStringLiteral("3 lines in datalog file datalog.txt")};
    QTest::newRow("Cancel with the log gone creates it") << 1 << false
                                                         << QStringList{QStringLiteral("Datalog file datalog.txt created at *")};
    QTest::newRow("OK with the log gone")
        << 0 << false
        << QStringList{QStringLiteral("Datalog file datalog.txt created at *"), QStringLiteral("1 lines in datalog file datalog.txt")};
}

void TestWindow::clearDatalog()
{
    QFETCH(int, answer);
    QFETCH(bool, logPresent);
    QFETCH(QStringList, expected);
    Fixture f;
    const QString log = f.path(QStringLiteral("datalog.txt"));
    QVERIFY(testsupport::writeFile(log, "File created at 5\r\nA\r\nB\r\n"));
    DialogAnswerer answerer;
    f.start();
    QCOMPARE(f.lines(2), QStringList{QStringLiteral("3 lines in datalog file datalog.txt")});
    if (!logPresent)
        QVERIFY(QFile::remove(log));

    answerer.setAnswer(answer == 0 ? QMessageBox::Ok : QMessageBox::Cancel);
    answerer.setAnswerWithEscape(answer == 2);
    QTest::mouseClick(f.form->findChild<QPushButton *>(QStringLiteral("Button5")), Qt::LeftButton);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Confirm"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Erase datalog file? Are you sure??"));
    const QStringList got = f.lines(2).mid(1);
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        if (expected[i].endsWith(u'*'))
            QVERIFY2(got[i].startsWith(expected[i].chopped(1)), qPrintable(got[i]));
        else
            QCOMPARE(got[i], expected[i]);
    }
    const QByteArray content = testsupport::readFile(log);
    if (answer == 0 || !logPresent) {
        QVERIFY(content.startsWith("File created at "));
        QCOMPARE(content.count('\r'), 1);
        // The list and the file show the same time.
        const QString stamp = got[0].mid(QStringLiteral("Datalog file datalog.txt created at ").size());
        QCOMPARE(content, "File created at " + stamp.toLatin1() + "\r\n");
    } else {
        QCOMPARE(content, QByteArray("File created at 5\r\nA\r\nB\r\n"));
    }
}

void TestWindow::datagramsLoggedWhileConfirmationIsOpen()
{
    Fixture f;
    const QString log = f.path(QStringLiteral("datalog.txt"));
    QVERIFY(testsupport::writeFile(log, "File created at 5\r\n"));
    f.start();

    // While the question is on screen, a datagram arrives and is handled;
    // then the user cancels.
    bool sentWhileOpen = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (!sentWhileOpen) {
            sentWhileOpen = f.send(2, "during");
            return;
        }
        if (f.form->handledCount() == 1)
            box->button(QMessageBox::Cancel)->click();
    });
    watcher.start(5);
    f.form->Button5Click();
    watcher.stop();

    QVERIFY(sentWhileOpen);
    QCOMPARE(testsupport::readFile(log), QByteArray("File created at 5\r\nduring\r\n"));
    QCOMPARE(f.lines(2).mid(1), (QStringList{QStringLiteral("127.0.0.1>during"), QStringLiteral("2 lines in datalog file datalog.txt")}));
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
