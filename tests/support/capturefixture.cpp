/*
 * Frames are built from the inside out: ipv4Packet() makes the headers and payload, and a
 * link-layer function returns that with its own header in front. Header fields go through the two
 * append helpers in network byte order, except the BSD family word, whose order the caller picks.
 * Finished frames travel as Record values, which writeCapture() hands to libpcap and readCapture()
 * gets back from it. The link type is passed apart from the bytes, so the caller must name the one
 * that fits the header it put on.
 */
#include "capturefixture.h"

#include <QFile>
#include <QtEndian>

namespace capturefixture {

namespace {

void append16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8)).append(char(value & 0xff));
}

void append32(QByteArray &bytes, quint32 value)
{
    append16(bytes, quint16(value >> 16));
    append16(bytes, quint16(value & 0xffff));
}

} // namespace

QByteArray ipv4Packet(const Ipv4Udp &packet)
{
    const int headerLength = 20 + 4 * packet.optionWords;
    const int udpLength = 8 + int(packet.payload.size());
    QByteArray bytes;
    // Version 4 and the header length in 32-bit words: 0x45 without options. The length has four
    // bits, so optionWords may be at most 10 (60 bytes, 0x4f).
    bytes.append(char(0x40 | (headerLength / 4))).append('\0');
    append16(bytes, quint16(headerLength + udpLength));
    append16(bytes, 0x1234); // identification
    append16(bytes, packet.flagsAndOffset);
    bytes.append(char(64)).append(char(packet.protocol));
    append16(bytes, 0); // header checksum
    append32(bytes, packet.source);
    append32(bytes, packet.destination);
    bytes.append(QByteArray(4 * packet.optionWords, '\x01')); // no-operation options
    append16(bytes, packet.sourcePort);
    append16(bytes, packet.destinationPort);
    // Only this field takes udpLengthChange. The IPv4 total length keeps the real size: 4 payload
    // bytes with a change of 5 claim 17 bytes where 12 are present.
    append16(bytes, quint16(udpLength + packet.udpLengthChange));
    append16(bytes, 0); // checksum
    return bytes + packet.payload;
}

QByteArray ethernet(const QByteArray &ipv4, const QList<quint16> &vlanTypes, quint16 type)
{
    QByteArray bytes = QByteArray::fromHex("ffffffffffff020000000001"); // destination, source
    // Tags are numbered in list order, outermost first: two VLAN types get 100 and 101.
    quint16 tag = 100;
    for (const quint16 vlanType : vlanTypes) {
        append16(bytes, vlanType);
        append16(bytes, tag++);
    }
    append16(bytes, type);
    return bytes + ipv4;
}

QByteArray linuxCooked(const QByteArray &ipv4, quint16 protocol)
{
    QByteArray bytes;
    append16(bytes, 0); // to us
    append16(bytes, 772); // ARPHRD_LOOPBACK
    append16(bytes, 6);
    // The address field is 8 bytes wide whatever the address length says, which keeps the header
    // at 16 bytes.
    bytes.append(QByteArray(8, '\0'));
    append16(bytes, protocol);
    return bytes + ipv4;
}

QByteArray linuxCooked2(const QByteArray &ipv4, quint16 protocol)
{
    QByteArray bytes;
    append16(bytes, protocol);
    append16(bytes, 0); // reserved
    append32(bytes, 1); // interface index
    append16(bytes, 772);
    bytes.append('\0').append(char(6)); // to us; address length
    bytes.append(QByteArray(8, '\0'));
    return bytes + ipv4;
}

QByteArray bsdLoopback(const QByteArray &ipv4, bool bigEndian, quint32 family)
{
    // Family 2 becomes 00 00 00 02 or 02 00 00 00.
    QByteArray bytes(4, '\0');
    if (bigEndian)
        qToBigEndian(family, bytes.data());
    else
        qToLittleEndian(family, bytes.data());
    return bytes + ipv4;
}

bool writeCapture(const QString &path, int dlt, const QList<Record> &records, int snapLength)
{
    pcap_t *dead = pcap_open_dead(dlt, snapLength);
    if (!dead)
        return false;
    pcap_dumper_t *dumper = pcap_dump_open(dead, QFile::encodeName(path).constData());
    if (!dumper) {
        pcap_close(dead);
        return false;
    }
    for (const Record &record : records) {
        pcap_pkthdr header{};
        header.ts.tv_sec = record.timeUs / 1000000;
        header.ts.tv_usec = record.timeUs % 1000000;
        header.caplen = bpf_u_int32(record.bytes.size());
        // A wireLength above the byte count makes a record that was cut short in capture.
        header.len = bpf_u_int32(record.wireLength < 0 ? record.bytes.size() : record.wireLength);
        pcap_dump(reinterpret_cast<u_char *>(dumper), &header,
                  reinterpret_cast<const u_char *>(record.bytes.constData()));
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

bool readCapture(const QString &path, int *dlt, QList<Record> *records)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *pcap = pcap_open_offline(QFile::encodeName(path).constData(), error);
    if (!pcap)
        return false;
    *dlt = pcap_datalink(pcap);
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    int status;
    // libpcap may reuse the data buffer on the next call, so each record copies its bytes. Only
    // PCAP_ERROR_BREAK means the end of the file; on a read error the result is false, though the
    // records read before it stay appended.
    while ((status = pcap_next_ex(pcap, &header, &data)) == 1) {
        records->append({qint64(header->ts.tv_sec) * 1000000 + header->ts.tv_usec,
                         QByteArray(reinterpret_cast<const char *>(data), qsizetype(header->caplen)),
                         qint64(header->len)});
    }
    pcap_close(pcap);
    return status == PCAP_ERROR_BREAK;
}

} // namespace capturefixture
