// What one captured frame holds for the relay: a UDP datagram over IPv4 to
// one of the channels' ports, or the reason it is skipped. A plain function
// over the frame's bytes, so that it is tested from tables and fuzzed
// without a capture file; capturefile.h reads the frames out of a file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <span>

namespace capture {

// The link layers a frame may start with. The capture file names its own
// (libpcap's DLT values); capturefile.cpp maps them onto these.
enum class LinkLayer {
    Ethernet, // Ethernet II, with any number of 802.1Q / 802.1ad (QinQ) tags
    LinuxCooked, // Linux "any" device, SLL version 1 (tcpdump -i any)
    LinuxCooked2, // SLL version 2 (tcpdump -i any -y LINUX_SLL2)
    RawIp, // IPv4 or IPv6, told apart by the version field
    Ipv4, // IPv4 only
    BsdLoopback, // a 4-byte address family, in either byte order (DLT_NULL, DLT_LOOP)
};

// Why a frame is skipped, or that it is a datagram to replay.
enum class Verdict {
    Datagram,
    OtherProtocol, // not IPv4, or IPv4 but not UDP
    OtherPort, // IPv4 UDP to a port that is not asked for
    Fragment, // a piece of a fragmented IP packet; the datagram is not whole in one frame
    Truncated, // the capture kept less of the frame than the datagram needs (its snap length)
    Damaged, // headers that contradict themselves or the frame's length
};
inline constexpr int VerdictCount = 6;

struct Frame
{
    Verdict verdict = Verdict::OtherProtocol;
    // Set for a datagram, and as far as the headers went for the others.
    quint32 sourceAddress = 0; // IPv4, host order
    quint32 destinationAddress = 0;
    quint16 sourcePort = 0;
    quint16 destinationPort = 0;
    // The UDP payload, inside the bytes handed in; only for a datagram.
    QByteArrayView payload;
};

// Reads one frame as the capture kept it (`captured`, perhaps cut short by
// the capture's snap length) whose length on the wire was `wireLength`.
// A datagram is IPv4 UDP to one of `ports`; its payload is exactly the UDP
// length's worth, whatever padding follows. Checksums are not checked: a
// capture taken on the sending machine holds them unfilled (offloaded).
Frame parseFrame(LinkLayer link, QByteArrayView captured, qint64 wireLength, std::span<const quint16> ports);

// How many frames were skipped, by reason.
struct SkipCounts
{
    std::array<qint64, VerdictCount> byVerdict{};

    void add(Verdict verdict) { ++byVerdict[size_t(verdict)]; }
    qint64 count(Verdict verdict) const { return byVerdict[size_t(verdict)]; }
    // All but the datagrams.
    qint64 skipped() const;
};

// How a reason reads in the summary, for `count` frames: "3 IP fragments".
QByteArray describe(Verdict verdict, qint64 count);

} // namespace capture
