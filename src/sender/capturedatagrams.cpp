/*
 * Picks from a capture file the UDP datagrams that go to a given set of ports, and tallies the
 * other frames by reason. CaptureDatagrams pulls records from the reader it owns, has each one
 * parsed, and hands out the wanted ones one at a time, in file order. summarizeCapture() runs that
 * to the end of the file, so damage anywhere makes it fail, and the counts are complete only then;
 * describeSkips() puts them into words.
 */
#include "sender/capturedatagrams.h"

namespace sender {

using capture::Verdict;

CaptureDatagrams::CaptureDatagrams(std::unique_ptr<capture::CaptureReader> reader, QString path, QList<quint16> ports)
    : m_reader(std::move(reader)), m_path(std::move(path)), m_ports(std::move(ports))
{}

velbrin::Result<std::unique_ptr<CaptureDatagrams>> CaptureDatagrams::open(const QString &path, QList<quint16> ports)
{
    using Opened = velbrin::Result<std::unique_ptr<CaptureDatagrams>>;
    auto reader = capture::CaptureReader::open(path);
    if (!reader.ok())
        return Opened::failure(reader.message());
    // The constructor is private, where std::make_unique cannot reach it, hence the plain new.
    return Opened::success(
        std::unique_ptr<CaptureDatagrams>(new CaptureDatagrams(std::move(reader).value(), path, std::move(ports))));
}

CaptureDatagrams::Step CaptureDatagrams::next(CapturedDatagram *datagram)
{
    capture::CaptureRecord record;
    for (;;) {
        switch (m_reader->next(&record)) {
        case capture::CaptureReader::Step::End:
            return Step::End;
        case capture::CaptureReader::Step::Error:
            return Step::Error;
        // The break leaves the switch, not the loop, and the record is parsed below.
        case capture::CaptureReader::Step::Record:
            break;
        }
        const capture::Frame frame =
            capture::parseFrame(m_reader->linkLayer(), record.bytes, record.wireLength,
                                std::span<const quint16>(m_ports.constData(), size_t(m_ports.size())));
        // Wanted datagrams are counted here too; describeSkips() leaves their verdict out.
        m_counts.add(frame.verdict);
        if (frame.verdict != Verdict::Datagram)
            continue;
        datagram->timeNs = record.timeNs;
        datagram->port = frame.destinationPort;
        datagram->payload = frame.payload;
        return Step::Datagram;
    }
}

QString CaptureDatagrams::errorString() const
{
    return m_path + QStringLiteral(" is cut short or damaged after frame ") + QString::number(m_reader->recordCount())
           + QStringLiteral(": ") + m_reader->errorString();
}

velbrin::Result<CaptureSummary> summarizeCapture(const QString &path, const QList<quint16> &ports)
{
    using Summary = velbrin::Result<CaptureSummary>;
    auto opened = CaptureDatagrams::open(path, ports);
    if (!opened.ok())
        return Summary::failure(opened.message());
    CaptureDatagrams &datagrams = *opened.value();

    CaptureSummary summary;
    summary.perPort.fill(0, ports.size());
    CapturedDatagram datagram;
    for (;;) {
        const CaptureDatagrams::Step step = datagrams.next(&datagram);
        if (step == CaptureDatagrams::Step::Error)
            return Summary::failure(datagrams.errorString());
        if (step == CaptureDatagrams::Step::End)
            break;
        // The count marks the first datagram, since 0 may be a real time. The last time is that of
        // the last datagram in file order, not the greatest, so it can lie before the first.
        if (summary.datagrams == 0)
            summary.firstTimeNs = datagram.timeNs;
        summary.lastTimeNs = datagram.timeNs;
        ++summary.datagrams;
        // The frames were parsed against these same ports, so indexOf() finds one. For a port
        // listed twice it finds the first place: with 5001, 5002, 5001 the third count stays 0.
        ++summary.perPort[ports.indexOf(datagram.port)];
    }
    summary.counts = datagrams.counts();
    // An empty file is told apart from one whose frames were all skipped, where the message also
    // gives the reasons.
    if (summary.datagrams == 0) {
        const qint64 frames = datagrams.reader().recordCount();
        if (frames == 0)
            return Summary::failure(path + QStringLiteral(" holds nothing to replay: the capture is empty"));
        return Summary::failure(path + QStringLiteral(" holds nothing to replay: none of its ")
                                + QString::number(frames)
                                + (frames == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"))
                                + QStringLiteral(" is an IPv4 UDP datagram to the ports asked for (")
                                + QString::fromLatin1(describeSkips(summary.counts)) + u')');
    }
    return Summary::success(summary);
}

QByteArray describeSkips(const capture::SkipCounts &counts)
{
    QByteArrayList parts;
    // Goes by verdict number, so the parts come in the enum's order, whatever the order of the
    // frames in the file.
    for (int v = 0; v < capture::VerdictCount; ++v) {
        const auto verdict = Verdict(v);
        if (verdict != Verdict::Datagram && counts.count(verdict) > 0)
            parts.append(capture::describe(verdict, counts.count(verdict)));
    }
    return parts.isEmpty() ? QByteArrayLiteral("none") : parts.join(", ");
}

} // namespace sender
