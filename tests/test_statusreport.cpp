// What a channel's status says, from its reading: the lines `velbrin
// --status` prints (each field's spelling for each state, the numbers as they
// stand, the defaults of a channel that has done nothing), and the status
// line the window and the headless run show (the words, what counts as a
// problem, the short counts).
#include "app/statusline.h"
#include "relay/statusreport.h"

#include <QTest>

using relay::ChannelReading;
using relay::RelaySnapshot;

// Builds channel readings by hand and compares the text made from them with literal strings, so no
// socket, serial port or service takes part. One half goes through relay::statusReport and
// relay::isStatusReport, the machine-read report and the check that a received copy of it is
// whole. The other half goes through app::statusLine and app::shortCount, the words and rounded
// counts meant for people. Most tests pair a _data slot, which fills a table, with a slot of the
// same name that Qt Test runs once per row. The tests share no state, so they can be run singly or
// in any order. This declaration lets a reading be a table column.
Q_DECLARE_METATYPE(ChannelReading)

class TestStatusReport : public QObject
{
    Q_OBJECT

private slots:
    void oneChannel_data();
    void oneChannel();
    void fiveLinesInChannelOrder();
    void wholeReportOnly_data();
    void wholeReportOnly();
    void shortCounts_data();
    void shortCounts();
    void statusLines_data();
    void statusLines();
    void statusLineForAPortTheServiceHolds_data();
    void statusLineForAPortTheServiceHolds();
    void statusLineForAPortMissingAtStart_data();
    void statusLineForAPortMissingAtStart();
};

// The expected lines start at "port=" because oneChannel() puts the "channel=N " prefix in front,
// which lets one row serve for all the channels.
void TestStatusReport::oneChannel_data()
{
    QTest::addColumn<ChannelReading>("reading");
    QTest::addColumn<QByteArray>("line");

    // Only the port is set, so the rest of the line pins the defaults. A last_received_ms of -1
    // means that no datagram has come, which keeps it apart from 0, a datagram that came just now.
    ChannelReading idle;
    idle.udpPort = 29001;
    QTest::newRow("nothing yet: waiting, no device, no datagram")
        << idle
        << QByteArray("port=29001 listening=waiting received=0 relayed=0 refused=0 too_long=0 logged=0 "
                      "device=none device_state=none backlog_bytes=0 backlog_ms=0 last_received_ms=-1 cut=0 superseded=0");

    // The large counts lie far above 4294967295, so a counter cut to 32 bits on its way into the
    // text would show. They also add up: 12345678000 relayed and 901 refused make 12345678901
    // received. The backlog of 960 bytes is 9600 bits, which at 9600 bit/s gives backlog_ms=1000.
    ChannelReading busy;
    busy.udpPort = 29103;
    busy.listening = ChannelReading::Listening::Yes;
    busy.device = ChannelReading::Device::Open;
    busy.comNumber = 7;
    busy.baudRate = 9600;
    busy.received = 12345678901ULL;
    busy.relayed = 12345678000ULL;
    busy.refused = 901;
    busy.cut = 17;
    busy.tooLong = 3;
    busy.logged = 42;
    busy.backlogBytes = 960; // 960 bytes * 10 bits at 9600 bit/s
    busy.msSinceLastDatagram = 250;
    busy.superseded = 5000;
    QTest::newRow("listening, device open, a backlog")
        << busy
        << QByteArray("port=29103 listening=yes received=12345678901 relayed=12345678000 refused=901 too_long=3 "
                      "logged=42 device=COM7 device_state=open backlog_bytes=960 backlog_ms=1000 "
                      "last_received_ms=250 cut=17 superseded=5000");

    // Starts from busy and changes the port state, the device and the backlog, so the counts must
    // still be printed in full when the port is taken and the device is gone. The device keeps its
    // name, COM12, and device_state alone tells that it is gone. The backlog is 240 bits at 2400
    // bit/s, which is 100 ms.
    ChannelReading gone = busy;
    gone.listening = ChannelReading::Listening::Taken;
    gone.device = ChannelReading::Device::Gone;
    gone.comNumber = 12;
    gone.baudRate = 2400;
    gone.backlogBytes = 24; // 24 * 10 bits at 2400 bit/s
    QTest::newRow("port taken, device gone")
        << gone
        << QByteArray("port=29103 listening=taken received=12345678901 relayed=12345678000 refused=901 "
                      "too_long=3 logged=42 device=COM12 device_state=gone backlog_bytes=24 backlog_ms=100 "
                      "last_received_ms=250 cut=17 superseded=5000");

    // With a line speed of 0 the backlog time cannot be had by dividing by the speed; the line
    // must still come out, with backlog_ms=0. COM number 0 is spelled "none", not "COM0".
    ChannelReading none = busy;
    none.device = ChannelReading::Device::None;
    none.comNumber = 0;
    none.baudRate = 0;
    none.backlogBytes = 0;
    QTest::newRow("no device chosen, no line speed")
        << none
        << QByteArray(
               "port=29103 listening=yes received=12345678901 relayed=12345678000 refused=901 too_long=3 "
               "logged=42 device=none device_state=none backlog_bytes=0 backlog_ms=0 last_received_ms=250 cut=17 superseded=5000");
}

// Puts the reading in each channel in turn and leaves the others at their defaults, so a line
// built from the wrong channel's reading is caught.
void TestStatusReport::oneChannel()
{
    QFETCH(ChannelReading, reading);
    QFETCH(QByteArray, line);
    for (int channel = 0; channel < velbrin::ChannelCount; ++channel) {
        RelaySnapshot snapshot{};
        snapshot[channel] = reading;
        const QList<QByteArray> lines = relay::statusReport(snapshot).split('\n');
        // The report ends in a line feed, so split() yields one empty piece after the last line;
        // hence the one extra.
        QCOMPARE(lines.size(), velbrin::ChannelCount + 1);
        QCOMPARE(lines.at(channel), "channel=" + QByteArray::number(channel) + ' ' + line);
    }
}

// Every line names its channel first and ends in a line feed; the keys are
// the same fifteen in the same order on each, the ones added later (cut,
// superseded) last, so that a script that reads the fields by position finds the others
// where they always were.
void TestStatusReport::fiveLinesInChannelOrder()
{
    // Each channel gets its own port, 29000 to 29004, so a line carrying another channel's reading
    // fails on its port even if its channel number is right.
    RelaySnapshot snapshot{};
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        snapshot[c].udpPort = quint16(29000 + c);
    const QByteArray report = relay::statusReport(snapshot);
    QVERIFY(report.endsWith('\n'));
    // trimmed() takes off the final line feed, so here the pieces equal the channels. That is why
    // the feed is checked before this step.
    const QList<QByteArray> lines = report.trimmed().split('\n');
    QCOMPARE(lines.size(), velbrin::ChannelCount);
    const QList<QByteArray> keys{"channel",       "port",       "listening",        "received", "relayed",
                                 "refused",       "too_long",   "logged",           "device",   "device_state",
                                 "backlog_bytes", "backlog_ms", "last_received_ms", "cut",      "superseded"};
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        // Splitting at spaces works only while no value holds a space and fields are one space
        // apart; either slip changes the number of fields.
        const QList<QByteArray> fields = lines.at(c).split(' ');
        QCOMPARE(fields.size(), keys.size());
        for (int k = 0; k < keys.size(); ++k)
            QCOMPARE(fields.at(k).split('=').value(0), keys.at(k));
        QCOMPARE(fields.at(0), "channel=" + QByteArray::number(c));
        QCOMPARE(fields.at(1), "port=" + QByteArray::number(29000 + c));
    }
}

void TestStatusReport::wholeReportOnly_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("whole");

    RelaySnapshot snapshot{};
    const QByteArray report = relay::statusReport(snapshot);
    // This is where the fifth line begins, so left(fourthEnds) keeps channels 0 to 3 with their
    // line feeds. Adding 20 ends the text ten characters after "channel=4 ", inside that line.
    const qsizetype fourthEnds = report.indexOf("channel=4");
    QTest::newRow("five lines") << report << true;
    QTest::newRow("nothing (a copy that hung up)") << QByteArray() << false;
    QTest::newRow("four lines (cut short between lines)") << report.left(fourthEnds) << false;
    QTest::newRow("last line without its feed") << report.chopped(1) << false;
    QTest::newRow("cut short in a line") << report.left(fourthEnds + 20) << false;
    // The added line is well ended, but 5 is one past the last channel number, so the text is
    // refused for having a line too many.
    QTest::newRow("a sixth line") << report + "channel=5 port=1\n" << false;
    // The path holds a space, so the check must accept a recording line that cannot be split
    // cleanly at spaces.
    const QByteArray recording = relay::recordingReport(true, 1281, 5, 0, QStringLiteral("/srv/meet 1.pcap"));
    QTest::newRow("the recording's line after the five") << report + recording << true;
    QTest::newRow("the recording's line without its feed") << report + recording.chopped(1) << false;
    QTest::newRow("the recording's line before the five") << recording + report << false;
    // Moves the line of channel 0 to the end, giving 1, 2, 3, 4, 0. The lines are all complete and
    // their number is right, so only the order can be the reason to refuse.
    QTest::newRow("channels out of order")
        << report.mid(report.indexOf("channel=1")) + report.left(report.indexOf("channel=1")) << false;
    QTest::newRow("another answer") << QByteArray("unknown request\n") << false;
}

void TestStatusReport::wholeReportOnly()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, whole);
    QCOMPARE(relay::isStatusReport(text), whole);
}

// Counts up to 9999 stay exact. Above that the count is divided by its unit and cut off, never
// rounded up: one decimal below 100 units, none from there on. So 4567890 gives 4.5M, not 4.6M,
// and 999999 gives 999k, not 1000k. The last row is the largest value a quint64 holds.
void TestStatusReport::shortCounts_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0") << quint64(0) << "0";
    QTest::newRow("9999 exact") << quint64(9999) << "9999";
    QTest::newRow("10000") << quint64(10000) << "10.0k";
    QTest::newRow("12345") << quint64(12345) << "12.3k";
    QTest::newRow("99999 not rounded up") << quint64(99999) << "99.9k";
    QTest::newRow("100000") << quint64(100000) << "100k";
    QTest::newRow("999999") << quint64(999999) << "999k";
    QTest::newRow("1000000") << quint64(1000000) << "1.0M";
    QTest::newRow("4567890") << quint64(4567890) << "4.5M";
    QTest::newRow("123456789") << quint64(123456789) << "123M";
    QTest::newRow("milliard") << quint64(1000000000) << "1.0G";
    QTest::newRow("largest") << quint64(18446744073709551615ULL) << "18.4E";
}

void TestStatusReport::shortCounts()
{
    QFETCH(quint64, count);
    QFETCH(QString, shown);
    QCOMPARE(app::shortCount(count), shown);
}

void TestStatusReport::statusLines_data()
{
    QTest::addColumn<bool>("logged");
    QTest::addColumn<relay::ChannelReading>("reading");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("problems");

    using Listening = relay::ChannelReading::Listening;
    using Device = relay::ChannelReading::Device;
    // Fills in what the rows have in common. The designated initialisers in the rows must follow
    // the order in which ChannelReading declares its fields, or the code does not compile.
    const auto reading = [](Listening listening, Device device, relay::ChannelReading r) {
        r.udpPort = 29001;
        r.listening = listening;
        r.device = device;
        // A row that names no speed gets 9600, and one that does, such as the 2400 baud row, keeps
        // its own. The backlog rows depend on this, since their delays are worked out from the
        // speed.
        r.baudRate = r.baudRate ? r.baudRate : 9600;
        return r;
    };
    QTest::newRow("quiet, no device") << false << reading(Listening::Yes, Device::None, {})
                                      << "29001 listening no device 0 in nothing yet" << QStringList{};
    // Waiting is an ordinary state and not a problem, unlike a taken port.
    QTest::newRow("waiting for a restore") << false << reading(Listening::Waiting, Device::None, {})
                                           << "29001 waiting no device 0 in nothing yet" << QStringList{};
    // Ages are cut down to whole units: 3400 ms reads as 3 s.
    QTest::newRow("relaying")
        << false
        << reading(Listening::Yes, Device::Open,
                   {.comNumber = 3, .received = 12, .relayed = 12, .msSinceLastDatagram = 3400})
        << "29001 listening COM3 12 in 12 out last 3 s ago" << QStringList{};
    // The 26000 relayed and 3103 refused add up to 29103. The refused count is below 10000 and
    // stays exact while the others are shortened, and an age of 999 ms is still under a second,
    // hence "just now".
    QTest::newRow("long counts, just now")
        << true
        << reading(Listening::Yes, Device::Open,
                   {.comNumber = 3, .received = 29103, .relayed = 26000, .refused = 3103, .logged = 29103,
                    .msSinceLastDatagram = 999})
        << "29001 listening COM3 29.1k in 26.0k out 3103 refused 29.1k logged last just now"
        << QStringList{"3103 refused"};
    QTest::newRow("channel 4: refused and cut apart")
        << false
        << reading(Listening::Yes, Device::Open,
                   {.comNumber = 3, .received = 10, .relayed = 7, .refused = 2, .cut = 1, .msSinceLastDatagram = 0})
        << "29001 listening COM3 10 in 7 out 2 refused 1 cut last just now" << QStringList{"2 refused", "1 cut"};
    // A relayed count of 0 drops the "out" piece, whereas "in" shows even at 0. The 125000 ms are
    // a little over two minutes.
    QTest::newRow("too long, minutes ago")
        << false
        << reading(Listening::Yes, Device::None,
                   {.received = 5, .tooLong = 1, .relayed = 0, .msSinceLastDatagram = 125000})
        << "29001 listening no device 5 in 1 too long last 2 min ago" << QStringList{"1 too long"};
    // The 4000 bytes would take over 4 s at 9600 baud, yet no "behind" piece appears: with the
    // device gone, that is the one problem named.
    QTest::newRow("device gone")
        << false
        << reading(Listening::Yes, Device::Gone,
                   {.comNumber = 7, .received = 2, .relayed = 1, .backlogBytes = 4000, .msSinceLastDatagram = 7200000})
        << "29001 listening COM7 gone 2 in 1 out last 2 h ago" << QStringList{"COM7 gone"};
    QTest::newRow("port taken") << false << reading(Listening::Taken, Device::None, {})
                                << "29001 port taken no device 0 in nothing yet" << QStringList{"29001 port taken"};
    // 9600 baud, ten bits a byte: 480 bytes take 500 ms.
    QTest::newRow("half a second behind: not shown")
        << false
        << reading(Listening::Yes, Device::Open,
                   {.comNumber = 3, .received = 1, .relayed = 1, .backlogBytes = 480, .msSinceLastDatagram = 0})
        << "29001 listening COM3 1 in 1 out last just now" << QStringList{};
    // One byte more than the row above: 4810 bits at 9600 bit/s take about 501 ms, just past the
    // limit, and are shown as 0.5 s.
    QTest::newRow("just over half a second behind")
        << false
        << reading(Listening::Yes, Device::Open,
                   {.comNumber = 3, .received = 1, .relayed = 1, .backlogBytes = 481, .msSinceLastDatagram = 0})
        << "29001 listening COM3 1 in 1 out last just now COM3 0.5 s behind" << QStringList{"COM3 0.5 s behind"};
    // 5100 bits at 2400 bit/s take 2.125 s, shown as 2.1 s. At 9600 they would take about 0.53 s,
    // so the row also shows that the channel's own speed is used.
    QTest::newRow("2400 baud, 2.1 s behind")
        << false
        << reading(Listening::Yes, Device::Open,
                   {.comNumber = 3, .baudRate = 2400, .received = 9, .relayed = 9, .backlogBytes = 510,
                    .msSinceLastDatagram = 0})
        << "29001 listening COM3 9 in 9 out last just now COM3 2.1 s behind" << QStringList{"COM3 2.1 s behind"};
}

void TestStatusReport::statusLines()
{
    QFETCH(bool, logged);
    QFETCH(relay::ChannelReading, reading);
    QFETCH(QString, text);
    QFETCH(QStringList, problems);
    const app::StatusLine line = app::statusLine(reading, logged);
    QCOMPARE(line.text(), text);
    // Collects the pieces marked as problems in the order they are shown, so the comparison also
    // fails on a problem marked on the wrong piece.
    QStringList seen;
    for (const app::StatusLine::Piece &piece : line.pieces) {
        if (piece.problem)
            seen << piece.text;
    }
    QCOMPARE(seen, problems);
    QCOMPARE(line.problem, !problems.isEmpty());
    // The state and the device come first, and always show.
    QCOMPARE(line.essential, 2);
    QVERIFY(line.pieces.at(0).text.startsWith(QStringLiteral("29001 ")));
    QVERIFY(line.pieces.at(1).text.startsWith(QStringLiteral("COM")) || line.pieces.at(1).text == "no device");
    // The tooltip says it in sentences, with exact counts.
    QVERIFY(line.toolTip.contains(QStringLiteral("UDP port 29001")));
    // The tooltip must hold the full number where the line shortens it: 29103 here, 29.1k there.
    QVERIFY(line.toolTip.contains(QStringLiteral("%1 text").arg(reading.received)));
    if (reading.refused)
        QVERIFY(line.toolTip.contains(QStringLiteral("%1 refused").arg(reading.refused)));
    if (reading.cut)
        QVERIFY(line.toolTip.contains(QStringLiteral("%1 cut (sent in part").arg(reading.cut)));
}

// A port the Velbrin service holds is named as the service's, not as some
// other program's; a port this window listens on reads as before.
void TestStatusReport::statusLineForAPortTheServiceHolds_data()
{
    QTest::addColumn<relay::ChannelReading>("reading");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    using Listening = relay::ChannelReading::Listening;
    using Device = relay::ChannelReading::Device;
    const auto reading = [](Listening listening, Device device) {
        relay::ChannelReading r;
        r.udpPort = 29001;
        r.listening = listening;
        r.device = device;
        return r;
    };

    QTest::newRow("taken by the service")
        << reading(Listening::Taken, Device::None) << "29001 taken by the Velbrin service no device 0 in nothing yet"
        << "UDP port 29001 is held by the Velbrin service, which relays this channel";
    // The test passes the service flag for this row too; the channel's own listening state
    // outweighs it.
    QTest::newRow("listening here after all")
        << reading(Listening::Yes, Device::None) << "29001 listening no device 0 in nothing yet"
        << "Listening on UDP port 29001.";
}

void TestStatusReport::statusLineForAPortTheServiceHolds()
{
    QFETCH(relay::ChannelReading, reading);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    // The 0 stands for no port missing at start, and true says that the service holds the port.
    const app::StatusLine line = app::statusLine(reading, false, 0, true);
    QCOMPARE(line.text(), text);
    QVERIFY2(line.toolTip.contains(toolTip), qPrintable(line.toolTip));
    // The device piece is never a problem here, so the line's flag must follow the first piece
    // alone.
    QCOMPARE(line.problem, reading.listening == relay::ChannelReading::Listening::Taken);
    QCOMPARE(line.pieces.at(0).problem, line.problem);
}

void TestStatusReport::statusLineForAPortMissingAtStart_data()
{
    QTest::addColumn<qint32>("unavailableAtStart");
    QTest::addColumn<QString>("says"); // the state and device, always shown whole
    QTest::addColumn<QString>("toolTip");

    QTest::newRow("C7") << 7 << "29001 listening COM7 unavailable at start: pick C7 once it is plugged in"
                        << "COM7 was unavailable at start-up, and the channel went back to NONE. "
                           "Pick C7 once it is plugged in.";
    // C10 is the highest port that gets the advice to pick it again; the two rows after this one
    // lie above it and must not get it.
    QTest::newRow("C10") << 10 << "29001 listening COM10 unavailable at start: pick C10 once it is plugged in"
                         << "Pick C10 once it is plugged in.";
    QTest::newRow("12, which no selector lists") << 12 << "29001 listening COM12 unavailable at start"
                                                 << "COM12 was unavailable at start-up, and the channel went back "
                                                    "to NONE.";
    // 65536 does not fit in 16 bits, so a number narrowed on the way would read COM0.
    QTest::newRow("65536, as the file held it") << 65536 << "29001 listening COM65536 unavailable at start"
                                                << "COM65536 was unavailable";
}

// A port that did not open at start-up leaves its channel on NONE: the
// status says so, as a problem, and what to do about it, whatever room the
// counts leave.
void TestStatusReport::statusLineForAPortMissingAtStart()
{
    QFETCH(qint32, unavailableAtStart);
    QFETCH(QString, says);
    QFETCH(QString, toolTip);
    relay::ChannelReading reading;
    reading.udpPort = 29001;
    reading.listening = relay::ChannelReading::Listening::Yes;
    reading.baudRate = 2400;
    reading.received = 3;

    const app::StatusLine line = app::statusLine(reading, false, unavailableAtStart);
    // Three texts are counted but the time of the last one is left at its default, so the line
    // still ends in "nothing yet": that wording follows the time, not the count.
    QCOMPARE(line.text(), says + QStringLiteral(" 3 in nothing yet"));
    QStringList essential;
    // The number of essential pieces is left open; what counts is that joined they give the whole
    // message. The first, the port that listens as it should, is no problem, and those after it
    // are.
    for (int i = 0; i < line.essential; ++i) {
        essential << line.pieces.at(i).text;
        QCOMPARE(line.pieces.at(i).problem, i > 0);
    }
    QCOMPARE(essential.join(QLatin1Char(' ')), says);
    QVERIFY(line.problem);
    QVERIFY2(line.toolTip.contains(toolTip), qPrintable(line.toolTip));
    if (unavailableAtStart > 10)
        QVERIFY(!line.toolTip.contains(QStringLiteral("Pick")));

    // With no such port, the device reads as before.
    QCOMPARE(app::statusLine(reading, false, 0).text(), QStringLiteral("29001 listening no device 3 in nothing yet"));
}

// Runs the tests without creating an application object, so nothing called here may need one or an
// event loop.
QTEST_APPLESS_MAIN(TestStatusReport)
#include "test_statusreport.moc"
