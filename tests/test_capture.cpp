// The capture reader without a network: the frame parser from tables of
// frames built byte by byte under every link layer it reads, and the file
// reader over files written with libpcap's dumper (its link types, its
// times, what it refuses).
#include "capture/capturefile.h"
#include "capture/frame.h"
#include "capturefixture.h"
#include "common/channeltable.h"

#include <QTemporaryDir>
#include <QTest>

using capture::LinkLayer;
using capture::Verdict;
using namespace capturefixture;

// Checks how captured frames become datagrams, in two layers. Table-driven tests hand built frames
// straight to parseFrame() and compare the verdict and payload; the reader tests write a capture
// file, open it with CaptureReader and pass its records on to the same parser. The tables carry
// the link layer and verdict as columns, which is why both enums are made known to Qt's metatype
// system.
Q_DECLARE_METATYPE(capture::LinkLayer)
Q_DECLARE_METATYPE(capture::Verdict)

namespace {

// The tables below count on 29001, 29099, 29103, 29104 and 29105 being in this list, and on 29002,
// 53, 2049 and 5353 not being in it.
constexpr std::array<quint16, velbrin::ChannelCount> Ports = velbrin::productionPorts();

// Fields not set here keep the defaults of Ipv4Udp. The packet is 20 bytes of IP header, 8 of UDP
// header and the payload, sizes the cut-off rows below count on.
QByteArray packet(quint16 port, const QByteArray &payload)
{
    Ipv4Udp udp;
    udp.destinationPort = port;
    udp.payload = payload;
    return ipv4Packet(udp);
}

} // namespace

// Qt Test runs a slot once for each row its _data partner adds and pairs the two by name, so they
// must be renamed together.
class TestCapture : public QObject
{
    Q_OBJECT

private slots:
    void datagramsUnderEveryLinkLayer_data();
    void datagramsUnderEveryLinkLayer();
    void skippedFrames_data();
    void skippedFrames();
    void addressesAndPortsAreRead();
    void readerMapsLinkTypesAndKeepsTimes_data();
    void readerMapsLinkTypesAndKeepsTimes();
    void readerRefuses_data();
    void readerRefuses();
};

void TestCapture::datagramsUnderEveryLinkLayer_data()
{
    QTest::addColumn<LinkLayer>("link");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint16>("port");

    // The length is given because the text holds a zero byte, where a plain C string would end: 12
    // characters, CR LF, a zero, "x", 0xff and the literal's own closing zero make 18.
    const QByteArray text("LAP 12 01:02\r\n\0x\xff", 18);
    const QByteArray ip = packet(29103, text);
    QTest::newRow("Ethernet") << LinkLayer::Ethernet << ethernet(ip) << text << quint16(29103);
    QTest::newRow("Ethernet, 802.1Q tag") << LinkLayer::Ethernet << ethernet(ip, {0x8100}) << text << quint16(29103);
    QTest::newRow("Ethernet, QinQ 802.1ad + 802.1Q")
        << LinkLayer::Ethernet << ethernet(ip, {0x88a8, 0x8100}) << text << quint16(29103);
    QTest::newRow("Ethernet, old QinQ 0x9100 + 802.1Q")
        << LinkLayer::Ethernet << ethernet(ip, {0x9100, 0x8100}) << text << quint16(29103);
    // A short frame padded to Ethernet's 60 bytes: the padding is no payload.
    const QByteArray small = packet(29001, "A");
    // The packet is 20 + 8 + 1 = 29 bytes, so 17 bytes of padding follow it. The payload's end
    // must come from the lengths in the headers, not from the end of the frame.
    QTest::newRow("Ethernet, padded") << LinkLayer::Ethernet
                                      << ethernet(small) + QByteArray(60 - 14 - small.size(), '\0') << QByteArray("A")
                                      << quint16(29001);
    QTest::newRow("Linux cooked v1") << LinkLayer::LinuxCooked << linuxCooked(ip) << text << quint16(29103);
    // With 0x8100 as the cooked header's protocol, the four bytes before the packet are the rest
    // of the tag: 0x0064 for VLAN 100, then 0x0800 for IPv4.
    QTest::newRow("Linux cooked v1, VLAN tag kept")
        << LinkLayer::LinuxCooked << linuxCooked(QByteArray::fromHex("00640800") + ip, 0x8100) << text
        << quint16(29103);
    QTest::newRow("Linux cooked v2") << LinkLayer::LinuxCooked2 << linuxCooked2(ip) << text << quint16(29103);
    QTest::newRow("raw IP") << LinkLayer::RawIp << ip << text << quint16(29103);
    QTest::newRow("IPv4 link type") << LinkLayer::Ipv4 << ip << text << quint16(29103);
    // The family is written in the byte order of the machine that captured, so the parser has to
    // accept both.
    QTest::newRow("BSD loopback, little-endian family")
        << LinkLayer::BsdLoopback << bsdLoopback(ip, false) << text << quint16(29103);
    QTest::newRow("BSD loopback, big-endian family")
        << LinkLayer::BsdLoopback << bsdLoopback(ip, true) << text << quint16(29103);
    Ipv4Udp withOptions;
    withOptions.destinationPort = 29099;
    withOptions.payload = "SEIKO";
    // Three 32-bit words move the UDP header from byte 20 to byte 32, so the parser must go by the
    // header length field.
    withOptions.optionWords = 3;
    QTest::newRow("IP options") << LinkLayer::RawIp << ipv4Packet(withOptions) << QByteArray("SEIKO") << quint16(29099);
    Ipv4Udp dontFragment;
    dontFragment.destinationPort = 29105;
    dontFragment.payload = "DF";
    // 0x4000 is the don't-fragment bit. It shares its field with the fragment offset and must not
    // make the packet look like a fragment.
    dontFragment.flagsAndOffset = 0x4000;
    QTest::newRow("don't-fragment flag") << LinkLayer::RawIp << ipv4Packet(dontFragment) << QByteArray("DF")
                                         << quint16(29105);
    // A UDP length of 8, the header alone, is valid: the verdict is Datagram although the payload
    // is empty.
    QTest::newRow("empty datagram") << LinkLayer::RawIp << packet(29104, {}) << QByteArray() << quint16(29104);
    // The parser must hand over all 1500 bytes; a limit on size is not its business.
    const QByteArray big(1500, 'B');
    QTest::newRow("longer than the relay takes")
        << LinkLayer::Ethernet << ethernet(packet(29001, big)) << big << quint16(29001);
}

void TestCapture::datagramsUnderEveryLinkLayer()
{
    QFETCH(LinkLayer, link);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, payload);
    QFETCH(quint16, port);

    // The wire length equals the frame's size, which says that the capture cut nothing off.
    const capture::Frame parsed = capture::parseFrame(link, frame, frame.size(), Ports);
    QCOMPARE(parsed.verdict, Verdict::Datagram);
    QCOMPARE(parsed.destinationPort, port);
    QCOMPARE(parsed.payload.toByteArray(), payload);
    // The payload is a view into the frame, not a copy.
    QVERIFY(parsed.payload.isEmpty()
            || (parsed.payload.data() >= frame.constData()
                && parsed.payload.data() + parsed.payload.size() <= frame.constData() + frame.size()));
}

// Rows grouped by why a frame is passed over. Several fit two reasons at once and so fix which
// verdict wins.
void TestCapture::skippedFrames_data()
{
    QTest::addColumn<LinkLayer>("link");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<qint64>("wireLength"); // -1: the frame's size
    QTest::addColumn<Verdict>("verdict");

    const QByteArray ip = packet(29103, "LAP 12 01:02");
    Ipv4Udp tcp;
    // Only the protocol number differs from a UDP packet, so the verdict must come from that
    // field.
    tcp.protocol = 6;
    tcp.payload = QByteArray(12, 'T');
    QTest::newRow("TCP") << LinkLayer::RawIp << ipv4Packet(tcp) << qint64(-1) << Verdict::OtherProtocol;
    QTest::newRow("ARP") << LinkLayer::Ethernet << ethernet(QByteArray(28, '\0'), {}, 0x0806) << qint64(-1)
                         << Verdict::OtherProtocol;
    QTest::newRow("IPv6 on Ethernet") << LinkLayer::Ethernet << ethernet(QByteArray(48, '\x60'), {}, 0x86dd)
                                      << qint64(-1) << Verdict::OtherProtocol;
    // Raw IP has no type field in front; the version is the upper half of the first byte, here 6.
    QTest::newRow("IPv6 as raw IP") << LinkLayer::RawIp << QByteArray("\x60") + QByteArray(47, '\0') << qint64(-1)
                                    << Verdict::OtherProtocol;
    QTest::newRow("IPv6 under an IPv4 link type")
        << LinkLayer::Ipv4 << QByteArray("\x60") + QByteArray(47, '\0') << qint64(-1) << Verdict::OtherProtocol;
    // In this field Ethernet takes values up to 1500 as a length. The packet's 40 bytes make it
    // 40, so the valid IPv4 packet behind it is not looked at.
    QTest::newRow("802.3 length, not a type")
        << LinkLayer::Ethernet << ethernet(ip, {}, quint16(ip.size())) << qint64(-1) << Verdict::OtherProtocol;
    QTest::newRow("IPv6 behind a VLAN tag") << LinkLayer::Ethernet << ethernet(QByteArray(48, '\x60'), {0x8100}, 0x86dd)
                                            << qint64(-1) << Verdict::OtherProtocol;
    QTest::newRow("Linux cooked, IPv6") << LinkLayer::LinuxCooked << linuxCooked(ip, 0x86dd) << qint64(-1)
                                        << Verdict::OtherProtocol;
    // The bytes that follow are a valid IPv4 packet; the family number alone must decide.
    QTest::newRow("BSD loopback, AF_INET6")
        << LinkLayer::BsdLoopback << bsdLoopback(ip, false, 24) << qint64(-1) << Verdict::OtherProtocol;
    QTest::newRow("UDP to another port") << LinkLayer::RawIp << packet(29002, "X") << qint64(-1) << Verdict::OtherPort;
    QTest::newRow("UDP to port 53") << LinkLayer::Ethernet << ethernet(packet(53, "query")) << qint64(-1)
                                    << Verdict::OtherPort;

    Ipv4Udp first;
    first.destinationPort = 29103;
    first.payload = QByteArray(64, 'F');
    // 0x2000 means more fragments follow, and the offset is 0. This piece still holds the UDP
    // header, so its port can be read.
    first.flagsAndOffset = 0x2000;
    QTest::newRow("first fragment") << LinkLayer::RawIp << ipv4Packet(first) << qint64(-1) << Verdict::Fragment;
    Ipv4Udp later = first;
    // Offsets count in units of 8 bytes. The first piece holds 8 + 64 = 72 bytes, so the next
    // starts at 9.
    later.flagsAndOffset = 0x2000 | 9;
    QTest::newRow("middle fragment") << LinkLayer::RawIp << ipv4Packet(later) << qint64(-1) << Verdict::Fragment;
    // 18 * 8 = 144 bytes in, with the more-fragments bit clear. The offset alone must mark it as a
    // fragment.
    later.flagsAndOffset = 18;
    QTest::newRow("last fragment") << LinkLayer::RawIp << ipv4Packet(later) << qint64(-1) << Verdict::Fragment;
    // The port is judged before the fragmentation: a first piece for a port not in the list is
    // other traffic, not a lost datagram.
    Ipv4Udp elsewhere = first;
    elsewhere.destinationPort = 2049;
    QTest::newRow("first fragment to another port")
        << LinkLayer::RawIp << ipv4Packet(elsewhere) << qint64(-1) << Verdict::OtherPort;

    // The capture's snap length kept less than the frame had on the wire.
    const QByteArray frame = ethernet(ip);
    // The wire length covers the missing 3 bytes, which makes this Truncated; without it the same
    // bytes would be Damaged.
    QTest::newRow("cut in the payload") << LinkLayer::Ethernet << frame.left(frame.size() - 3) << qint64(frame.size())
                                        << Verdict::Truncated;
    // Both ports fit in the 4 bytes kept and the destination is in the list, but the UDP length is
    // missing.
    QTest::newRow("cut in the UDP header")
        << LinkLayer::Ethernet << frame.left(14 + 20 + 4) << qint64(frame.size()) << Verdict::Truncated;
    QTest::newRow("cut in the IP header")
        << LinkLayer::Ethernet << frame.left(14 + 10) << qint64(frame.size()) << Verdict::Truncated;
    // One byte of the tag is kept after the 14 of the Ethernet header. The wire length is 4 more
    // because a tag adds 4 bytes.
    QTest::newRow("cut in a VLAN tag") << LinkLayer::Ethernet << ethernet(ip, {0x8100}).left(15)
                                       << qint64(frame.size() + 4) << Verdict::Truncated;
    QTest::newRow("cut in the cooked header")
        << LinkLayer::LinuxCooked2 << linuxCooked2(ip).left(8) << qint64(ip.size() + 20) << Verdict::Truncated;
    // The whole IP header is there, so the protocol is known and the cut no longer matters.
    QTest::newRow("cut short, but another protocol")
        << LinkLayer::RawIp << ipv4Packet(tcp).left(24) << qint64(ipv4Packet(tcp).size()) << Verdict::OtherProtocol;
    // 30 of 20 + 8 + 10 = 38 bytes are kept, enough to read the destination port, which outranks
    // the cut.
    QTest::newRow("cut short, but another port")
        << LinkLayer::RawIp << packet(5353, "mdns query").left(30) << qint64(38) << Verdict::OtherPort;

    // Headers that do not fit the frame or each other.
    QTest::newRow("frame shorter than an IP header")
        << LinkLayer::RawIp << ip.left(12) << qint64(-1) << Verdict::Damaged;
    QTest::newRow("empty frame") << LinkLayer::Ethernet << QByteArray() << qint64(-1) << Verdict::Damaged;
    QByteArray longer = ip;
    // Byte 3 is the low half of the total length: 40 becomes 50, while frame and wire length both
    // stay at 40.
    longer[3] = char(quint8(longer[3]) + 10);
    QTest::newRow("IP total length past the frame") << LinkLayer::RawIp << longer << qint64(-1) << Verdict::Damaged;
    QByteArray shortHeader = ip;
    // Version 4 with a header length of 4 words, 16 bytes, below the minimum of 5 words.
    shortHeader[0] = char(0x44);
    QTest::newRow("IP header length below 20") << LinkLayer::RawIp << shortHeader << qint64(-1) << Verdict::Damaged;
    Ipv4Udp udpTooLong;
    udpTooLong.destinationPort = 29001;
    udpTooLong.payload = "ABC";
    // The right UDP length is 8 + 3 = 11; with 5 more it claims 16 where the IP packet holds 11.
    udpTooLong.udpLengthChange = 5;
    QTest::newRow("UDP length past the IP packet")
        << LinkLayer::RawIp << ipv4Packet(udpTooLong) << qint64(-1) << Verdict::Damaged;
    Ipv4Udp udpTooShort = udpTooLong;
    // 11 - 4 = 7, less than the 8 bytes of the header itself.
    udpTooShort.udpLengthChange = -4;
    QTest::newRow("UDP length below its header")
        << LinkLayer::RawIp << ipv4Packet(udpTooShort) << qint64(-1) << Verdict::Damaged;
}

void TestCapture::skippedFrames()
{
    QFETCH(LinkLayer, link);
    QFETCH(QByteArray, frame);
    QFETCH(qint64, wireLength);
    QFETCH(Verdict, verdict);

    const capture::Frame parsed = capture::parseFrame(link, frame, wireLength < 0 ? frame.size() : wireLength, Ports);
    QCOMPARE(parsed.verdict, verdict);
    // No skipped frame hands out bytes, not even one cut in the middle of a payload that was
    // wanted.
    QVERIFY(parsed.payload.isEmpty());
}

// A datagram's sender, its port and the port asked for come out of the
// headers; a port list narrows what counts as a datagram.
void TestCapture::addressesAndPortsAreRead()
{
    Ipv4Udp udp;
    udp.source = 0xc0a80a07; // 192.168.10.7
    udp.destination = 0xc0a80aff;
    udp.sourcePort = 50123;
    udp.destinationPort = 29105;
    udp.payload = "DAK";
    const QByteArray frame = ethernet(ipv4Packet(udp), {0x8100});
    const capture::Frame parsed = capture::parseFrame(LinkLayer::Ethernet, frame, frame.size(), Ports);
    QCOMPARE(parsed.verdict, Verdict::Datagram);
    QCOMPARE(parsed.sourceAddress, 0xc0a80a07u);
    QCOMPARE(parsed.destinationAddress, 0xc0a80affu);
    QCOMPARE(parsed.sourcePort, quint16(50123));
    QCOMPARE(parsed.destinationPort, quint16(29105));

    // The same frame, to port 29105, is judged again with a list that lacks it, so the verdict can
    // only come from the list.
    const std::array<quint16, 1> onlyDatalog = {29103};
    QCOMPARE(capture::parseFrame(LinkLayer::Ethernet, frame, frame.size(), onlyDatalog).verdict, Verdict::OtherPort);
}

void TestCapture::readerMapsLinkTypesAndKeepsTimes_data()
{
    QTest::addColumn<int>("dlt");
    QTest::addColumn<LinkLayer>("link");
    QTest::addColumn<QByteArray>("frame");

    const QByteArray ip = packet(29001, "HELLO");
    QTest::newRow("EN10MB") << int(DLT_EN10MB) << LinkLayer::Ethernet << ethernet(ip, {0x8100});
    QTest::newRow("LINUX_SLL") << int(DLT_LINUX_SLL) << LinkLayer::LinuxCooked << linuxCooked(ip);
    QTest::newRow("LINUX_SLL2") << int(DLT_LINUX_SLL2) << LinkLayer::LinuxCooked2 << linuxCooked2(ip);
    QTest::newRow("RAW") << int(DLT_RAW) << LinkLayer::RawIp << ip;
    QTest::newRow("IPV4") << int(DLT_IPV4) << LinkLayer::Ipv4 << ip;
    // DLT_NULL has the family in the capturing machine's byte order and DLT_LOOP in network order;
    // both must map to the one loopback layer.
    QTest::newRow("NULL") << int(DLT_NULL) << LinkLayer::BsdLoopback << bsdLoopback(ip, false);
    QTest::newRow("LOOP") << int(DLT_LOOP) << LinkLayer::BsdLoopback << bsdLoopback(ip, true);
}

void TestCapture::readerMapsLinkTypesAndKeepsTimes()
{
    QFETCH(int, dlt);
    QFETCH(LinkLayer, link);
    QFETCH(QByteArray, frame);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("frames.pcap"));
    // Microseconds since the epoch. LL keeps the product from overflowing an int, and the odd
    // 123456 would show a loss of precision below the second.
    const qint64 t0 = 1765843200LL * 1000000 + 123456;
    // The second record comes 1500 µs later and lacks its last 2 bytes, but gives the full size as
    // its wire length, as a capture with a snap length would.
    QVERIFY(writeCapture(path, dlt, {{t0, frame}, {t0 + 1500, frame.left(frame.size() - 2), frame.size()}}));

    auto opened = capture::CaptureReader::open(path);
    QVERIFY2(opened.ok(), qPrintable(opened.message()));
    capture::CaptureReader &reader = *opened.value();
    QCOMPARE(reader.linkLayer(), link);

    capture::CaptureRecord record;
    QCOMPARE(reader.next(&record), capture::CaptureReader::Step::Record);
    // The file was written from microseconds and the reader reports nanoseconds, hence the factor
    // 1000.
    QCOMPARE(record.timeNs, t0 * 1000);
    QCOMPARE(record.bytes.toByteArray(), frame);
    const capture::Frame parsed = capture::parseFrame(reader.linkLayer(), record.bytes, record.wireLength, Ports);
    QCOMPARE(parsed.verdict, Verdict::Datagram);
    QCOMPARE(parsed.payload.toByteArray(), QByteArray("HELLO"));

    // The same record is filled again, so what the first one held had to be checked before this
    // call.
    QCOMPARE(reader.next(&record), capture::CaptureReader::Step::Record);
    QCOMPARE(record.timeNs, (t0 + 1500) * 1000);
    QCOMPARE(record.wireLength, qint64(frame.size()));
    // The reader must pass on the wire length: the 2 missing bytes belong to "HELLO", and only
    // that length tells a cut from damage.
    QCOMPARE(capture::parseFrame(reader.linkLayer(), record.bytes, record.wireLength, Ports).verdict,
             Verdict::Truncated);
    QCOMPARE(reader.next(&record), capture::CaptureReader::Step::End);
    // Reaching the end does not count as a record.
    QCOMPARE(reader.recordCount(), qint64(2));
}

void TestCapture::readerRefuses_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: made with libpcap as below
    QTest::addColumn<int>("dlt");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty file") << QByteArray() << -1 << "is an empty file, not a capture";
    QTest::newRow("text") << QByteArray("LAP 12 01:02\r\n") << -1 << "is not a capture file (pcap or pcapng)";
    // The length is given because the bytes hold a zero. They begin with pcap's magic number but
    // stop at 7 of the file header's 24 bytes, so a right beginning is not enough.
    QTest::newRow("cut in the file header")
        << QByteArray("\xd4\xc3\xb2\xa1\x02\x00\x04", 7) << -1 << "is not a capture file (pcap or pcapng)";
    // This file and the next are well formed and are refused for their link type alone, which the
    // message must name.
    QTest::newRow("USB frames") << QByteArray() << int(DLT_USB_LINUX) << "link type USB_LINUX";
    QTest::newRow("Wi-Fi radio frames") << QByteArray() << int(DLT_IEEE802_11_RADIO) << "link type IEEE802_11_RADIO";
}

void TestCapture::readerRefuses()
{
    QFETCH(QByteArray, content);
    QFETCH(int, dlt);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input"));
    // Not "> 0", because DLT_NULL is 0; -1 marks the rows whose content is written as it stands.
    if (dlt >= 0) {
        QVERIFY(writeCapture(path, dlt, {{0, QByteArray(40, 'x')}}));
    } else {
        // The file closes at the end of this block, which flushes the content before the reader
        // opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    auto opened = capture::CaptureReader::open(path);
    QVERIFY(!opened.ok());
    // The message must begin with the file's path, name the reason and stay on one line, so that
    // it can be shown as it is.
    QVERIFY2(opened.message().startsWith(path), qPrintable(opened.message()));
    QVERIFY2(opened.message().contains(reason), qPrintable(opened.message()));
    QVERIFY(!opened.message().contains(u'\n'));
}

// No application object is made, so code tested here must work without an event loop.
QTEST_APPLESS_MAIN(TestCapture)
#include "test_capture.moc"
