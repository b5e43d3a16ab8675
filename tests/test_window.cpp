// The whole program in one process: the real window on the offscreen
// platform, real loopback UDP on free ports, pseudo-terminals as serial
// devices (on Windows, the COM port pairs tools/windows/test.sh sets up) and a
// temporary working directory.
#include "app/monitorwindow.h"
#include "app/statusline.h"
#include "relay/relaycore.h"
#include "testsupport.h"
#include "widgets/channellist.h"
#include "widgets/radiogroup.h"
#include "widgets/statusstrip.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

using testsupport::DialogAnswerer;

namespace {

const QByteArray NoneSettings("0\r\n0\r\n0\r\n0\r\n0\r\n");


// A window in a fresh working directory, listening on free ports.
struct Fixture
{
    QTemporaryDir dir;
    app::WindowOptions options;
    std::unique_ptr<app::MonitorWindow> form;

    Fixture()
    {
        options.workingDirectory = dir.path();
        const QList<quint16> ports = testsupport::freeUdpPorts(int(options.udpPorts.size()));
        std::copy(ports.begin(), ports.end(), options.udpPorts.begin());
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void start()
    {
        form = std::make_unique<app::MonitorWindow>(options);
        form->show();
    }
    widgets::ChannelList *list(int channel) const
    {
        return form->findChild<widgets::ChannelList *>(QStringLiteral("ListBox%1").arg(channel));
    }
    widgets::RadioGroup *selector(int channel) const
    {
        return form->findChild<widgets::RadioGroup *>(QStringLiteral("RadioGroup%1").arg(channel));
    }
    QPushButton *button(const char *name) const
    {
        return form->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QStringList lines(int channel) const { return list(channel)->lines(); }
    bool send(int channel, const QByteArray &payload) const
    {
        return testsupport::sendDatagram(form->core().localPort(channel), payload);
    }
    quint64 handled(int channel) const { return form->core().counters(channel).handled; }
};

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowContents_data();
    void windowContents();
    void keyboardOrder();
    void placedOnScreen();
    void minimisedStartWaitsForRestore();
    void closedWhileMinimisedLeavesFilesAlone();
    void startupOnceAndShutdownOnce();
    void datagramsReachTheirOwnList();
    void failedStartupStepDoesNotLeaveSelectorsDead();
    void unavailablePortDialog();
    void serialRelayAndLogOnChannel2();
    void refusedSerialWriteStillLogs();
    void clearDatalog_data();
    void clearDatalog();
    void datagramsLoggedWhileConfirmationIsOpen();
    void statusLines_data();
    void statusLines();
    void statusLineShowsATakenPort();
};

void TestWindow::windowContents_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("panel");
    QTest::addColumn<QColor>("panelColour");
    QTest::addColumn<QRect>("list");
    QTest::addColumn<QColor>("listColour");
    QTest::addColumn<QColor>("listText");
    QTest::addColumn<QString>("clearName");
    QTest::addColumn<QRect>("clear");
    QTest::addColumn<QRect>("selector");

    QTest::newRow("channel 0") << 0 << "Orvo >WinSock 29001" << QRect(4, 4, 445, 217) << QColor(255, 255, 0)
                               << QRect(4, 12, 437, 129) << QColor(0, 0, 0) << QColor(255, 255, 0)
                               << "Button1" << QRect(176, 148, 75, 16) << QRect(4, 168, 437, 45);
    QTest::newRow("channel 1") << 1 << "Commentator >WinSock 29104" << QRect(572, 8, 401, 221) << QColor(0, 128, 0)
                               << QRect(8, 12, 389, 125) << QColor(255, 255, 255) << QColor(0, 0, 0)
                               << "Button2" << QRect(176, 144, 75, 16) << QRect(8, 164, 389, 53);
    QTest::newRow("channel 2") << 2 << "Data Logging 9600,n,8,1 >WinSock 29103" << QRect(4, 228, 445, 365)
                               << QColor(0, 0, 128) << QRect(4, 16, 437, 281) << QColor(0, 0, 255)
                               << QColor(192, 192, 192) << "Button3" << QRect(348, 308, 75, 16)
                               << QRect(8, 308, 293, 45);
    QTest::newRow("channel 3") << 3 << "Daktronics >WinSock 29105" << QRect(572, 232, 405, 165)
                               << QColor(255, 255, 255) << QRect(4, 12, 393, 85) << QColor(128, 0, 128)
                               << QColor(255, 255, 0) << "Button4" << QRect(168, 100, 75, 13)
                               << QRect(4, 116, 397, 45);
    QTest::newRow("channel 4") << 4 << "Seiko >WinSock 29099" << QRect(572, 404, 405, 193) << QColor(0, 0, 0)
                               << QRect(4, 16, 393, 97) << QColor(0, 0, 128) << QColor(192, 192, 192)
                               << "Button6" << QRect(124, 120, 105, 13) << QRect(4, 140, 397, 45);
}

void TestWindow::windowContents()
{
    QFETCH(int, channel);
    QFETCH(QString, caption);
    QFETCH(QRect, panel);
    QFETCH(QColor, panelColour);
    QFETCH(QRect, list);
    QFETCH(QColor, listColour);
    QFETCH(QColor, listText);
    QFETCH(QString, clearName);
    QFETCH(QRect, clear);
    QFETCH(QRect, selector);
    Fixture f;
    DialogAnswerer answerer;
    f.start();

    QCOMPARE(f.form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(f.form->windowTitle(), QStringLiteral("v1.10 Halvig's Ormwork WinSock Monitor/Redirect for K7"));
    auto *box = f.form->findChild<QGroupBox *>(QStringLiteral("GroupBox%1").arg(channel));
    QVERIFY(box);
    QCOMPARE(box->title(), caption);
    QCOMPARE(box->geometry(), panel);
    QCOMPARE(box->palette().color(QPalette::Window), panelColour);

    widgets::ChannelList *listBox = f.list(channel);
    QVERIFY(listBox);
    QCOMPARE(listBox->parentWidget(), box);
    QCOMPARE(listBox->geometry(), list);
    QCOMPARE(listBox->palette().color(QPalette::Base), listColour);
    QCOMPARE(listBox->palette().color(QPalette::Text), listText);
    QCOMPARE(listBox->font().pixelSize(), 11);
    if (channel != 4) { // fixed pitch: narrow and wide letters take the same room
        const QFontMetrics metrics(listBox->font());
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
    }

    auto *clearButton = box->findChild<QPushButton *>(clearName);
    QVERIFY(clearButton);
    QCOMPARE(clearButton->text(), QStringLiteral("Clear"));
    QCOMPARE(clearButton->geometry(), clear);

    widgets::RadioGroup *group = f.selector(channel);
    QVERIFY(group);
    QCOMPARE(group->parentWidget(), box);
    QCOMPARE(group->geometry(), selector);
    QCOMPARE(group->title(), QStringLiteral("Redirect"));
    QCOMPARE(group->palette().color(QPalette::Window), QColor(128, 0, 128));
    QCOMPARE(group->palette().color(QPalette::WindowText), QColor(255, 255, 0));
    QCOMPARE(group->items().size(), 11);
    QCOMPARE(group->items().first(), QStringLiteral("NONE"));
    QCOMPARE(group->items().last(), QStringLiteral("C10"));
    QCOMPARE(group->columns(), 6);
    QCOMPARE(group->itemIndex(), 0); // no settings file: NONE

    if (channel == 2) {
        QPushButton *button5 = box->findChild<QPushButton *>(QStringLiteral("Button5"));
        QVERIFY(button5);
        QCOMPARE(button5->text(), QStringLiteral("Clear Datalog File"));
        QCOMPARE(button5->geometry(), QRect(316, 340, 125, 16));
    }
    auto *logo = f.form->findChild<QLabel *>(QStringLiteral("Image1"));
    QVERIFY(logo);
    QCOMPARE(logo->pixmap().size(), QSize(100, 112));
    QCOMPARE(logo->geometry(), QRect(460, 468, 105, 117));
    QVERIFY(answerer.seen.isEmpty());
}

// Panel by panel: list, "Clear", the selector's entries; channel 2 ends with
// its log button, channel 4 has its selector before "Clear". Nothing else
// takes the keyboard.
void TestWindow::keyboardOrder()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();

    const auto entries = [](int channel) {
        QStringList names;
        for (int k = 0; k <= 10; ++k)
            names << QStringLiteral("RadioGroup%1_%2").arg(channel).arg(k);
        return names;
    };
    QStringList expected;
    expected << "ListBox0" << "Button1" << entries(0) << "ListBox1" << "Button2" << entries(1) << "ListBox2"
             << "Button3" << entries(2) << "Button5" << "ListBox3" << "Button4" << entries(3) << "ListBox4"
             << entries(4) << "Button6";

    QStringList seen;
    QWidget *first = f.list(0);
    QWidget *w = first;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(f.form.get()) && w->isEnabled())
            seen << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first && seen.size() < 200);
    QCOMPARE(seen, expected);
}

// The outer size, frame included, is the design's, and the window is
// centred on the screen by it (or at its corner if the screen is smaller).
void TestWindow::placedOnScreen()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect expected(qMax(0, (screen.width() - 989) / 2), qMax(0, (screen.height() - 644) / 2), 989, 644);
    QTRY_COMPARE(f.form->frameGeometry(), expected);
}

// Started minimised, nothing is listened on, opened or written until the
// user restores the window; then the start-up runs as on any start.
void TestWindow::minimisedStartWaitsForRestore()
{
    Fixture f;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), "1\r\n0\r\n0\r\n0\r\n0\r\n"));
    DialogAnswerer answerer;
    f.form = std::make_unique<app::MonitorWindow>(f.options);
    f.form->showMinimized();
    QTest::qWait(50);

    QVERIFY(!f.form->hasStarted());
    QVERIFY(!f.form->core().isListening(0));
    QVERIFY(!f.form->core().isPortOpen(0));
    QVERIFY(!QFile::exists(f.path(QStringLiteral("datalog.txt"))));

    f.form->setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(f.form->hasStarted());
    QVERIFY(f.form->core().isListening(0));
    QVERIFY(f.form->core().isPortOpen(0));
    QCOMPARE(f.lines(0), QStringList{QStringLiteral("opening COM port 1")});
    QVERIFY(QFile::exists(f.path(QStringLiteral("datalog.txt"))));
    QVERIFY(answerer.seen.isEmpty());
}

void TestWindow::closedWhileMinimisedLeavesFilesAlone()
{
    Fixture f;
    const QByteArray settings("3\r\n0\r\n0\r\n0\r\n5\r\n");
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), settings));
    f.form = std::make_unique<app::MonitorWindow>(f.options);
    f.form->showMinimized();
    f.form->close();
    f.form.reset();
    QCOMPARE(testsupport::readFile(f.path(QStringLiteral("velbrink7.dat"))), settings);
    QVERIFY(!QFile::exists(f.path(QStringLiteral("datalog.txt"))));
}

void TestWindow::startupOnceAndShutdownOnce()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    QVERIFY(f.form->hasStarted());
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
    QVERIFY(!f.form->core().isListening(0));

    QFile::remove(f.path(QStringLiteral("velbrink7.dat")));
    f.form->close();
    f.form->shutDown();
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

    QTest::mouseClick(f.button("Button1"), Qt::LeftButton);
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
    QCOMPARE(f.lines(2).size(), 1);
    QVERIFY(f.lines(2).at(0).startsWith(QStringLiteral("Datalog file datalog.txt created at ")));

    QTest::mouseClick(f.selector(3)->button(1), Qt::LeftButton);
    QCOMPARE(f.lines(3), QStringList{QStringLiteral("opening COM port 1")});
    QVERIFY(f.send(3, "relayed"));
    QCOMPARE(pty.readAtLeast(8), QByteArray("relayed\r"));
}

void TestWindow::unavailablePortDialog()
{
#ifdef Q_OS_WIN
    // tools/windows/test.sh leaves COM6 to COM9 unmapped (a host serial port may take one).
    if (!testsupport::comPortMissing(7))
        QSKIP("the system has a COM7, and the test needs that port missing");
#endif
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    QTest::mouseClick(f.selector(1)->button(7), Qt::LeftButton);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Error"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("COM port 7 unavailable!"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(f.lines(1), QStringList{QStringLiteral("COM port 7 unavailable!")});
    QCOMPARE(f.selector(1)->itemIndex(), 0);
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
    QCOMPARE(f.selector(2)->itemIndex(), 2);

    QVERIFY(f.send(2, "LAP 12 01:02"));
    QVERIFY(f.send(4, "SEIKO"));
    QCOMPARE(com2.readAtLeast(13), QByteArray("LAP 12 01:02\r"));
    QCOMPARE(com5.readAtLeast(5), QByteArray("SEIKO"));
    QTRY_COMPARE(testsupport::readFile(f.path(QStringLiteral("datalog.txt"))),
                 QByteArray("File created at 1:00\r\nLAP 12 01:02\r\n"));

    // The choices on screen are what the next start finds.
    QTest::mouseClick(f.selector(4)->button(0), Qt::LeftButton);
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
            QTRY_COMPARE(f.handled(2), quint64(i + 1));
    }
    QTRY_COMPARE(f.handled(2), quint64(Count));
    QVERIFY(f.form->core().counters(2).refused > 0);
    QTRY_COMPARE(f.lines(2).last(), "127.0.0.1>" + QString::number(Count - 1).rightJustified(1000, u'.'));
    QCOMPARE(f.lines(2).size(), 200);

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
    QTest::mouseClick(f.button("Button5"), Qt::LeftButton);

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
        if (f.handled(2) == 1)
            box->button(QMessageBox::Cancel)->click();
    });
    watcher.start(5);
    QTest::mouseClick(f.button("Button5"), Qt::LeftButton);
    watcher.stop();

    QVERIFY(sentWhileOpen);
    QCOMPARE(testsupport::readFile(log), QByteArray("File created at 5\r\nduring\r\n"));
    QCOMPARE(f.lines(2).mid(1), (QStringList{QStringLiteral("127.0.0.1>during"), QStringLiteral("2 lines in datalog file datalog.txt")}));
}

Q_DECLARE_METATYPE(relay::ChannelStatus)

void TestWindow::statusLines_data()
{
    QTest::addColumn<bool>("logged");
    QTest::addColumn<relay::ChannelStatus>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("problem");

    using Port = relay::ChannelStatus::Port;
    const auto status = [](bool listening, Port port, quint16 com, relay::ChannelCounters n) {
        relay::ChannelStatus s;
        s.listening = listening;
        s.port = port;
        s.comNumber = com;
        s.counters = n;
        return s;
    };
    QTest::newRow("quiet, no port") << false << status(true, Port::None, 0, {}) << "29001: 0 in" << false;
    QTest::newRow("relaying") << false << status(true, Port::Open, 3, {.received = 12, .relayed = 12})
                              << "29001: 12 in 12 out COM3" << false;
    QTest::newRow("a device that cannot keep up")
        << false << status(true, Port::Open, 3, {.received = 12, .relayed = 9, .refused = 3})
        << "29001: 12 in 9 out 3 refused COM3" << true;
    QTest::newRow("too long, logged")
        << true << status(true, Port::None, 0, {.received = 5, .tooLong = 1, .logged = 4})
        << "29001: 5 in 1 too long 4 log" << true;
    QTest::newRow("device gone") << false << status(true, Port::Vanished, 7, {.received = 2, .relayed = 1})
                                 << "29001: 2 in 1 out COM7 gone" << true;
    QTest::newRow("port taken") << false << status(false, Port::None, 0, {}) << "29001 taken: receiving nothing"
                                << true;
}

void TestWindow::statusLines()
{
    QFETCH(bool, logged);
    QFETCH(relay::ChannelStatus, status);
    QFETCH(QString, text);
    QFETCH(bool, problem);
    const app::StatusLine line = app::statusLine(29001, logged, status);
    QCOMPARE(line.text, text);
    QCOMPARE(line.problem, problem);
    QVERIFY(!line.toolTip.isEmpty());
}

// Another program holds channel 1's port: only its status line says so.
void TestWindow::statusLineShowsATakenPort()
{
    Fixture f;
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::AnyIPv4, f.options.udpPorts[1], QAbstractSocket::DontShareAddress));
    DialogAnswerer answerer;
    f.start();
    QVERIFY(f.send(0, "one"));
    QVERIFY(f.send(0, QByteArray(1025, 'x')));

    auto *status = f.form->findChild<widgets::StatusStrip *>(QStringLiteral("StatusLines"));
    QVERIFY(status);
    QTRY_COMPARE(status->text(1), QStringLiteral("%1 taken: receiving nothing").arg(f.options.udpPorts[1]));
    QVERIFY(status->isProblem(1));
    QTRY_COMPARE(status->text(0), QStringLiteral("%1: 2 in 1 too long").arg(f.options.udpPorts[0]));
    QVERIFY(f.lines(1).isEmpty());
    QVERIFY(answerer.seen.isEmpty());
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
