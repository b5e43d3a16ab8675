// The relay core on its own, with no window: a datagram's text and display
// line, the listeners on real loopback UDP, the serial forms on
// pseudo-terminals (on Windows, COM port pairs), the data log, the hand-over
// to the window and the counters.
#include "relay/relaycore.h"
#include "relay/relaysession.h"

#include "reception/datagram.h"
#include "relay/displayfeed.h"
#include "portopened.h"
#include "readings.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

using relay::RelayCore;
Q_DECLARE_METATYPE(redirect::Redirector::MissingPorts)
using testsupport::Pty;

namespace {

// Why the floods, with the reloads among them, are not run under wine.
constexpr char SlowUnderWine[] =
    "under wine the flood and the reloads run several times slower than natively (the flood's last datagram was "
    "counted after about 19 s, and 1 to 7 reloads fitted where 10 are needed): the limits are a native system's; "
    "the counting is the same code on every system and runs in the Linux suite";

// A core in a fresh working directory, listening on free ports (or on the
// ports given).
struct Fixture
{
    explicit Fixture(const std::array<quint16, velbrin::ChannelCount> &ports = {})
        : core(RelayCore::Options{.workingDirectory = dir.path(), .udpPorts = ports})
    {}

    QTemporaryDir dir;
    RelayCore core;

    bool listenAll()
    {
        for (int c = 0; c < velbrin::ChannelCount; ++c) {
            if (!core.listen(c).ok())
                return false;
        }
        return true;
    }
    bool send(int channel, const QByteArray &payload) const
    {
        return testsupport::sendDatagram(core.reading(channel).udpPort, payload);
    }
    // Waits until the core has handled `count` datagrams on the channel.
    bool waitForHandled(int channel, quint64 count) const
    {
        return QTest::qWaitFor([&] { return testsupport::handled(core.reading(channel)) >= count; }, 10000);
    }
    QByteArray log() const { return testsupport::readFile(dir.filePath(QStringLiteral("datalog.txt"))); }
    // Creates the data log afresh and waits for the relay's report.
    bool createDatalog()
    {
        bool reported = false;
        const QMetaObject::Connection watch = QObject::connect(
            &core, &RelayCore::datalogReady, &core, [&reported](const storage::DatalogReport &) { reported = true; });
        core.createDatalog();
        const bool ok = QTest::qWaitFor([&reported] { return reported; }, 10000);
        QObject::disconnect(watch);
        return ok;
    }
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
    void channel4CountsATextSentInPartAsCut();
    void feedKeepsTheLastLinesAndWakesOnce();
    void snapshotReadsWhatEachChannelDoes();
    void backlogFollowsTheDevice();
    void drainOfAStalledDeviceLeavesTheOwnerFree();
    void datalogReportsComeBySignalInOrder();
    void sessionStartsUpAndShutsDown();
    void sessionReloadsItsChoices();
    void reloadUnderTrafficLosesNothing_data();
    void reloadUnderTrafficLosesNothing();
    void badSettingsValueIsReportedOnceThePortsAreOpen();
    void countsAddUpFromTheFirstTextOfAStartUp_data();
    void countsAddUpFromTheFirstTextOfAStartUp();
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
    QTest::newRow("Latin-1 bytes as the characters of the same code")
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
    QVERIFY(f.createDatalog());
    const QByteArray header = f.log();
    QVERIFY(header.startsWith("File created at "));
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(testsupport::openingOf(f.core.openPort(channel, 1)), QStringLiteral("opened"));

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
    const relay::ChannelReading counters = f.core.reading(channel);
    QCOMPARE(counters.received, 2u);
    QCOMPARE(counters.relayed, 2u);
    QCOMPARE(counters.logged, logged ? 2u : 0u);
}

void TestRelay::oversizeIsDroppedWholeAndNextIsHandled()
{
    Fixture f;
    QVERIFY(f.core.listen(2).ok());
    QVERIFY(f.createDatalog());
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
    QCOMPARE(f.core.reading(2).tooLong, 2u);
    QCOMPARE(f.core.reading(2).received, 2u); // too long ones are not texts taken
}

// Many more datagrams than a list keeps, to two channels, one of them logged:
// each one the relay takes is handled once, in order, on its own channel.
// (Whether the system dropped any before the relay saw them is the
// benchmark's business, not this test's.)
void TestRelay::burstIsHandledOnceEachInOrder()
{
    Fixture f;
    QVERIFY(f.listenAll());
    QVERIFY(f.createDatalog());
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(testsupport::openingOf(f.core.openPort(0, 1)), QStringLiteral("opened"));

    constexpr int PerChannel = 2000;
    QUdpSocket sender;
    for (int i = 0; i < PerChannel; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        for (const int c : {0, 2}) {
            while (sender.writeDatagram(number, QHostAddress::LocalHost, f.core.reading(c).udpPort) < 0)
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
    QCOMPARE(quint64(logged.size()), f.core.reading(2).received);
    QCOMPARE(f.core.reading(2).logged, f.core.reading(2).received);
    int previous = -1;
    for (const QByteArray &line : std::as_const(logged)) {
        QVERIFY2(line.chopped(1).toInt() > previous, line.constData());
        previous = line.chopped(1).toInt();
    }

    // The serial line: channel 0's texts that the port took, each whole and
    // once, in order; those it had no room for are counted as refused.
    // Channel 0 may still be behind channel 2 here, so the line is read up
    // to channel 0's last text, and the counts once they have settled.
    QByteArray serial;
    const QDeadlineTimer serialDeadline(20000);
    while (!serial.endsWith(lastNumber + '\r') && !serialDeadline.hasExpired())
        serial += com1.readAtLeast(1, 100);
    QVERIFY2(serial.endsWith(lastNumber + '\r'), serial.right(40).constData());
    QList<QByteArray> relayed = serial.split('\r');
    relayed.removeLast(); // after the last CR
    QTRY_COMPARE_WITH_TIMEOUT(f.core.reading(0).relayed, quint64(relayed.size()), 5000);
    const relay::ChannelReading zero = f.core.reading(0);
    QCOMPARE(zero.relayed + zero.refused, zero.received);
    previous = -1;
    for (const QByteArray &text : std::as_const(relayed)) {
        QVERIFY2(text.size() == 6 && text.toInt() > previous, text.constData());
        previous = text.toInt();
    }
    // Written as fast as a pseudo-terminal takes them, no text waits for
    // room on Linux; Windows hands each write over and collects it later,
    // and may run out of room.
    if (testsupport::whySystemLacks(testsupport::Capability::WritesNeverWait).isEmpty())
        QCOMPARE(zero.refused, 0u);
    qInfo("channel 0: %llu received, %llu relayed, %llu refused", quint64(zero.received), quint64(zero.relayed),
          quint64(zero.refused));

    // The window would see the last 200 of each, the rest superseded.
    const relay::PendingLines lines = f.core.feed().takeAll();
    for (const int c : {0, 2}) {
        QCOMPARE(qsizetype(lines[c].size()), relay::DisplayFeed::LinesKept);
        QCOMPARE(lines[c].back().text, lastNumber);
        QCOMPARE(f.core.reading(c).superseded + lines[c].size(), f.core.reading(c).received);
    }
}

void TestRelay::takenPortLeavesOnlyThatChannelSilent()
{
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));

    Fixture f({squatter.localPort()});
    QVERIFY(!f.core.listen(0).ok());
    QVERIFY(!testsupport::isListening(f.core.reading(0)));
    QVERIFY(f.core.listen(1).ok());

    QVERIFY(f.send(1, "still here"));
    QVERIFY(f.waitForHandled(1, 1));
    QCOMPARE(displayed(f.core.feed().takeAll()[1]), QStringList{"127.0.0.1>still here"});

    // Nor may the program's own listener be shared by a later socket.
    QUdpSocket intruder;
    QVERIFY(!intruder.bind(QHostAddress::AnyIPv4, f.core.reading(1).udpPort, QAbstractSocket::ShareAddress));
}

// Each open is exclusive: within the program, and through two COM numbers
// that name one device.
void TestRelay::openingPorts()
{
    Fixture f;
    Pty device;
    // Nothing is behind COM4000 or COM4001 (on Linux no ttyS device; on
    // Windows, tools/windows/test.sh sets up COM1 to COM16), and a regular
    // file COM4001 in the working directory is refused (on Windows it is not
    // opened in the port's place: the system names the ports). Where a
    // device has one COM number only, its "other name" is the same one; and
    // where a port may be opened more than once (wine), a port in use is not
    // refused.
    constexpr quint16 Nothing = 4000;
    constexpr quint16 File = 4001;
    const bool twoNames = testsupport::whySystemLacks(testsupport::Capability::TwoComNumbers).isEmpty();
    const quint16 OtherName = twoNames ? 4 : 3;
    // Where entries in the working directory name the devices (what gives a
    // device two COM numbers), the file there is found and refused as no
    // serial device; elsewhere the system's own ports are all there is.
    const QString FileOpening = twoNames ? QStringLiteral("unusable") : QStringLiteral("not found");
    QVERIFY(device.linkAs(f.dir.path(), 3) && device.linkAs(f.dir.path(), OtherName));
    const QString file = f.dir.filePath(QStringLiteral("COM%1").arg(File));
    QVERIFY(testsupport::writeFile(file, "not a device"));

    using testsupport::openingOf;
    // Nothing behind it (where the machine has that ttyS device, no line).
    QVERIFY(velbrin::portUnavailable(f.core.openPort(0, Nothing)));
    QCOMPARE(openingOf(f.core.openPort(0, File)), FileOpening); // a regular file
    QCOMPARE(openingOf(f.core.openPort(0, 0)), QStringLiteral("not found")); // names no device
    QCOMPARE(openingOf(f.core.openPort(0, 3)), QStringLiteral("opened"));
    QCOMPARE(openingOf(f.core.openPort(0, 3)), QStringLiteral("already open"));
    if (testsupport::whySystemLacks(testsupport::Capability::ExclusivePorts).isEmpty()) {
        QCOMPARE(openingOf(f.core.openPort(1, 3)), QStringLiteral("in use"));
        QCOMPARE(openingOf(f.core.openPort(2, OtherName)), QStringLiteral("in use"));
    }
    QVERIFY(testsupport::isOpen(f.core.reading(0)) && !testsupport::isOpen(f.core.reading(1)) && !testsupport::isOpen(f.core.reading(2)));

    f.core.closeAllPorts();
    QTRY_VERIFY(!testsupport::isOpen(f.core.reading(0)));
    QCOMPARE(openingOf(f.core.openPort(2, OtherName)), QStringLiteral("opened"));
    QCOMPARE(testsupport::readFile(file), QByteArray("not a device"));
}

// A device that stops reading: once its 4096-byte buffer is full, texts are
// refused and counted, and channel 2 still logs every one of them, whole and
// in order, and hands every one to the window.
void TestRelay::refusedTextsAreCountedAndStillLogged()
{
    Fixture f;
    QVERIFY(f.core.listen(2).ok());
    QVERIFY(f.createDatalog());
    const QByteArray header = f.log();
    QVERIFY(header.startsWith("File created at "));
    Pty com1; // its master side is never read
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(testsupport::openingOf(f.core.openPort(2, 1)), QStringLiteral("opened"));

    // Texts of 1000 bytes, more of them than the device and its line hold.
    const int Texts = int(Pty::unreadCapacity() / 1000);
    QByteArray logged;
    QStringList shown;
    for (int i = 0; i < Texts; ++i) {
        const QByteArray text = QByteArray::number(i).rightJustified(1000, '.');
        QVERIFY(f.send(2, text));
        QVERIFY(f.waitForHandled(2, quint64(i + 1)));
        logged += text + "\r\n";
        shown += "127.0.0.1>" + QString::fromLatin1(text);
    }
    const relay::ChannelReading counters = f.core.reading(2);
    QVERIFY(counters.refused > 0);
    QCOMPARE(counters.relayed + counters.refused, quint64(Texts));
    QCOMPARE(counters.logged, quint64(Texts));
    QCOMPARE(f.log(), header + logged);
    QCOMPARE(displayed(f.core.feed().takeAll()[2]), shown);
}

// Channel 4 writes a text byte by byte, so a device that stops reading
// fills the 4096-byte buffer part-way through one: that text went out in
// part and counts as cut, a text of which nothing went out as refused. What
// the device gets is the relayed texts whole and the first bytes of each
// cut one, in order.
void TestRelay::channel4CountsATextSentInPartAsCut()
{
    Fixture f;
    QVERIFY(f.core.listen(4).ok());
    Pty com1; // not read until the end
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(testsupport::openingOf(f.core.openPort(4, 1)), QStringLiteral("opened"));

    // Each text one letter 1000 times, the next text the next letter: on
    // the line each text is a run of its own letter.
    constexpr qsizetype Size = 1000;
    const auto letter = [](int i) { return char('a' + i % 26); };
    int sent = 0;
    while (f.core.reading(4).refused < 2 && sent < 200) {
        QVERIFY(f.send(4, QByteArray(Size, letter(sent))));
        QVERIFY(f.waitForHandled(4, quint64(++sent)));
    }
    const relay::ChannelReading full = f.core.reading(4);
    QVERIFY2(full.refused >= 2, "the device took everything: it never stalled");
    // Usually one; more when the system makes room for a few bytes meanwhile.
    QVERIFY(full.cut >= 1);
    QCOMPARE(full.relayed + full.refused + full.cut, full.received);
    QCOMPARE(full.received, quint64(sent));

    QByteArray line;
    while (line.size() < qsizetype(full.relayed) * Size + qsizetype(full.cut))
        line += com1.readAtLeast(1, 5000);
    QTRY_COMPARE(f.core.reading(4).backlogBytes, 0);
    line += com1.read(300, 100);
    // The runs of one letter, each a text sent, whole or in part, in the
    // order sent (the refused ones, fewer than 26 in all, leave no run).
    quint64 whole = 0;
    quint64 parts = 0;
    int text = 0;
    for (qsizetype start = 0; start < line.size();) {
        qsizetype end = start;
        while (end < line.size() && line.at(end) == line.at(start))
            ++end;
        while (text < sent && letter(text) != line.at(start))
            ++text;
        QVERIFY2(text < sent,
                 qPrintable(QStringLiteral("a run of %1 at %2, out of order").arg(line.at(start)).arg(start)));
        ++text;
        QVERIFY2(end - start <= Size, qPrintable(QStringLiteral("%1 bytes of one text").arg(end - start)));
        ++(end - start == Size ? whole : parts);
        start = end;
    }
    QCOMPARE(whole, full.relayed);
    QCOMPARE(parts, full.cut);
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

// What the snapshot says, from before the first listen to the ports'
// closing: states, numbers and counts, every channel on its own.
void TestRelay::snapshotReadsWhatEachChannelDoes()
{
    using Listening = relay::ChannelReading::Listening;
    using Device = relay::ChannelReading::Device;
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    Fixture f({squatter.localPort()});
    const std::array<qint32, velbrin::ChannelCount> baudRates = velbrin::productionBaudRates();

    const relay::RelaySnapshot before = f.core.snapshot();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        QCOMPARE(before[c].listening, Listening::Waiting);
        QCOMPARE(before[c].device, Device::None);
        QCOMPARE(before[c].baudRate, baudRates[c]);
        QCOMPARE(before[c].msSinceLastDatagram, -1);
    }

    QVERIFY(!f.core.listen(0).ok());
    QVERIFY(f.core.listen(1).ok());
    Pty com2;
    QVERIFY(com2.linkAs(f.dir.path(), 2));
    QCOMPARE(testsupport::openingOf(f.core.openPort(1, 2)), QStringLiteral("opened"));
    QVERIFY(f.send(1, "one"));
    QVERIFY(f.send(1, QByteArray(1025, 'x')));
    QVERIFY(f.send(1, "two"));
    QVERIFY(f.waitForHandled(1, 3));
    QCOMPARE(com2.readAtLeast(8), QByteArray("one\rtwo\r"));

    const relay::RelaySnapshot after = f.core.snapshot();
    QCOMPARE(after[0].listening, Listening::Taken);
    QCOMPARE(after[0].udpPort, squatter.localPort());
    QCOMPARE(after[1].listening, Listening::Yes);
    QVERIFY(after[1].udpPort != 0);
    QCOMPARE(after[1].device, Device::Open);
    QCOMPARE(after[1].comNumber, quint16(2));
    QCOMPARE(after[1].received, 2u);
    QCOMPARE(after[1].tooLong, 1u);
    QCOMPARE(after[1].relayed + after[1].refused, after[1].received);
    QCOMPARE(after[1].logged, 0u);
    QVERIFY(after[1].msSinceLastDatagram >= 0);
    QVERIFY(after[1].msSinceLastDatagram < 10000);
    for (int c : {2, 3, 4}) {
        QCOMPARE(after[c].listening, Listening::Waiting);
        QCOMPARE(after[c].received, 0u);
        QCOMPARE(after[c].msSinceLastDatagram, -1);
    }

    f.core.closeAllPorts();
    f.core.closeListeners();
    QTRY_COMPARE(f.core.reading(1).listening, Listening::Waiting);
    const relay::ChannelReading closed = f.core.reading(1);
    QCOMPARE(closed.device, Device::None);
    QCOMPARE(closed.comNumber, quint16(0));
    QCOMPARE(closed.listening, Listening::Waiting);
    QCOMPARE(closed.received, 2u); // the counts stay
}

// The backlog grows while the device does not read and goes back to nothing
// once it does, with no datagram in between.
void TestRelay::backlogFollowsTheDevice()
{
    Fixture f;
    QVERIFY(f.core.listen(3).ok());
    Pty com1;
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(testsupport::openingOf(f.core.openPort(3, 1)), QStringLiteral("opened"));
    QCOMPARE(f.core.reading(3).backlogBytes, 0);

    int sent = 0;
    while (f.core.reading(3).backlogBytes == 0 && sent < 200) {
        QVERIFY(f.send(3, QByteArray(1000, char('A' + sent % 26))));
        QVERIFY(f.waitForHandled(3, quint64(++sent)));
    }
    const relay::ChannelReading full = f.core.reading(3);
    QVERIFY2(full.backlogBytes > 0, "the device took everything: it never stalled");
    QVERIFY(full.backlogBytes <= 4096);
    QCOMPARE(full.backlogMilliseconds(), full.backlogBytes * 10 * 1000 / full.baudRate);

    std::ignore = com1.read(5000, 300);
    QTRY_COMPARE(f.core.reading(3).backlogBytes, 0);
}

// The end of a run with a device that stopped reading: the drain runs into
// its limit on the relay thread while the owner's thread goes on (its timers
// fire), then the ports close and drained() comes.
void TestRelay::drainOfAStalledDeviceLeavesTheOwnerFree()
{
    Fixture f;
    QVERIFY(f.core.listen(3).ok());
    Pty com1; // never read
    QVERIFY(com1.linkAs(f.dir.path(), 1));
    QCOMPARE(testsupport::openingOf(f.core.openPort(3, 1)), QStringLiteral("opened"));
    // Until a text finds the port's buffer full: the pseudo-terminal's own
    // is full too, and what waits in the port's cannot go out.
    int sent = 0;
    while (f.core.reading(3).refused == 0 && sent < 400) {
        QVERIFY(f.send(3, QByteArray(1000, 'x')));
        QVERIFY(f.waitForHandled(3, quint64(++sent)));
    }
    QVERIFY2(f.core.reading(3).backlogBytes > 0, "the device took everything: it never stalled");

    constexpr int DrainMilliseconds = 1000;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&ticks] { ++ticks; });
    tick.start();
    QSignalSpy drained(&f.core, &RelayCore::drained);
    QElapsedTimer since;
    since.start();
    f.core.closeListeners();
    f.core.drainAndClosePorts(DrainMilliseconds);
    QCOMPARE(ticks, 0);
    QVERIFY(drained.wait(DrainMilliseconds + 10000));
    const qint64 took = since.elapsed();
    // The device got its time, and no more than that; the owner's thread
    // ran its timers all along and never waited on the drain.
    QVERIFY2(took >= DrainMilliseconds * 9 / 10, qPrintable(QString::number(took)));
    QVERIFY2(ticks >= 10, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(took)));
    QVERIFY2(f.core.longestWaitMicroseconds() < DrainMilliseconds * 1000,
             qPrintable(QString::number(f.core.longestWaitMicroseconds())));
    QVERIFY(!testsupport::isOpen(f.core.reading(3)));
    QCOMPARE(f.core.reading(3).listening, relay::ChannelReading::Listening::Waiting);
}

// Creating and counting the log: the calls return at once, and the reports
// come by signal in the order they were asked for.
void TestRelay::datalogReportsComeBySignalInOrder()
{
    Fixture f;
    QVERIFY(testsupport::writeFile(f.dir.filePath(QStringLiteral("datalog.txt")), "File created at 5\r\nA\r\n"));
    QStringList reports;
    connect(&f.core, &RelayCore::datalogReady, this, [&reports](const storage::DatalogReport &report) {
        reports += report.ok() ? report.value().join(u'|') : QStringLiteral("error: ") + report.message();
    });
    f.core.countDatalogLines();
    f.core.createDatalog();
    f.core.countDatalogLines();
    QCOMPARE(reports, QStringList());
    QTRY_COMPARE(reports.size(), 3);
    QCOMPARE(reports[0], QStringLiteral("2 lines in datalog file datalog.txt"));
    QVERIFY2(reports[1].startsWith(QStringLiteral("Datalog file datalog.txt created at ")), qPrintable(reports[1]));
    QCOMPARE(reports[2], QStringLiteral("1 lines in datalog file datalog.txt"));
}

namespace {

// Where a session's reports go, recorded; no selectors, so the choices stand
// as loaded.
class RecordingHost final : public relay::SessionHost
{
public:
    relay::RelaySession *session = nullptr;
    std::array<QStringList, velbrin::ChannelCount> lines;
    QStringList dialogs;
    QStringList errors;
    QList<int> taken;
    relay::RelaySnapshot whenPrepared{};
    // Runs while the error report is "up".
    std::function<void()> onError;

    int selectorIndex(int channel) const override { return session->assignments().at(channel); }
    void setSelectorIndex(int, int) override {}
    void showUnavailable(int, const QString &text) override { dialogs.append(text); }
    void addReportLine(int channel, const QString &line) override { lines.at(channel).append(line); }
    void reportError(const QString &message) override
    {
        errors.append(message);
        if (onError)
            onError();
    }
    void prepareStartUp() override { whenPrepared = session->snapshot(); }
    void portTaken(int channel, quint16) override { taken.append(channel); }
    void readingChoicesAgain() override { ++reloads; }
    int reloads = 0;
};

} // namespace

// A session with no window: Waiting on its ports until the start-up, which
// listens, opens the saved choices and reports the data log; the shutdown
// saves the choices and closes everything, once.
void TestRelay::sessionStartsUpAndShutsDown()
{
    using Listening = relay::ChannelReading::Listening;
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("velbrink7.dat"));
    QVERIFY(testsupport::writeFile(settings, "0\r\n3\r\n0\r\n0\r\n0\r\n"));
    Pty com3;
    QVERIFY(com3.linkAs(dir.path(), 3));
    const QList<quint16> free = testsupport::freeUdpPorts(velbrin::ChannelCount);
    QCOMPARE(free.size(), velbrin::ChannelCount);
    relay::RelaySession::Options options;
    options.relay.workingDirectory = dir.path();
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        options.relay.udpPorts[c] = free[c];
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress::AnyIPv4, free[4], QAbstractSocket::DontShareAddress));

    RecordingHost host;
    relay::RelaySession session(host, options);
    host.session = &session;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        QCOMPARE(session.snapshot()[c].listening, Listening::Waiting);
        QCOMPARE(session.snapshot()[c].udpPort, free[c]);
    }

    session.startUp();
    QVERIFY(session.hasStarted());
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        QCOMPARE(host.whenPrepared[c].listening, Listening::Waiting);
    QCOMPARE(host.taken, QList<int>{4});
    const relay::RelaySnapshot running = session.snapshot();
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(running[c].listening, Listening::Yes);
        QCOMPARE(running[c].udpPort, free[c]);
    }
    QCOMPARE(running[4].listening, Listening::Taken);
    QVERIFY(testsupport::isOpen(running[1]));
    QCOMPARE(running[1].comNumber, quint16(3));
    QCOMPARE(host.lines[1], QStringList{QStringLiteral("opening COM port 3")});
    QTRY_COMPARE(host.lines[2].size(), 1);
    QVERIFY2(host.lines[2].at(0).startsWith(QStringLiteral("Datalog file datalog.txt created at ")),
             qPrintable(host.lines[2].at(0)));
    QVERIFY(host.errors.isEmpty());
    QVERIFY(host.dialogs.isEmpty());

    QVERIFY(testsupport::sendDatagram(free[1], "LAP 1"));
    QCOMPARE(com3.readAtLeast(6), QByteArray("LAP 1\r"));

    QVERIFY(QFile::remove(settings));
    QSignalSpy stoppedSpy(&session, &relay::RelaySession::stopped);
    session.shutDown();
    QVERIFY(session.isShuttingDown());
    QVERIFY(stoppedSpy.wait(10000));
    QVERIFY(session.hasStopped());
    QCOMPARE(testsupport::readFile(settings), QByteArray("0\r\n3\r\n0\r\n0\r\n0\r\n"));
    const relay::RelaySnapshot stopped = session.snapshot();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        QCOMPARE(stopped[c].listening, Listening::Waiting);
        QCOMPARE(stopped[c].device, relay::ChannelReading::Device::None);
    }
    // Once only.
    QVERIFY(QFile::remove(settings));
    session.shutDown();
    QTest::qWait(50);
    QVERIFY(!QFile::exists(settings));
    QCOMPARE(stoppedSpy.count(), 1);
}

// A session that saves only changed choices, read again from the file: the
// new choices replace the old ports; a file that cannot be read leaves the
// running choices as they are; and the shutdown leaves the file to whoever
// edited it.
void TestRelay::sessionReloadsItsChoices()
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("velbrink7.dat"));
    QVERIFY(testsupport::writeFile(settings, "0\r\n3\r\n0\r\n0\r\n0\r\n"));
    Pty com3, com4;
    QVERIFY(com3.linkAs(dir.path(), 3) && com4.linkAs(dir.path(), 4));
    LEAVE_WITHOUT_DEVICE(dir.path(), 7, testsupport::NoDevice::RegularFile);
    relay::RelaySession::Options options;
    options.relay.workingDirectory = dir.path();
    const QList<quint16> free = testsupport::freeUdpPorts(velbrin::ChannelCount);
    std::copy(free.begin(), free.end(), options.relay.udpPorts.begin());
    options.saveChoices = relay::RelaySession::SaveChoices::WhenChanged;
    options.missingPorts = redirect::Redirector::MissingPorts::Await;
    RecordingHost host;
    relay::RelaySession session(host, options);
    host.session = &session;
    session.startUp();
    QCOMPARE(host.lines[1], QStringList{QStringLiteral("opening COM port 3")});

    QVERIFY(testsupport::writeFile(settings, "0\r\n0\r\n0\r\n4\r\n7\r\n"));
    session.reloadChoices();
    QCOMPARE(host.reloads, 1);
    QCOMPARE(host.lines[1], QStringList{QStringLiteral("opening COM port 3")});
    QCOMPARE(host.lines[3], QStringList{QStringLiteral("opening COM port 4")});
    QCOMPARE(host.dialogs, QStringList{QStringLiteral("COM port 7 unavailable!")});
    QCOMPARE(host.lines[4], QStringList{QStringLiteral("COM port 7 unavailable!")});
    QVERIFY(!testsupport::isOpen(session.snapshot()[1]));
    QVERIFY(testsupport::isOpen(session.snapshot()[3]));
    QTRY_VERIFY(testsupport::isGone(session.snapshot()[4])); // looked for
    QCOMPARE(session.choices(), (velbrin::PortAssignments{0, 0, 0, 4, 7}));
    QVERIFY(testsupport::sendDatagram(free[3], "LAP 2"));
    QCOMPARE(com4.readAtLeast(6), QByteArray("LAP 2\r"));
    QVERIFY(host.errors.isEmpty());

    const QByteArray broken("0\r\nabc\r\n");
    QVERIFY(testsupport::writeFile(settings, broken));
    session.reloadChoices();
    QCOMPARE(host.errors.size(), 1);
    QVERIFY(testsupport::isOpen(session.snapshot()[3]));
    QCOMPARE(session.choices(), (velbrin::PortAssignments{0, 0, 0, 4, 7}));

    session.shutDown();
    session.reloadChoices(); // once the shutdown has begun: nothing
    QCOMPARE(host.reloads, 2);
    QCOMPARE(testsupport::readFile(settings), broken);
}

void TestRelay::reloadUnderTrafficLosesNothing_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("otherSettings"); // read at every other reload
    QTest::addColumn<QList<int>>("untouched"); // channels whose device stays

    // COM1 to COM4 are there; channels 0, 1 and 3 are sent texts.
    const QByteArray base("1\r\n2\r\n0\r\n3\r\n0\r\n");
    QTest::newRow("unchanged file") << base << base << QList<int>{0, 1, 3};
    QTest::newRow("channel 3 changes device each time")
        << base << QByteArray("1\r\n2\r\n0\r\n4\r\n0\r\n") << QList<int>{0, 1};
    QTest::newRow("channel 1 to NONE and back") << base << QByteArray("1\r\n0\r\n0\r\n3\r\n0\r\n") << QList<int>{0, 3};
    QTest::newRow("channels 0 and 1 swap devices") << base << QByteArray("2\r\n1\r\n0\r\n3\r\n0\r\n") << QList<int>{3};
}

// The settings file read again and again while texts stream in on three
// channels: on each channel whose device stays, every text received is
// relayed or refused, and the device gets exactly the texts relayed, whole
// and in order; no reload closes its port in between.
void TestRelay::reloadUnderTrafficLosesNothing()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, otherSettings);
    QFETCH(QList<int>, untouched);
    if (testsupport::runsUnderWine())
        QSKIP(SlowUnderWine);

    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("velbrink7.dat"));
    QVERIFY(testsupport::writeFile(settingsPath, settings));
    std::array<Pty, 4> devices; // COM1 to COM4
    for (int k = 0; k < int(devices.size()); ++k)
        QVERIFY(devices[k].linkAs(dir.path(), k + 1));
    relay::RelaySession::Options options;
    options.relay.workingDirectory = dir.path();
    const QList<quint16> free = testsupport::freeUdpPorts(velbrin::ChannelCount);
    std::copy(free.begin(), free.end(), options.relay.udpPorts.begin());
    options.missingPorts = redirect::Redirector::MissingPorts::Await;
    RecordingHost host;
    relay::RelaySession session(host, options);
    host.session = &session;
    session.startUp();
    for (const int c : {0, 1, 3})
        QVERIFY(testsupport::isOpen(session.snapshot()[c]));

    // Short texts, so that the devices' buffers never fill: each relayed
    // text must come out whole.
    constexpr int Rounds = 400;
    const QList<int> sentTo{0, 1, 3};
    const std::unique_ptr<QThread> sender(QThread::create([&] {
        QUdpSocket socket;
        for (int i = 0; i < Rounds; ++i) {
            for (const int c : sentTo)
                socket.writeDatagram(QByteArray::number(c) + '-' + QByteArray::number(i).rightJustified(4, '0'),
                                     QHostAddress::LocalHost, free[c]);
            QThread::usleep(1000);
        }
    }));
    sender->start();
    int reloads = 0;
    while (!sender->isFinished()) {
        QVERIFY(testsupport::writeFile(settingsPath, reloads % 2 == 0 ? otherSettings : settings));
        session.reloadChoices();
        ++reloads;
        QTest::qWait(2);
    }
    QVERIFY2(reloads >= 10, qPrintable(QStringLiteral("only %1 reloads").arg(reloads)));
    QVERIFY(host.errors.isEmpty());

    // Every text handled (a datagram the system dropped would show as fewer).
    for (const int c : sentTo) {
        QVERIFY(QTest::qWaitFor([&] { return testsupport::handled(session.snapshot()[c]) >= Rounds; }, 10000));
        QCOMPARE(session.snapshot()[c].received, quint64(Rounds));
    }
    const relay::RelaySnapshot readings = session.snapshot();
    for (const int c : untouched) {
        const relay::ChannelReading &reading = readings[c];
        QVERIFY(testsupport::isOpen(reading));
        QCOMPARE(reading.received, reading.relayed + reading.refused);
        // The device of a channel that kept it: COM1, COM2 or COM3.
        const QByteArray out = devices[reading.comNumber - 1].read(2000, 300);
        QVERIFY2(out.endsWith('\r'), out.right(40).constData());
        const QList<QByteArray> texts = out.chopped(1).split('\r');
        QCOMPARE(quint64(texts.size()), reading.relayed);
        int last = -1;
        for (const QByteArray &text : texts) {
            QVERIFY2(text.size() == 6 && text.startsWith(QByteArray::number(c) + '-'), text.constData());
            const int number = text.mid(2).toInt();
            QVERIFY2(number > last, text.constData());
            last = number;
        }
    }
    session.shutDown();
}

// A settings value that is not a number on channel 2's line: the error report
// comes once the ports named before it are open, so they relay while its box
// is up; the later channels read 0.
void TestRelay::badSettingsValueIsReportedOnceThePortsAreOpen()
{
    QTemporaryDir dir;
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), "3\r\n4\r\nabc\r\n4\r\n"));
    Pty com3, com4;
    QVERIFY(com3.linkAs(dir.path(), 3) && com4.linkAs(dir.path(), 4));
    relay::RelaySession::Options options;
    options.relay.workingDirectory = dir.path();
    const QList<quint16> free = testsupport::freeUdpPorts(velbrin::ChannelCount);
    std::copy(free.begin(), free.end(), options.relay.udpPorts.begin());
    RecordingHost host;
    relay::RelaySession session(host, options);
    host.session = &session;
    QByteArray relayedWhileReported;
    host.onError = [&] {
        QVERIFY(testsupport::sendDatagram(free[0], "while the box is up"));
        relayedWhileReported = com3.readAtLeast(20, 5000);
        QCOMPARE(host.lines[1], QStringList{QStringLiteral("opening COM port 4")});
        QCOMPARE(host.lines[2].size(), 1); // the data log's report
    };

    session.startUp();

    QTRY_COMPARE(host.errors, QStringList{QStringLiteral("Invalid numeric input")});
    QCOMPARE(relayedWhileReported, QByteArray("while the box is up\r"));
    QCOMPARE(session.assignments(), (velbrin::PortAssignments{3, 4, 0, 0, 0}));
    QVERIFY(testsupport::isOpen(session.snapshot()[1]));
}

void TestRelay::countsAddUpFromTheFirstTextOfAStartUp_data()
{
    using MissingPorts = redirect::Redirector::MissingPorts;
    QTest::addColumn<QList<qint32>>("choices");
    QTest::addColumn<MissingPorts>("missingPorts");
    // COM1 to COM5 are devices, COM7 is missing.
    QTest::newRow("a device on every channel") << QList<qint32>{1, 2, 3, 4, 5} << MissingPorts::FallBack;
    // Headless: the missing device stays chosen, and awaited.
    QTest::newRow("a device missing and awaited, one channel on NONE")
        << QList<qint32>{0, 2, 7, 4, 5} << MissingPorts::Await;
    // The window: the missing device's channel falls back to NONE, and
    // from then on counts what it received only.
    QTest::newRow("a device missing, its channel back on NONE, one on NONE")
        << QList<qint32>{0, 2, 7, 4, 5} << MissingPorts::FallBack;
}

// A start-up under a flood on every channel: the listeners start before
// the ports open, and the texts that come in between, or for a device that
// is missing, count as refused. On a channel with a device chosen every
// text is relayed, refused or cut, from the first one on, and the device
// gets exactly the relayed ones (and the first part of a cut one); a
// channel on NONE only counts what it received.
void TestRelay::countsAddUpFromTheFirstTextOfAStartUp()
{
    QFETCH(QList<qint32>, choices);
    QFETCH(redirect::Redirector::MissingPorts, missingPorts);
    if (testsupport::runsUnderWine())
        QSKIP(SlowUnderWine);
    QTemporaryDir dir;
    QByteArray settings;
    for (const qint32 choice : choices)
        settings += QByteArray::number(choice) + "\r\n";
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));
    std::array<std::unique_ptr<Pty>, velbrin::ChannelCount> devices;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (choices[c] <= 0 || choices[c] == 7)
            continue;
        devices[c] = std::make_unique<Pty>();
        QVERIFY(devices[c]->linkAs(dir.path(), choices[c]));
    }
    LEAVE_WITHOUT_DEVICE(dir.path(), 7, testsupport::NoDevice::RegularFile);
    relay::RelaySession::Options options;
    options.relay.workingDirectory = dir.path();
    options.missingPorts = missingPorts;
    const QList<quint16> free = testsupport::freeUdpPorts(velbrin::ChannelCount);
    QCOMPARE(free.size(), velbrin::ChannelCount);
    std::copy(free.begin(), free.end(), options.relay.udpPorts.begin());
    RecordingHost host;
    relay::RelaySession session(host, options);
    host.session = &session;

    // From another thread, before and all through the start-up: texts
    // "S000123", numbered on each channel.
    std::atomic<bool> flooding{true};
    std::atomic<int> rounds{0};
    std::unique_ptr<QThread> flood(QThread::create([&] {
        QUdpSocket sender;
        for (int i = 0; flooding; ++i) {
            const QByteArray text = "S" + QByteArray::number(i).rightJustified(6, '0');
            for (const quint16 port : free)
                sender.writeDatagram(text, QHostAddress::LocalHost, port);
            rounds = i + 1;
            if (i % 8 == 7)
                QThread::usleep(200);
        }
    }));
    flood->start();
    QVERIFY(QTest::qWaitFor([&] { return rounds > 50; }, 5000));
    session.startUp();
    const int atStartUp = rounds;
    QVERIFY(QTest::qWaitFor([&] { return rounds > atStartUp + 200; }, 10000));
    flooding = false;
    QVERIFY(flood->wait(5000));
    // Datagrams on one port are handled in order: once the one too long to
    // be a text is counted, every text before it is.
    for (const quint16 port : free)
        QVERIFY(testsupport::sendDatagram(port, QByteArray(velbrin::MaxDatagramSize + 1, 'x')));
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        QTRY_COMPARE_WITH_TIMEOUT(session.snapshot()[c].tooLong, 1u, 10000);

    const relay::RelaySnapshot counts = session.snapshot();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const relay::ChannelReading &r = counts[c];
        const QByteArray shown = QStringLiteral("channel %1: received %2, relayed %3, refused %4, cut %5")
                                     .arg(c)
                                     .arg(r.received)
                                     .arg(r.relayed)
                                     .arg(r.refused)
                                     .arg(r.cut)
                                     .toLatin1();
        qInfo("%s", shown.constData());
        QVERIFY2(r.received > 0, shown.constData());
        if (choices[c] <= 0) {
            QVERIFY2(r.relayed == 0 && r.refused == 0 && r.cut == 0, shown.constData());
            continue;
        }
        if (!devices[c] && missingPorts == redirect::Redirector::MissingPorts::FallBack) {
            // Refused until its channel went back to NONE, then only received.
            QVERIFY2(r.relayed == 0 && r.cut == 0 && r.refused < r.received, shown.constData());
            QCOMPARE(session.choices()[c], 0);
            continue;
        }
        QVERIFY2(r.relayed + r.refused + r.cut == r.received, shown.constData());
        if (!devices[c]) {
            QVERIFY2(r.refused == r.received, shown.constData()); // missing all along
            continue;
        }
        // The device: whole texts, rising, as many as were relayed, and on
        // channel 4 (no CR) the first part of each cut one.
        const bool byteWise = velbrin::ChannelTable[c].serialForm == velbrin::SerialForm::BytesOneByOne;
        const qsizetype textSize = byteWise ? 7 : 8;
        QByteArray line = devices[c]->readAtLeast(qsizetype(r.relayed) * textSize, 10000);
        line += devices[c]->read(300, 100);
        QList<QByteArray> texts;
        if (byteWise) {
            texts = line.split('S');
            QVERIFY2(texts.takeFirst().isEmpty(), line.left(20).constData()); // before the first text
        } else {
            texts = line.split('\r');
            QVERIFY2(texts.takeLast().isEmpty(), line.right(20).constData()); // after the last CR
        }
        quint64 whole = 0;
        quint64 parts = 0;
        int previous = -1;
        for (const QByteArray &text : std::as_const(texts)) {
            const QByteArray digits = byteWise ? text : text.mid(1);
            QVERIFY2(byteWise || text.startsWith('S'), text.constData());
            if (digits.size() == 6) {
                ++whole;
                QVERIFY2(digits.toInt() > previous, shown + ' ' + text);
                previous = digits.toInt();
            } else {
                ++parts;
            }
        }
        QVERIFY2(whole == r.relayed && parts == r.cut, shown + QByteArray(" on the device: ")
                                                           + QByteArray::number(whole) + " whole, "
                                                           + QByteArray::number(parts) + " in part");
    }
    session.shutDown();
}

QTEST_GUILESS_MAIN(TestRelay)
#include "test_relay.moc"
