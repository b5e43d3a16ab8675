// Capture files made by the tests themselves, for what the field's tools do
// not readily give: frames built byte by byte (IPv4 and UDP headers, VLAN
// tags, fragments, damaged headers) under any link layer, written with
// libpcap's own dumper so that the file is one any tool opens.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <pcap/pcap.h>

namespace capturefixture {

struct Ipv4Udp
{
    quint32 source = 0x7f000001; // 127.0.0.1
    quint32 destination = 0x7f000001;
    quint16 sourcePort = 40000;
    quint16 destinationPort = 29001;
    QByteArray payload;
    quint16 flagsAndOffset = 0; // 0x2000: more fragments; the low 13 bits: offset / 8
    quint8 protocol = 17; // UDP
    int optionWords = 0; // 4-byte words of IP options
    int udpLengthChange = 0; // added to the UDP length field, to damage it
};

// The IPv4 packet, with its UDP header (checksums left 0, as offloading
// leaves them in a capture on the sender).
QByteArray ipv4Packet(const Ipv4Udp &packet);

// Link headers in front of an IPv4 packet.
QByteArray ethernet(const QByteArray &ipv4, const QList<quint16> &vlanTypes = {}, quint16 type = 0x0800);
QByteArray linuxCooked(const QByteArray &ipv4, quint16 protocol = 0x0800);
QByteArray linuxCooked2(const QByteArray &ipv4, quint16 protocol = 0x0800);
QByteArray bsdLoopback(const QByteArray &ipv4, bool bigEndian, quint32 family = 2);

struct Record
{
    qint64 timeUs = 0;
    QByteArray bytes; // as captured
    qint64 wireLength = -1; // -1: bytes.size()
};

// Writes a pcap file of link type `dlt` (DLT_EN10MB, DLT_RAW, ...) holding
// `records`; false when libpcap cannot.
bool writeCapture(const QString &path, int dlt, const QList<Record> &records, int snapLength = 65535);

// The frames of an existing capture: link type and records (microseconds).
bool readCapture(const QString &path, int *dlt, QList<Record> *records);

} // namespace capturefixture
