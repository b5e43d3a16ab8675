#include "capture/frame.h"

#include <QtEndian>

#include <algorithm>

namespace capture {

namespace {

constexpr quint16 EtherTypeIpv4 = 0x0800;
// 802.1Q, 802.1ad (QinQ's outer tag), and the older QinQ value some
// switches still use: each is followed by 2 bytes of tag and the next type.
constexpr std::array<quint16, 3> VlanTagTypes = {0x8100, 0x88a8, 0x9100};
constexpr quint8 ProtocolUdp = 17;
constexpr quint32 AfInet = 2; // AF_INET on every BSD, Linux and Windows

quint16 read16(QByteArrayView bytes, qsizetype at)
{
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

quint32 read32(QByteArrayView bytes, qsizetype at)
{
    return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
           | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
}

// The frame with a read position. `need(n)` says whether n more bytes are
// there; when they are not, `shortVerdict()` says whether the capture cut
// them off or the frame never had them.
struct Cursor
{
    QByteArrayView bytes;
    qint64 wireLength = 0;
    qsizetype at = 0;

    bool need(qint64 n) const { return at + n <= bytes.size(); }
    Verdict shortVerdict(qint64 n) const
    {
        return at + n <= std::max<qint64>(wireLength, bytes.size()) ? Verdict::Truncated : Verdict::Damaged;
    }
};

Frame verdictOnly(Verdict verdict)
{
    Frame frame;
    frame.verdict = verdict;
    return frame;
}

Frame parseIpv4(Cursor c, std::span<const quint16> ports)
{
    if (!c.need(20))
        return verdictOnly(c.shortVerdict(20));
    const quint8 versionAndLength = quint8(c.bytes[c.at]);
    if (versionAndLength >> 4 != 4)
        return verdictOnly(Verdict::OtherProtocol);
    const qint64 headerLength = (versionAndLength & 0x0f) * 4;
    const qint64 totalLength = read16(c.bytes, c.at + 2);
    if (headerLength < 20 || totalLength < headerLength)
        return verdictOnly(Verdict::Damaged);

    Frame frame;
    frame.sourceAddress = read32(c.bytes, c.at + 12);
    frame.destinationAddress = read32(c.bytes, c.at + 16);
    if (quint8(c.bytes[c.at + 9]) != ProtocolUdp) {
        frame.verdict = Verdict::OtherProtocol;
        return frame;
    }
    const quint16 flagsAndOffset = read16(c.bytes, c.at + 6);
    const bool moreFragments = flagsAndOffset & 0x2000;
    const bool laterFragment = (flagsAndOffset & 0x1fff) != 0;
    if (laterFragment) {
        // No UDP header in it: nothing tells where it was going.
        frame.verdict = Verdict::Fragment;
        return frame;
    }
    if (totalLength < headerLength + 8) {
        frame.verdict = Verdict::Damaged;
        return frame;
    }
    if (!c.need(headerLength + 8)) {
        frame.verdict = c.shortVerdict(headerLength + 8);
        return frame;
    }
    frame.sourcePort = read16(c.bytes, c.at + headerLength);
    frame.destinationPort = read16(c.bytes, c.at + headerLength + 2);
    const qint64 udpLength = read16(c.bytes, c.at + headerLength + 4);
    if (std::find(ports.begin(), ports.end(), frame.destinationPort) == ports.end()) {
        frame.verdict = Verdict::OtherPort;
        return frame;
    }
    if (moreFragments) {
        // The first piece of a datagram too long for one packet.
        frame.verdict = Verdict::Fragment;
        return frame;
    }
    // The whole IP packet must be in the frame; bytes past its total length
    // are the link's padding.
    if (!c.need(totalLength)) {
        frame.verdict = c.shortVerdict(totalLength);
        return frame;
    }
    if (udpLength < 8 || headerLength + udpLength > totalLength) {
        frame.verdict = Verdict::Damaged;
        return frame;
    }
    frame.verdict = Verdict::Datagram;
    frame.payload = c.bytes.sliced(c.at + headerLength + 8, udpLength - 8);
    return frame;
}

// After a link header that ends in an Ethernet type, at `c.at`: VLAN tags,
// then IPv4 or something else.
Frame parseEtherType(Cursor c, quint16 type, std::span<const quint16> ports)
{
    while (std::find(VlanTagTypes.begin(), VlanTagTypes.end(), type) != VlanTagTypes.end()) {
        if (!c.need(4))
            return verdictOnly(c.shortVerdict(4));
        type = read16(c.bytes, c.at + 2);
        c.at += 4;
    }
    if (type != EtherTypeIpv4)
        return verdictOnly(Verdict::OtherProtocol);
    return parseIpv4(c, ports);
}

// A link header of `length` bytes whose Ethernet type is at `typeAt`.
Frame parseHeaderWithType(Cursor c, qsizetype length, qsizetype typeAt, std::span<const quint16> ports)
{
    if (!c.need(length))
        return verdictOnly(c.shortVerdict(length));
    const quint16 type = read16(c.bytes, typeAt);
    c.at = length;
    return parseEtherType(c, type, ports);
}

} // namespace

Frame parseFrame(LinkLayer link, QByteArrayView captured, qint64 wireLength, std::span<const quint16> ports)
{
    Cursor c{captured, wireLength, 0};
    switch (link) {
    case LinkLayer::Ethernet:
        // Destination, source, type; a type below 0x0600 is an 802.3 length,
        // and what follows is not IP.
        if (c.need(14) && read16(captured, 12) < 0x0600)
            return verdictOnly(Verdict::OtherProtocol);
        return parseHeaderWithType(c, 14, 12, ports);
    case LinkLayer::LinuxCooked:
        // Packet type, address type, address length, 8 address bytes, protocol.
        return parseHeaderWithType(c, 16, 14, ports);
    case LinkLayer::LinuxCooked2:
        // Protocol, reserved, interface index, address type, packet type,
        // address length, 8 address bytes.
        return parseHeaderWithType(c, 20, 0, ports);
    case LinkLayer::RawIp:
    case LinkLayer::Ipv4:
        if (!c.need(1))
            return verdictOnly(c.shortVerdict(1));
        return parseIpv4(c, ports);
    case LinkLayer::BsdLoopback: {
        // The family is in the byte order of the machine that took the
        // capture, which the file does not say: AF_INET reads as 2 one way.
        if (!c.need(4))
            return verdictOnly(c.shortVerdict(4));
        const quint32 family = read32(captured, 0);
        if (family != AfInet && family != qbswap(AfInet))
            return verdictOnly(Verdict::OtherProtocol);
        c.at = 4;
        return parseIpv4(c, ports);
    }
    }
    return verdictOnly(Verdict::OtherProtocol);
}

qint64 SkipCounts::skipped() const
{
    qint64 sum = 0;
    for (int v = 0; v < VerdictCount; ++v) {
        if (Verdict(v) != Verdict::Datagram)
            sum += byVerdict[size_t(v)];
    }
    return sum;
}

QByteArray describe(Verdict verdict, qint64 count)
{
    const bool one = count == 1;
    const QByteArray n = QByteArray::number(count);
    switch (verdict) {
    case Verdict::Datagram:
        return n + (one ? " datagram" : " datagrams");
    case Verdict::OtherProtocol:
        return n + " of other protocols";
    case Verdict::OtherPort:
        return n + " to other ports";
    case Verdict::Fragment:
        return n + (one ? " IP fragment" : " IP fragments");
    case Verdict::Truncated:
        return n + " cut short by the capture's snap length";
    case Verdict::Damaged:
        return n + " with damaged headers";
    }
    return n;
}

} // namespace capture
