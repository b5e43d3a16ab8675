// The whole program in one process: the real window on the offscreen
// platform, real loopback UDP on free ports, pseudo-terminals as serial
// devices (on Windows, the COM port pairs tools/windows/test.sh sets up) and a
// temporary working directory.
#include "app/channellook.h"
#include "app/monitorwindow.h"
#include "capture/recorder.h"
#include "relay/relaycore.h"
#include "readings.h"
#include "relay/relaycore.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "app/channellook.h"
#include "widgets/channellist.h"
#include "widgets/fittedcaption.h"
#include "widgets/radiogroup.h"
#include "widgets/statusstrip.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QLocalServer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>

using Fixture = testsupport::WindowFixture;
using testsupport::DialogAnswerer;

namespace {

const QByteArray NoneSettings("0\r\n0\r\n0\r\n0\r\n0\r\n");

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    void windowContents();
    void statusShowsTheRecording();
    void controlsLieApart();
    void buttonCaptionsFit();
    void reversedCellsReadOnEveryList();
    void keyboardOrder();
    void placedOnScreen();
    void outerSizeForFrames_data();
    void outerSizeForFrames();
    void minimisedStartWaitsForRestore();
    void closedWhileMinimisedLeavesFilesAlone();
    void startupOnceAndShutdownOnce();
    void closingWithAStalledDeviceKeepsTheWindowGoing();
    void datagramsReachTheirOwnList();
    void failedStartupStepDoesNotLeaveSelectorsDead();
    void invalidValueBoxComesOnceThePortsAreOpen();
    void unavailablePortDialog();
    void serialRelayAndLogOnChannel2();
    void clearDatalog_data();
    void clearDatalog();
    void datagramsLoggedWhileConfirmationIsOpen();
    void statusColoursRead();
    void statusLineShowsATakenPort_data();
    void statusLineShowsATakenPort();
};

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(const QColor &colour)
{
    const auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Where a widget is, in the coordinates of the window's client area.
QRect inClient(const QWidget *widget, const QWidget *client)
{
    return QRect(widget->mapTo(client, QPoint(0, 0)), widget->size());
}

} // namespace

// What the window shows, by name, with the captions the program gives it.
void TestWindow::windowContents()
{
    Fixture f;
    f.options.udpPorts[4] = 0; // any free port: the caption shows the one bound
    DialogAnswerer answerer;
    f.start();

    QCOMPARE(f.form->objectName(), QStringLiteral("Form1"));
    QCOMPARE(f.form->windowTitle(), QStringLiteral("v1.10 Halvig's Ormwork WinSock Monitor/Redirect for K7"));
    const quint16 bound = f.form->session().snapshot()[4].udpPort;
    QVERIFY(bound != 0);
    const auto caption = [](const char *label, quint16 port) { return QString::fromLatin1(label) + QString::number(port); };
    QTRY_COMPARE(f.form->findChild<QGroupBox *>(QStringLiteral("GroupBox4"))->title(), caption("Seiko >WinSock ", bound));
    const QStringList captions{caption("Orvo >WinSock ", f.options.udpPorts[0]),
                               caption("Commentator >WinSock ", f.options.udpPorts[1]),
                               caption("Data Logging 9600,n,8,1 >WinSock ", f.options.udpPorts[2]),
                               caption("Daktronics >WinSock ", f.options.udpPorts[3]),
                               caption("Seiko >WinSock ", bound)};
    const QStringList clearNames{"Button1", "Button2", "Button3", "Button4", "Button6"};
    for (int channel = 0; channel < 5; ++channel) {
        auto *box = f.form->findChild<QGroupBox *>(QStringLiteral("GroupBox%1").arg(channel));
        QVERIFY(box);
        QCOMPARE(box->title(), captions[channel]);

        widgets::ChannelList *listBox = f.list(channel);
        QVERIFY(listBox);
        QCOMPARE(listBox->parentWidget(), box);
        QCOMPARE(listBox->font().pixelSize(), 11);
        if (channel != 4) { // fixed pitch: narrow and wide letters take the same room
            const QFontMetrics metrics(listBox->font());
            QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")),
                     metrics.horizontalAdvance(QStringLiteral("WWWW")));
        }
        // Lines read on their list: the text against the list's colour.
        const QPalette palette = listBox->palette();
        QVERIFY2(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)) >= 4.5,
                 qPrintable(QStringLiteral("channel %1").arg(channel)));

        auto *clearButton = box->findChild<QPushButton *>(clearNames[channel]);
        QVERIFY(clearButton);
        QCOMPARE(clearButton->text(), QStringLiteral("Clear"));

        widgets::RadioGroup *group = f.selector(channel);
        QVERIFY(group);
        QCOMPARE(group->parentWidget(), box);
        QCOMPARE(group->title(), QStringLiteral("Redirect"));
        QCOMPARE(group->palette().color(QPalette::Window), QColor(128, 0, 128));
        QCOMPARE(group->palette().color(QPalette::WindowText), QColor(255, 255, 0));
        QCOMPARE(group->items().size(), 11);
        QCOMPARE(group->items().first(), QStringLiteral("NONE"));
        QCOMPARE(group->items().last(), QStringLiteral("C10"));
        QCOMPARE(group->columns(), 6);
        QCOMPARE(group->itemIndex(), 0); // no settings file: NONE
    }
    auto *box2 = f.form->findChild<QGroupBox *>(QStringLiteral("GroupBox2"));
    QPushButton *button5 = box2->findChild<QPushButton *>(QStringLiteral("Button5"));
    QVERIFY(button5);
    QCOMPARE(button5->text(), QStringLiteral("Clear Datalog File"));
    auto *logo = f.form->findChild<QLabel *>(QStringLiteral("Image1"));
    QVERIFY(logo);
    QCOMPARE(logo->pixmap().size(), QSize(100, 112));
    QCOMPARE(logo->size(), QSize(105, 117));
    QVERIFY(answerer.seen.isEmpty());
}

// Everything lies inside the client area, nothing covers anything else, and
// the window opens showing all of it: no scroll bar.
void TestWindow::controlsLieApart()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    auto *client = f.form->findChild<QWidget *>(QStringLiteral("Client"));
    QVERIFY(client);

    // The window's own pieces: panels, logo, status.
    QList<QWidget *> top;
    for (QWidget *child : client->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        top << child;
    QCOMPARE(top.size(), 7);
    QRect everything;
    for (QWidget *a : top) {
        QVERIFY2(QRect(QPoint(0, 0), app::MinimumClientSize).contains(a->geometry()), qPrintable(a->objectName()));
        everything |= a->geometry();
        for (QWidget *b : top) {
            if (a != b)
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + QStringLiteral(" covers ") + b->objectName()));
        }
    }
    // Inside each panel: its list, buttons and selector.
    for (int channel = 0; channel < 5; ++channel) {
        auto *box = f.form->findChild<QGroupBox *>(QStringLiteral("GroupBox%1").arg(channel));
        const QList<QWidget *> inside = box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        QCOMPARE(inside.size(), channel == 2 ? 4 : 3);
        for (QWidget *a : inside) {
            QVERIFY2(box->rect().contains(a->geometry()), qPrintable(a->objectName()));
            for (QWidget *b : inside) {
                if (a != b)
                    QVERIFY2(!a->geometry().intersects(b->geometry()),
                             qPrintable(a->objectName() + QStringLiteral(" covers ") + b->objectName()));
            }
        }
    }

    // All of it is on show, at the window's first size.
    auto *area = qobject_cast<QScrollArea *>(f.form->centralWidget());
    QVERIFY(area);
    QTRY_VERIFY(f.form->isVisible());
    QVERIFY(area->viewport()->rect().contains(everything));
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QCOMPARE(inClient(client, area->viewport()).topLeft(), QPoint(0, 0));

    // Made smaller than that, the rest is reached by scrolling.
    f.form->resize(700, 400);
    QTRY_VERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(area->horizontalScrollBar()->isVisible());
    QVERIFY(answerer.seen.isEmpty());
}

// Every button shows its whole caption in the font it has.
void TestWindow::buttonCaptionsFit()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    const QList<QPushButton *> buttons = f.form->findChildren<QPushButton *>();
    QCOMPARE(buttons.size(), 6);
    for (QPushButton *button : buttons)
        QVERIFY2(widgets::captionFits(*button), qPrintable(button->objectName()));
}

// A control byte's reversed cell reads on every list: its letter, every
// pixel of it, in the list's colour against the cell's full text colour.
void TestWindow::reversedCellsReadOnEveryList()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    for (int channel = 0; channel < 5; ++channel) {
        widgets::ChannelList *list = f.list(channel);
        list->clear();
        list->addDisplayLines({QStringLiteral("\u240A\u0081\u241B\u009D")}, 8);
        const QImage image = list->viewport()->grab().toImage();
        const QColor ink = list->palette().color(QPalette::Text);
        const QColor paper = list->palette().color(QPalette::Base);
        QRect cells;
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y) == ink)
                    cells |= QRect(x, y, 1, 1);
            }
        }
        QVERIFY2(cells.width() >= 4 * 5, qPrintable(QStringLiteral("channel %1").arg(channel)));
        int letter = 0;
        QColor letterColour;
        for (int y = cells.top(); y <= cells.bottom(); ++y) {
            for (int x = cells.left(); x <= cells.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel != ink) {
                    ++letter;
                    if (contrast(pixel, ink) < 4.5)
                        QFAIL(qPrintable(
                            QStringLiteral("channel %1: a faint pixel at %2, %3").arg(channel).arg(x).arg(y)));
                }
            }
        }
        // Four letters.
        QVERIFY2(letter >= 4 * 8, qPrintable(QStringLiteral("channel %1: %2").arg(channel).arg(letter)));
        QVERIFY(contrast(ink, paper) >= 4.5);
    }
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
    expected << "ListBox0"
             << "Button1" << entries(0) << "ListBox1"
             << "Button2" << entries(1) << "ListBox2"
             << "Button3" << entries(2) << "Button5"
             << "ListBox3"
             << "Button4" << entries(3) << "ListBox4" << entries(4) << "Button6";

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
    // The client area is what the frame leaves, and shows everything.
    const QSize frame = f.form->frameGeometry().size() - f.form->geometry().size();
    QCOMPARE(f.form->geometry().size(), QSize(989, 644) - frame);
    QVERIFY(f.form->centralWidget()->width() >= 981 && f.form->centralWidget()->height() >= 601);
}

void TestWindow::outerSizeForFrames_data()
{
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("outer");
    QTest::newRow("no window manager") << QSize(0, 0) << QSize(989, 644);
    QTest::newRow("openbox") << QSize(2, 25) << QSize(989, 644);
    QTest::newRow("openbox, tall title bar") << QSize(2, 37) << QSize(989, 644);
    QTest::newRow("Windows 7 style, 8 by 31") << QSize(8, 31) << QSize(989, 644);
    QTest::newRow("Windows 10 and 11 at 96 dpi") << QSize(16, 39) << QSize(997, 644);
    QTest::newRow("a very tall title") << QSize(2, 60) << QSize(989, 661);
    QTest::newRow("wide and tall") << QSize(20, 50) << QSize(1001, 651);
}

// The design's outer size where the frame leaves room for all the panels,
// otherwise just enough more.
void TestWindow::outerSizeForFrames()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, outer);
    QCOMPARE(app::outerSizeFor(frame), outer);
    QVERIFY((outer - frame).width() >= 981 && (outer - frame).height() >= 601);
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
    // The task bar reads the program's name from the first moment.
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Velbrin for QZ"));
    QCOMPARE(f.form->windowIconText(), QStringLiteral("Velbrin for QZ"));
    QVERIFY(!testsupport::isListening(f.form->session().core().reading(0)));
    QVERIFY(!testsupport::isOpen(f.form->session().core().reading(0)));
    QVERIFY(!QFile::exists(f.path(QStringLiteral("datalog.txt"))));

    f.form->setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(f.form->hasStarted());
    QVERIFY(testsupport::isListening(f.form->session().core().reading(0)));
    QVERIFY(testsupport::isOpen(f.form->session().core().reading(0)));
    QCOMPARE(f.lines(0), QStringList{QStringLiteral("opening COM port 1")});
    QTRY_VERIFY(QFile::exists(f.path(QStringLiteral("datalog.txt"))));
    QCOMPARE(f.form->windowTitle(), QStringLiteral("v1.10 Halvig's Ormwork WinSock Monitor/Redirect for K7"));
    QCOMPARE(f.form->windowIconText(), QStringLiteral("Velbrin for QZ"));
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
    QVERIFY(f.form->isShuttingDown());
    QTRY_VERIFY(f.form->hasStopped());
    QVERIFY(!f.form->isVisible());
    QCOMPARE(testsupport::readFile(f.path(QStringLiteral("velbrink7.dat"))), NoneSettings);
    QVERIFY(!testsupport::isListening(f.form->session().core().reading(0)));

    QFile::remove(f.path(QStringLiteral("velbrink7.dat")));
    f.form->close();
    f.form->shutDown();
    QVERIFY(!QFile::exists(f.path(QStringLiteral("velbrink7.dat"))));
    QVERIFY(answerer.seen.isEmpty());
}

// Closing with a device that stopped reading: the queued texts get their
// time to go out while the window stays, its timers firing and its status
// painted, and it closes once the ports are closed.
void TestWindow::closingWithAStalledDeviceKeepsTheWindowGoing()
{
    Fixture f;
    testsupport::Pty com1; // never read
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), "0\r\n0\r\n0\r\n1\r\n0\r\n"));
    DialogAnswerer answerer;
    f.start();
    const relay::RelayCore &core = f.form->session().core();
    QVERIFY(testsupport::isOpen(core.reading(3)));
    // Until a text finds the port's buffer full: the pseudo-terminal's own
    // is full too, and what waits in the port's cannot go out.
    int sent = 0;
    while (core.reading(3).refused == 0 && sent < 400) {
        QVERIFY(f.send(3, QByteArray(1000, 'x')));
        ++sent;
        QTRY_COMPARE(f.handled(3), quint64(sent));
    }
    QVERIFY2(core.reading(3).backlogBytes > 0, "the device took everything: it never stalled");

    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start();
    f.form->close();
    QVERIFY(f.form->isVisible());
    QVERIFY(!f.form->hasStopped());
    QElapsedTimer since;
    since.start();
    QTRY_VERIFY_WITH_TIMEOUT(f.form->hasStopped(), 10000);
    qInfo("%d ticks in %lld ms", ticks, since.elapsed());
    QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));
    QVERIFY(!f.form->isVisible());
    QVERIFY(!testsupport::isOpen(core.reading(3)));
    QVERIFY2(core.longestWaitMicroseconds() < relay::RelaySession::DrainMilliseconds * 1000,
             qPrintable(QString::number(core.longestWaitMicroseconds())));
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

// A value that is not a number on a later line of the settings file: its
// box comes once the ports named before it are open, and they relay while
// it is up.
void TestWindow::invalidValueBoxComesOnceThePortsAreOpen()
{
    Fixture f;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QVERIFY(testsupport::writeFile(f.path(QStringLiteral("velbrink7.dat")), "1\r\n0\r\nabc\r\n"));
    DialogAnswerer answerer;
    QByteArray relayedWhileUp;
    answerer.whileShown = [&](const testsupport::SeenDialog &) {
        if (f.send(0, "while the box is up"))
            relayedWhileUp = com1.readAtLeast(20);
    };
    f.start();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("Invalid numeric input."));
    QCOMPARE(relayedWhileUp, QByteArray("while the box is up\r"));
    QTRY_COMPARE(f.lines(0), (QStringList{QStringLiteral("opening COM port 1"),
                                          QStringLiteral("127.0.0.1>while the box is up")}));
    QCOMPARE(f.selector(0)->itemIndex(), 1);
}

void TestWindow::unavailablePortDialog()
{
    Fixture f;
    LEAVE_WITHOUT_DEVICE(f.workDir, 7, testsupport::NoDevice::LinkToNothing);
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
    QCOMPARE(f.lines(2), (QStringList{QStringLiteral("opening COM port 2"),
                                      QStringLiteral("1 lines in datalog file datalog.txt")}));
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

void TestWindow::clearDatalog_data()
{
    QTest::addColumn<int>("answer"); // 0 OK, 1 Cancel, 2 Escape
    QTest::addColumn<bool>("logPresent");
    QTest::addColumn<QStringList>("expected"); // lines after the start-up's; "*" ends a prefix

    QTest::newRow("OK erases") << 0 << true
                               << QStringList{QStringLiteral("Datalog file datalog.txt created at *"),
                                              QStringLiteral("1 lines in datalog file datalog.txt")};
    QTest::newRow("Cancel counts") << 1 << true << QStringList{QStringLiteral("3 lines in datalog file datalog.txt")};
    QTest::newRow("Escape is Cancel") << 2 << true
                                      << QStringList{QStringLiteral("3 lines in datalog file datalog.txt")};
    QTest::newRow("Cancel with the log gone creates it")
        << 1 << false << QStringList{QStringLiteral("Datalog file datalog.txt created at *")};
    QTest::newRow("OK with the log gone") << 0 << false
                                          << QStringList{QStringLiteral("Datalog file datalog.txt created at *"),
                                                         QStringLiteral("1 lines in datalog file datalog.txt")};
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
    QTRY_COMPARE(f.lines(2).size(), 1 + expected.size());
    const QStringList got = f.lines(2).mid(1);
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
    QTRY_COMPARE(f.lines(2).mid(1), (QStringList{QStringLiteral("127.0.0.1>during"), QStringLiteral("2 lines in datalog file datalog.txt")}));
}

// The status's colours read on the window's black.
void TestWindow::statusColoursRead()
{
    Fixture f;
    DialogAnswerer answerer;
    f.start();
    auto *status = f.form->findChild<widgets::StatusStrip *>(QStringLiteral("StatusLines"));
    QVERIFY(status);
    const QColor background = status->parentWidget()->palette().color(QPalette::Window);
    QVERIFY(contrast(status->normalColour(), background) >= 4.5);
    QVERIFY(contrast(status->problemColour(), background) >= 4.5);
    QVERIFY(status->normalColour() != status->problemColour());
    // Every channel's block shows all it says.
    for (int channel = 0; channel < 5; ++channel)
        QCOMPARE(status->shownLines(channel).join(QLatin1Char(' ')), status->text(channel));
}

// Another program holds channel 1's port: only its status line says so.
void TestWindow::statusLineShowsATakenPort_data()
{
    QTest::addColumn<bool>("serviceRuns");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("by another program") << false << "port taken" << "held by another program";
    // The service's place answers: the ports are the service's.
    QTest::newRow("by the service") << true << "taken by the Velbrin service"
                                    << "held by the Velbrin service, which relays this channel";
}

void TestWindow::statusLineShowsATakenPort()
{
    QFETCH(bool, serviceRuns);
    QFETCH(QString, state);
    QFETCH(QString, toolTip);

    Fixture f;
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::AnyIPv4, f.options.udpPorts[1], QAbstractSocket::DontShareAddress));
    QLocalServer service;
    if (serviceRuns)
        QVERIFY2(service.listen(f.options.serviceAddress), qPrintable(service.errorString()));
    DialogAnswerer answerer;
    f.start();
    QVERIFY(f.send(0, "one"));
    QVERIFY(f.send(0, QByteArray(1025, 'x')));

    auto *status = f.form->findChild<widgets::StatusStrip *>(QStringLiteral("StatusLines"));
    QVERIFY(status);
    QTRY_VERIFY2(status->text(1).startsWith(QStringLiteral("%1 %2 no device").arg(f.options.udpPorts[1]).arg(state)),
                 qPrintable(status->text(1)));
    QVERIFY(status->isProblem(1));
    QTRY_VERIFY(status->text(0).startsWith(QStringLiteral("%1 listening no device 1 in 1 too long last ")
                                               .arg(f.options.udpPorts[0])));
    QVERIFY2(status->toolTip(1).contains(toolTip), qPrintable(status->toolTip(1)));
    QVERIFY(f.lines(1).isEmpty());
    QVERIFY(answerer.seen.isEmpty());
}

// With --record, a block under the channels' says that it records, and how
// big the file is; once the recording has stopped, that it did, as a problem.
void TestWindow::statusShowsTheRecording()
{
    QTemporaryDir dir; // the recording outlives the window, which taps it
    const QString file = dir.filePath(QStringLiteral("meet.pcap"));
    velbrin::Result<std::unique_ptr<capture::Recorder>> opened = capture::Recorder::open(file);
    QVERIFY2(opened.ok(), qPrintable(opened.message()));
    const std::unique_ptr<capture::Recorder> recorder = std::move(opened).value();
    Fixture f;
    f.options.recorder = recorder.get();
    DialogAnswerer answerer;
    f.start();
    for (const char *text : {"one", "two", "three"})
        QVERIFY(f.send(0, text));

    auto *status = f.form->findChild<widgets::StatusStrip *>(QStringLiteral("StatusLines"));
    QVERIFY(status);
    // 24 bytes of header, then 16 + 28 + the payload for each datagram.
    const qint64 size = 24 + 3 * (16 + 28) + 3 + 3 + 5;
    QTRY_COMPARE(QFileInfo(file).size(), size);
    const QString shown = QStringLiteral("Recording %1 meet.pcap")
                              .arg(QLocale::c().formattedDataSize(size, 1, QLocale::DataSizeTraditionalFormat));
    QTRY_COMPARE(status->text(5), shown);
    QCOMPARE(status->shownLines(5).join(QLatin1Char(' ')), shown);
    QVERIFY(!status->isProblem(5));
    QVERIFY(status->toolTip(5).contains(QDir::toNativeSeparators(file)));
    // The channels' blocks stay whole beside it.
    for (int channel = 0; channel < 5; ++channel)
        QCOMPARE(status->shownLines(channel).join(QLatin1Char(' ')), status->text(channel));

    recorder->stop();
    QTRY_VERIFY(status->text(5).startsWith(QStringLiteral("Recording stopped ")));
    QVERIFY(status->isProblem(5));
    QVERIFY(answerer.seen.isEmpty());
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
