// The datagram path up to the list line: the text and display line of a
// datagram, the listeners on real loopback UDP, and the channel list's bound
// and scrolling.
#include "reception/channellist.h"
#include "reception/datagram.h"
#include "reception/udpreceiver.h"
#include "testsupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QUdpSocket>

using reception::ReceivedDatagram;
using reception::UdpReceiver;

class TestReception : public QObject
{
    Q_OBJECT

private slots:
    void datagramText_data();
    void datagramText();
    void oversizeIsDroppedWholeAndNextIsHandled();
    void burstArrivesOnceEachInOrder();
    void takenPortLeavesOnlyThatChannelSilent();
    void slowHandlingOfALongBacklogNeverStalls();
    void listBoundAndScrolling_data();
    void listBoundAndScrolling();
    void reportLinesNeitherTrimNorScroll();
};

void TestReception::datagramText_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain") << QByteArray("LAP 12 01:02") << QByteArray("LAP 12 01:02")
                           << QStringLiteral("192.168.1.20>LAP 12 01:02");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QStringLiteral("192.168.1.20>");
    QTest::newRow("stops at zero byte") << QByteArray("AB\0CD", 5) << QByteArray("AB")
                                        << QStringLiteral("192.168.1.20>AB");
    QTest::newRow("zero byte first") << QByteArray("\0XYZ", 4) << QByteArray() << QStringLiteral("192.168.1.20>");
    QTest::newRow("control and 8-bit bytes kept")
        << QByteArray("\r\x01\xe9\xff\n") << QByteArray("\r\x01\xe9\xff\n")
        << QStringLiteral("192.168.1.20>") + QString(QChar(13)) + QChar(1) + QChar(0xe9) + QChar(0xff) + QChar(10);
    const QByteArray full(reception::MaxDatagramSize, 'x');
    QTest::newRow("1024 bytes whole") << full << full
                                      << QStringLiteral("192.168.1.20>") + QString(reception::MaxDatagramSize, u'x');
}

void TestReception::datagramText()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, text);
    QFETCH(QString, line);
    const QByteArrayView got = reception::DatagramText(payload);
    QCOMPARE(got.toByteArray(), text);
    QCOMPARE(reception::DisplayLine(QHostAddress(QStringLiteral("192.168.1.20")).toIPv4Address(), got), line);
}

namespace {

struct Collector
{
    QList<ReceivedDatagram> seen;
    void attach(UdpReceiver &r)
    {
        r.setHandler([this](const ReceivedDatagram &d) { seen.append(d); });
    }
};

} // namespace

void TestReception::oversizeIsDroppedWholeAndNextIsHandled()
{
    UdpReceiver receiver(1);
    Collector collector;
    collector.attach(receiver);
    QVERIFY(receiver.listen(0, 0));
    const quint16 port = receiver.localPort(0);

    const QByteArray exact(1024, 'a');
    const QByteArray over(1025, 'b');
    QVERIFY(testsupport::sendDatagram(port, exact));
    QVERIFY(testsupport::sendDatagram(port, over));
    QVERIFY(testsupport::sendDatagram(port, QByteArray()));
    QVERIFY(testsupport::sendDatagram(port, "after"));

    QTRY_COMPARE(collector.seen.size(), 3);
    QCOMPARE(collector.seen[0].payload, exact);
    QCOMPARE(collector.seen[1].payload, QByteArray());
    QCOMPARE(collector.seen[2].payload, QByteArray("after"));
    QCOMPARE(collector.seen[2].senderIPv4, QHostAddress(QHostAddress::LocalHost).toIPv4Address());
    QCOMPARE(collector.seen[2].channel, 0);
    QCOMPARE(receiver.oversizeCount(), 1u);
}

// Many more datagrams than the kernel's default queue holds, sent to two
// channels while the GUI thread is kept busy: every one arrives once, in
// order, on its own channel.
void TestReception::burstArrivesOnceEachInOrder()
{
    UdpReceiver receiver(2);
    Collector collector;
    collector.attach(receiver);
    QVERIFY(receiver.listen(0, 0));
    QVERIFY(receiver.listen(1, 0));

    // Nothing is handled while this thread sends, so everything waits in the
    // program's own queue: sixteen times what the kernel's queue holds. Short
    // pauses keep a busy machine from overflowing the kernel's queue (the
    // benchmark measures true back-to-back bursts).
    constexpr int PerChannel = 2000;
    QUdpSocket sender;
    for (int i = 0; i < PerChannel; ++i) {
        for (int c = 0; c < 2; ++c) {
            const QByteArray payload = QByteArray::number(c) + ':' + QByteArray::number(i).rightJustified(26, '0');
            // A full send queue only delays the sender; keep every datagram.
            while (sender.writeDatagram(payload, QHostAddress::LocalHost, receiver.localPort(c)) < 0)
                QThread::usleep(50);
        }
        if (i % 50 == 49)
            QThread::msleep(2);
    }
    QTRY_COMPARE_WITH_TIMEOUT(collector.seen.size(), 2 * PerChannel, 20000);

    int next[2] = {0, 0};
    for (const ReceivedDatagram &d : collector.seen) {
        const QList<QByteArray> parts = d.payload.split(':');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].toInt(), d.channel);
        QCOMPARE(parts[1].toInt(), next[d.channel]);
        ++next[d.channel];
    }
    QCOMPARE(receiver.overflowCount(), 0u);
}

void TestReception::takenPortLeavesOnlyThatChannelSilent()
{
    QUdpSocket squatter;
    QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));

    UdpReceiver receiver(2);
    Collector collector;
    collector.attach(receiver);
    QVERIFY(!receiver.listen(0, squatter.localPort()));
    QVERIFY(!receiver.isListening(0));
    QVERIFY(receiver.listen(1, 0));

    QVERIFY(testsupport::sendDatagram(receiver.localPort(1), "still here"));
    QTRY_COMPARE(collector.seen.size(), 1);
    QCOMPARE(collector.seen[0].channel, 1);

    // Nor may the program's own listener be shared by a later socket.
    QUdpSocket intruder;
    QVERIFY(!intruder.bind(QHostAddress::AnyIPv4, receiver.localPort(1), QAbstractSocket::ShareAddress));
}

// A backlog longer than one hand-over, handled slowly enough that each part
// of it takes several passes: every pass must lead to the next, on every
// channel, until the backlog is gone.
void TestReception::slowHandlingOfALongBacklogNeverStalls()
{
    UdpReceiver receiver(2);
    QList<ReceivedDatagram> seen;
    receiver.setHandler([&](const ReceivedDatagram &d) {
        seen.append(d);
        QThread::usleep(200); // about 40 datagrams per pass
    });
    QVERIFY(receiver.listen(0, 0));
    QVERIFY(receiver.listen(1, 0));

    // Sent in small runs with pauses in which nothing is handled, so that the
    // backlog builds up here rather than overflowing the kernel's queue.
    constexpr int Backlog = 3000;
    QUdpSocket sender;
    for (int i = 0; i < Backlog; ++i) {
        while (sender.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, receiver.localPort(0)) < 0)
            QThread::usleep(50);
        if (i % 100 == 99)
            QThread::msleep(2);
    }
    QTRY_VERIFY_WITH_TIMEOUT(receiver.receivedCount() == quint64(Backlog) || seen.size() > 0, 5000);
    QVERIFY2(receiver.receivedCount() > 2 * 1024, "the backlog must span several hand-overs");
    QVERIFY(testsupport::sendDatagram(receiver.localPort(1), "other channel"));
    const auto otherChannelSeen = [&] {
        return std::any_of(seen.cbegin(), seen.cend(), [](const ReceivedDatagram &d) { return d.channel == 1; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(otherChannelSeen() && quint64(seen.size()) == receiver.receivedCount(), 30000);
    // In order, even where the kernel dropped some of the burst.
    int previous = -1;
    for (const ReceivedDatagram &d : std::as_const(seen)) {
        if (d.channel == 0) {
            QVERIFY(d.payload.toInt() > previous);
            previous = d.payload.toInt();
        }
    }
}

void TestReception::listBoundAndScrolling_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("expectedCount");
    QTest::addColumn<bool>("follows");

    QTest::newRow("8: at the threshold, no follow") << 8 << 8 << 8 << false;
    QTest::newRow("8: ninth line follows") << 8 << 9 << 9 << true;
    QTest::newRow("15: fifteen lines, no follow") << 15 << 15 << 15 << false;
    QTest::newRow("15: sixteenth follows") << 15 << 16 << 16 << true;
    QTest::newRow("200 kept") << 8 << 200 << 200 << true;
    QTest::newRow("201st drops the oldest") << 8 << 201 << 200 << true;
    QTest::newRow("long run stays at 200") << 15 << 1000 << 200 << true;
}

void TestReception::listBoundAndScrolling()
{
    QFETCH(int, threshold);
    QFETCH(int, lines);
    QFETCH(int, expectedCount);
    QFETCH(bool, follows);

    reception::ChannelList list(14);
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (int i = 1; i <= lines; ++i)
        list.addDisplayLine(QStringLiteral("line %1").arg(i), threshold);

    QCOMPARE(list.count(), expectedCount);
    QCOMPARE(list.item(0)->text(), QStringLiteral("line %1").arg(lines - expectedCount + 1));
    QCOMPARE(list.item(list.count() - 1)->text(), QStringLiteral("line %1").arg(lines));
    QScrollBar *bar = list.verticalScrollBar();
    if (follows) {
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
    } else {
        QTest::qWait(3 * reception::ChannelList::FrameMilliseconds);
        QCOMPARE(bar->value(), 0);
    }
}

void TestReception::reportLinesNeitherTrimNorScroll()
{
    reception::ChannelList list(14);
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (int i = 0; i < 200; ++i)
        list.addPlainLine(QStringLiteral("report %1").arg(i));
    list.addPlainLine(QStringLiteral("one more"));
    QCOMPARE(list.count(), 201);
    QTest::qWait(3 * reception::ChannelList::FrameMilliseconds);
    QCOMPARE(list.verticalScrollBar()->value(), 0);

    // The next display line trims back to 200, oldest first.
    list.addDisplayLine(QStringLiteral("datagram"), 8);
    QCOMPARE(list.count(), 200);
    QCOMPARE(list.item(0)->text(), QStringLiteral("report 2"));
}

QTEST_MAIN(TestReception)
#include "test_reception.moc"
