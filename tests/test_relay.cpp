// The relay core on its own, with no window: a datagram's text and display
// line, the listeners on real loopback UDP, the serial forms on
// pseudo-terminals (on Windows, COM port pairs), the data log, the hand-over
// to the window and the counters.
#include "relay/relaycore.h"

#include "reception/datagram.h"
#include "relay/displayfeed.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

using relay::RelayCore;
using testsupport::Pty;

namespace {

// A core in a fresh working directory, listening on free ports.
struct Fixture
{
    QTemporaryDir dir;
    RelayCore core{RelayCore::Options{dir.path()}};

    bool listenAll()
    {
        for (int c = 0; c < velbrin::ChannelCount; ++c) {
            if (!core.listen(c, 0))
                return false;
        }
        return true;
    }
    bool send(int channel, const QByteArray &payload) const
    {
        return testsupport::sendDatagram(core.localPort(channel), payload);
    }
    // Waits until the core has handled `count` datagrams on the channel.
    bool waitForHandled(int channel, quint64 count) const
    {
        return QTest::qWaitFor([&] { return core.counters(channel).handled >= count; }, 10000);
    }
    QByteArray log() const { return testsupport::readFile(dir.filePath(QStringLiteral("datalog.txt"))); }
};

QStringList displayed(const std::deque<relay::PendingLine> &lines)
{
    QStringList out;
    for (const relay::PendingLine &line : lines)
        out.append(reception::displayLine(line.senderIPv4, line.text));
    return out;
}

} // namespace

class TestRelay : public QObject
{
    Q_OBJECT

private slots:
    void datagramText_data();
    void datagramText();
    void eachChannelsPath_data();
    void eachChannelsPath();
    void oversizeIsDroppedWholeAndNextIsHandled();
    void burstIsHandledOnceEachInOrder();
    void takenPortLeavesOnlyThatChannelSilent();
    void openingPorts();
    void refusedTextsAreCountedAndStillLogged();
    void lostDeviceIsSignalled();
    void feedKeepsTheLastLinesAndWakesOnce();
};

void TestRelay::datagramText_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("line");

    const QString from = QStringLiteral("192.168.1.20>");
    QTest::newRow("plain") << QByteArray("LAP 12 01:02") << QByteArray("LAP 12 01:02") << from + "LAP 12 01:02";
    QTest::newRow("empty") << QByteArray() << QByteArray() << from;
    QTest::newRow("stops at zero byte") << QByteArray("AB\0CD", 5) << QByteArray("AB") << from + "AB";
    QTest::newRow("zero byte first") << QByteArray("\0XYZ", 4) << QByteArray() << from;
    QTest::newRow("line feed shown, on one row")
        << QByteArray("LAP 12\nTIME 01:02") << QByteArray("LAP 12\nTIME 01:02")
        << from + QStringLiteral("LAP 12\u240ATIME 01:02");
    QTest::newRow("CR, tab, 1 and DEL as symbols, not as nothing")
        << QByteArray("A\rB\t\x01\x7f") << QByteArray("A\rB\t\x01\x7f")
        << from + QStringLiteral("A\u240DB\u2409\u2401\u2421");
    QTest::newRow("8-bit bytes as the characters of the same code")
        << QByteArray("\xe9\xff") << QByteArray("\xe9\xff") << from + QChar(0xe9) + QChar(0xff);
    const QByteArray full(velbrin::MaxDatagramSize, 'x');
    QTest::newRow("1024 bytes whole") << full << full << from + QString(velbrin::MaxDatagramSize, u'x');
}

void TestRelay::datagramText()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, text);
    QFETCH(QString, line);
    const QByteArrayView got = reception::datagramText(payload);
    QCOMPARE(got.toByteArray(), text);
    QCOMPARE(reception::displayLine(QHostAddress(QStringLiteral("192.168.1.20")).toIPv4Address(), got), line);
}

void TestRelay::eachChannelsPath_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("onTheLine");
    QTest::addColumn<bool>("logged");

    // Two texts, "HELLO" and an empty one, in each channel's serial form.
    QTest::newRow("channel 0: text and CR") << 0 << QByteArray("HELLO\r\r") << false;
    QTest::newRow("channel 1: text and CR") << 1 << QByteArray("HELLO\r\r") << false;
    QTest::newRow("channel 2: text and CR, and logged") << 2 << QByteArray("HELLO\r\r") << true;
    QTest::newRow("channel 3: text and CR") << 3 << QByteArray("HELLO\r\r") << false;
    QTest::newRow("channel 4: the bytes alone") << 4 << QByteArray("HELLO") << false;
}

// Each channel writes its own serial form, logs only on channel 2, and hands
// the display line over after both.
void TestRelay::eachChannelsPath()
{
    QFETCH(int, channel);
    QFETCH(QByteArray, onTheLine);
    QFETCH(bool, logged);

    Fixture f;
    QVERIFY(f.listenAll());
    std::ignore = f.core.createDatalog();
    const QByteArray header = f.log();
    QVERIFY(header.startsWith("File created at "));
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(f.core.openPort(channel, 1).outcome, redirect::PortOpening::Opened);

    QSignalSpy pending(&f.core, &RelayCore::displayPending);
    QVERIFY(f.send(channel, "HELLO"));
    QVERIFY(f.send(channel, QByteArray()));
    QVERIFY(f.waitForHandled(channel, 2));

    QCOMPARE(com1.readAtLeast(onTheLine.size()), onTheLine);
    QCOMPARE(f.log(), logged ? header + "HELLO\r\n\r\n" : header);
    QTRY_VERIFY(pending.count() >= 1);
    const relay::PendingLines lines = f.core.feed().takeAll();
    const QStringList expected{QStringLiteral("127.0.0.1>HELLO"), QStringLiteral("127.0.0.1>")};
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        QCOMPARE(displayed(lines[c]), c == channel ? expected : QStringList());
    const relay::ChannelCounters counters = f.core.counters(channel);
    QCOMPARE(counters.received, 2u);
    QCOMPARE(counters.relayed, 2u);
    QCOMPARE(counters.logged, logged ? 2u : 0u);
}

void TestRelay::oversizeIsDroppedWholeAndNextIsHandled()
{
    Fixture f;
    QVERIFY(f.core.listen(2, 0));
    std::ignore = f.core.createDatalog();
    const QByteArray header = f.log();

    const QByteArray exact(1024, 'a');
    QVERIFY(f.send(2, exact));
    QVERIFY(f.send(2, QByteArray(1025, 'b')));
    QVERIFY(f.send(2, QByteArray(4000, 'c')));
    QVERIFY(f.send(2, "after"));
    QVERIFY(f.waitForHandled(2, 4));

    QCOMPARE(displayed(f.core.feed().takeAll()[2]),
             (QStringList{"127.0.0.1>" + QString::fromLatin1(exact), "127.0.0.1>after"}));
    QCOMPARE(f.log(), header + exact + "\r\nafter\r\n");
    QCOMPARE(f.core.counters(2).tooLong, 2u);
}

// Many more datagrams than a list keeps, to two channels, one of them logged:
// each one the relay takes is handled once, in order, on its own channel.
// (Whether the system dropped any before the relay saw them is the
// benchmark's business, not this test's.)
void TestRelay::burstIsHandledOnceEachInOrder()
{
    Fixture f;
    QVERIFY(f.listenAll());
    std::ignore = f.core.createDatalog();
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(f.core.openPort(0, 1).outcome, redirect::PortOpening::Opened);

    constexpr int PerChannel = 2000;
    QUdpSocket sender;
    for (int i = 0; i < PerChannel; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        for (const int c : {0, 2}) {
            while (sender.writeDatagram(number, QHostAddress::LocalHost, f.core.localPort(c)) < 0)
                QThread::usleep(50);
        }
        if (i % 100 == 99)
            QThread::msleep(1);
    }
    const QByteArray lastNumber = QByteArray::number(PerChannel - 1).rightJustified(6, '0');
    QTRY_VERIFY_WITH_TIMEOUT(f.log().endsWith(lastNumber + "\r\n"), 20000);

    // The log: a header, then strictly rising numbers.
    QList<QByteArray> logged = f.log().split('\n');
    logged.removeFirst();
    logged.removeLast();
    QCOMPARE(quint64(logged.size()), f.core.counters(2).received);
    QCOMPARE(f.core.counters(2).logged, f.core.counters(2).received);
    int previous = -1;
    for (const QByteArray &line : std::as_const(logged)) {
        QVERIFY2(line.chopped(1).toInt() > previous, line.constData());
        previous = line.chopped(1).toInt();
    }

    // The serial line: the same for channel 0, all of it relayed.
    QByteArray serial = com1.readAtLeast(7 * qsizetype(f.core.counters(0).received), 20000);
    QCOMPARE(serial.count('\r'), qsizetype(f.core.counters(0).received));
    QVERIFY(serial.endsWith(lastNumber + '\r'));

    // The window would see the last 200 of each, the rest superseded.
    const relay::PendingLines lines = f.core.feed().takeAll();
    for (const int c : {0, 2}) {
        QCOMPARE(qsizetype(lines[c].size()), relay::DisplayFeed::LinesKept);
        QCOMPARE(lines[c].back().text, lastNumber);
        QCOMPARE(f.core.counters(c).superseded + lines[c].size(), f.core.counters(c).received);
    }
}

void TestRelay::takenPortLeavesOnlyThatChannelSilent()
{
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));

    Fixture f;
    QVERIFY(!f.core.listen(0, squatter.localPort()));
    QVERIFY(!f.core.isListening(0));
    QVERIFY(f.core.listen(1, 0));

    QVERIFY(f.send(1, "still here"));
    QVERIFY(f.waitForHandled(1, 1));
    QCOMPARE(displayed(f.core.feed().takeAll()[1]), QStringList{"127.0.0.1>still here"});

    // Nor may the program's own listener be shared by a later socket.
    QUdpSocket intruder;
    QVERIFY(!intruder.bind(QHostAddress::AnyIPv4, f.core.localPort(1), QAbstractSocket::ShareAddress));
}

// Each open is exclusive: within the program, and through two COM numbers
// that name one device.
void TestRelay::openingPorts()
{
    Fixture f;
    Pty device;
#ifdef Q_OS_WIN
    // The system names the ports: nothing is behind COM4000 or COM4001
    // (tools/windows/test.sh sets up COM1 to COM16), and a file COM4001 in the
    // working directory is not opened in the port's place (COM1 to COM9 are
    // device names in every folder, so no file can take theirs). A device has
    // one COM number, so its "other name" is the same one; and as wine lets a
    // COM port be opened more than once, a port in use is not refused.
    constexpr quint16 Nothing = 4000;
    constexpr quint16 File = 4001;
    constexpr quint16 OtherName = 3;
    QVERIFY(device.linkAs(f.dir.path(), 3));
#else
    constexpr quint16 Nothing = 9;
    constexpr quint16 File = 5;
    constexpr quint16 OtherName = 4;
    QVERIFY(device.linkAs(f.dir.path(), 3) && device.linkAs(f.dir.path(), OtherName));
#endif
    const QString file = f.dir.filePath(QStringLiteral("COM%1").arg(File));
    QVERIFY(testsupport::writeFile(file, "not a device"));

    using redirect::PortOpening;
    QCOMPARE(f.core.openPort(0, Nothing).outcome, PortOpening::Unavailable); // nothing behind it
    QCOMPARE(f.core.openPort(0, File).outcome, PortOpening::Unavailable); // a regular file
    QCOMPARE(f.core.openPort(0, 0).outcome, PortOpening::Unavailable); // names no device
    QCOMPARE(f.core.openPort(0, 3).outcome, PortOpening::Opened);
    QCOMPARE(f.core.openPort(0, 3).outcome, PortOpening::AlreadyOpen);
#ifndef Q_OS_WIN
    QCOMPARE(f.core.openPort(1, 3).outcome, PortOpening::Unavailable);
    QCOMPARE(f.core.openPort(2, OtherName).outcome, PortOpening::Unavailable);
#endif
    QVERIFY(f.core.isPortOpen(0) && !f.core.isPortOpen(1) && !f.core.isPortOpen(2));

    f.core.closeAllPorts();
    QVERIFY(!f.core.isPortOpen(0));
    QCOMPARE(f.core.openPort(2, OtherName).outcome, PortOpening::Opened);
    QCOMPARE(testsupport::readFile(file), QByteArray("not a device"));
}

// A device that stops reading: once its 4096-byte buffer is full, texts are
// refused and counted, and channel 2 still logs every one of them.
void TestRelay::refusedTextsAreCountedAndStillLogged()
{
    Fixture f;
    QVERIFY(f.core.listen(2, 0));
    std::ignore = f.core.createDatalog();
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(f.core.openPort(2, 1).outcome, redirect::PortOpening::Opened);

#ifdef Q_OS_WIN
    // Two pseudo-terminals and socat's buffer between them hold some 50 KB.
    constexpr int Texts = 100;
#else
    constexpr int Texts = 40;
#endif
    for (int i = 0; i < Texts; ++i) {
        QVERIFY(f.send(2, QByteArray(1000, char('A' + i % 26))));
        QVERIFY(f.waitForHandled(2, quint64(i + 1)));
    }
    const relay::ChannelCounters counters = f.core.counters(2);
    QVERIFY(counters.refused > 0);
    QCOMPARE(counters.relayed + counters.refused, quint64(Texts));
    QCOMPARE(counters.logged, quint64(Texts));
    QCOMPARE(f.log().count('\n'), Texts + 1);
}

void TestRelay::lostDeviceIsSignalled()
{
#ifdef Q_OS_WIN
    SKIP_UNLESS(VanishingDevice);
#else
    Fixture f;
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(f.core.openPort(3, 1).outcome, redirect::PortOpening::Opened);
    QSignalSpy lost(&f.core, &RelayCore::portLost);

    com1.closeMaster();
    QTRY_COMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toInt(), 3);
    QVERIFY(!f.core.isPortOpen(3));
    QTest::qWait(100);
    QCOMPARE(lost.count(), 1);
#endif
}

void TestRelay::feedKeepsTheLastLinesAndWakesOnce()
{
    relay::DisplayFeed feed;
    QVERIFY(feed.push(1, 1, "first"));
    for (int i = 2; i <= 250; ++i)
        QVERIFY(!feed.push(1, 1, QByteArray::number(i)));
    QVERIFY(!feed.push(3, 1, "other channel"));

    relay::PendingLines lines = feed.takeAll();
    QCOMPARE(qsizetype(lines[1].size()), relay::DisplayFeed::LinesKept);
    QCOMPARE(lines[1].front().text, QByteArray("51"));
    QCOMPARE(lines[1].back().text, QByteArray("250"));
    QCOMPARE(feed.supersededCount(1), 50u);
    QCOMPARE(lines[3].size(), size_t(1));

    // Taken: the next line wakes the window again.
    QVERIFY(feed.push(0, 1, "next"));
    QCOMPARE(feed.takeAll()[0].size(), size_t(1));
}

QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
