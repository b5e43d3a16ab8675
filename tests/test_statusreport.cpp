// The status lines `velbrin --status` prints, from a snapshot: each field's
// spelling for each state, the numbers as they stand, the defaults of a
// channel that has done nothing.
#include "relay/statusreport.h"

#include <QTest>

using relay::ChannelReading;
using relay::RelaySnapshot;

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
};

void TestStatusReport::oneChannel_data()
{
    QTest::addColumn<ChannelReading>("reading");
    QTest::addColumn<QByteArray>("line");

    ChannelReading idle;
    idle.udpPort = 29001;
    QTest::newRow("nothing yet: waiting, no device, no datagram")
        << idle
        << QByteArray("port=29001 listening=waiting received=0 relayed=0 refused=0 too_long=0 logged=0 "
                      "device=none device_state=none backlog_bytes=0 backlog_ms=0 last_received_ms=-1 cut=0 superseded=0");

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

void TestStatusReport::oneChannel()
{
    QFETCH(ChannelReading, reading);
    QFETCH(QByteArray, line);
    for (int channel = 0; channel < velbrin::ChannelCount; ++channel) {
        RelaySnapshot snapshot{};
        snapshot[channel] = reading;
        const QList<QByteArray> lines = relay::statusReport(snapshot).split('\n');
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
    RelaySnapshot snapshot{};
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        snapshot[c].udpPort = quint16(29000 + c);
    const QByteArray report = relay::statusReport(snapshot);
    QVERIFY(report.endsWith('\n'));
    const QList<QByteArray> lines = report.trimmed().split('\n');
    QCOMPARE(lines.size(), velbrin::ChannelCount);
    const QList<QByteArray> keys{"channel",       "port",       "listening",        "received", "relayed",
                                 "refused",       "too_long",   "logged",           "device",   "device_state",
                                 "backlog_bytes", "backlog_ms", "last_received_ms", "cut",      "superseded"};
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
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
    const qsizetype fourthEnds = report.indexOf("channel=4");
    QTest::newRow("five lines") << report << true;
    QTest::newRow("nothing (a copy that hung up)") << QByteArray() << false;
    QTest::newRow("four lines (cut short between lines)") << report.left(fourthEnds) << false;
    QTest::newRow("last line without its feed") << report.chopped(1) << false;
    QTest::newRow("cut short in a line") << report.left(fourthEnds + 20) << false;
    QTest::newRow("a sixth line") << report + "channel=5 port=1\n" << false;
    const QByteArray recording = relay::recordingReport(true, 1281, 5, 0, QStringLiteral("/srv/meet 1.pcap"));
    QTest::newRow("the recording's line after the five") << report + recording << true;
    QTest::newRow("the recording's line without its feed") << report + recording.chopped(1) << false;
    QTest::newRow("the recording's line before the five") << recording + report << false;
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

QTEST_APPLESS_MAIN(TestStatusReport)
#include "test_statusreport.moc"
