/*
 * Sends datagrams to the channels' ports: one text a number of times, or the wanted datagrams of a
 * capture file. Both ways resolve the host and open the socket first, wait for deadlines counted
 * from a single start time (unless a replay runs back to back), and stop at the first failed send.
 * A replay reads its file twice: summarizeCapture() gives the total and the times the pacing
 * needs, then the second reading sends. Failures go to console.err and return ExitFailed; a
 * closing summary goes to console.out.
 */
#include "sender/sender.h"

#include "common/channeltable.h"
#include "platform/pacing.h"
#include "platform/udpsender.h"
#include "sender/capturedatagrams.h"
#include "sender/destination.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace sender {

namespace {

constexpr qint64 NsPerMs = 1000000;
// How often the progress line is written again.
constexpr qint64 ProgressEveryNs = 100 * NsPerMs;

int fail(const Console &console, const QString &reason)
{
    std::fprintf(console.err, "velbrin: %s\n", qPrintable(reason));
    return ExitFailed;
}

// The IPv4 address of `host`, with `udp` open to send to it: what --send
// and --replay both need before their first datagram.
velbrin::Result<quint32> openDestination(const QString &host, platform::UdpSender &udp)
{
    const auto address = resolveIpv4(host);
    // The host is resolved before the socket is opened, so a bad name leaves udp untouched.
    if (!address.ok())
        return address;
    if (auto opened = udp.open(); !opened.ok())
        return velbrin::Result<quint32>::failure(opened.message());
    return address;
}

// Gives -1 when the table has no such port.
int channelOf(quint16 port)
{
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (velbrin::ChannelTable[c].udpPort == port)
            return c;
    }
    return -1;
}

// "1:02.3", or "1:02:03.4" from an hour on.
QByteArray clockText(qint64 ns)
{
    // Cut to tenths, not rounded: 62.39 s gives 623 tenths and reads 1:02.3. A negative time, from
    // a capture whose clock went back, shows as 0:00.0.
    const qint64 tenths = std::max<qint64>(ns, 0) / (100 * NsPerMs);
    const qint64 seconds = tenths / 10;
    QByteArray text;
    if (seconds >= 3600)
        text = QByteArray::number(seconds / 3600) + ':' + QByteArray::number(seconds / 60 % 60).rightJustified(2, '0');
    else
        text = QByteArray::number(seconds / 60);
    return text + ':' + QByteArray::number(seconds % 60).rightJustified(2, '0') + '.' + QByteArray::number(tenths % 10);
}

QByteArray secondsText(qint64 ns)
{
    // Three decimals below 10 s, one from there on: 1234567890 ns gives 1.235, 12345678901 ns
    // gives 12.3.
    return QByteArray::number(double(ns) / 1e9, 'f', ns < 10000 * NsPerMs ? 3 : 1);
}

// The line a terminal shows while the replay runs, written over itself.
class ProgressLine
{
public:
    ProgressLine(const Console &console, qint64 total, qint64 captureSpanNs)
        : m_console(console), m_total(total), m_span(captureSpanNs)
    {}

    // Written at most every ProgressEveryNs, unless `last`.
    void show(qint64 sent, qint64 elapsedNs, qint64 captureAtNs, qint64 now, bool last = false)
    {
        // The last call has to get through even inside the 100 ms, or the line could stop short of
        // the final count.
        if (!m_console.progress || (now < m_nextAt && !last))
            return;
        m_nextAt = now + ProgressEveryNs;
        const QByteArray line = "sent " + QByteArray::number(sent) + " of " + QByteArray::number(m_total) + ", "
                                + clockText(elapsedNs) + " elapsed, capture at " + clockText(captureAtNs) + " of "
                                + clockText(m_span);
        // The carriage return goes back to the line's start, and padding to the previous width
        // blanks what a longer line left: 58 characters after 60 get two spaces. With no line feed
        // a buffered stream may hold the text, hence the flush.
        std::fprintf(m_console.err, "\r%-*s", int(std::max(m_width, line.size())), line.constData());
        std::fflush(m_console.err);
        m_width = line.size();
        m_shown = true;
    }
    // Ends the progress line so that the next message starts on a fresh one; call it before
    // printing anything else. Writes nothing when no progress was shown.
    void finish()
    {
        if (m_shown)
            std::fputc('\n', m_console.err);
    }

private:
    Console m_console;
    qint64 m_total = 0;
    qint64 m_span = 0;
    qint64 m_nextAt = 0;
    qsizetype m_width = 0;
    bool m_shown = false;
};

} // namespace

int sendText(const SendRequest &request, const Console &console)
{
    // The channel must be 0 to 4, as it indexes the table directly.
    const quint16 port = velbrin::ChannelTable[request.channel].udpPort;
    platform::UdpSender udp;
    const auto address = openDestination(request.host, udp);
    if (!address.ok())
        return fail(console, address.message());
    const QString to = addressText(address.value()) + u':' + QString::number(port);

    platform::preferPreciseWakeups();
    const qint64 start = platform::monotonicNanoseconds();
    for (int k = 0; k < request.repeat; ++k) {
        // Counted from start, so delays do not add up. The cast makes the product 64-bit: k = 3 at
        // 1000 ms is 3000000000 ns, too much for a 32-bit int.
        platform::sleepUntil(start + qint64(k) * request.intervalMs * NsPerMs);
        if (auto sent = udp.send(address.value(), port, request.text); !sent.ok())
            return fail(console, QStringLiteral("sending to ") + to + QStringLiteral(" failed: ") + sent.message());
    }
    QByteArray said = "velbrin: sent " + QByteArray::number(request.text.size())
                      + (request.text.size() == 1 ? " byte to " : " bytes to ") + to.toLatin1() + " (channel "
                      + QByteArray::number(request.channel) + ')';
    if (request.repeat > 1)
        said += ' ' + QByteArray::number(request.repeat) + " times, " + QByteArray::number(request.intervalMs)
                + " ms apart";
    std::fprintf(console.out, "%s\n", said.constData());
    return 0;
}

int replay(const ReplayRequest &request, const Console &console)
{
    QList<quint16> ports = request.onlyPorts;
    if (ports.isEmpty()) {
        for (const velbrin::Channel &channel : velbrin::ChannelTable)
            ports.append(channel.udpPort);
    }
    // The whole file first: one that is cut short or holds nothing to send
    // is refused before anything goes out, and the progress has its total.
    const auto summary = summarizeCapture(request.file, ports);
    if (!summary.ok())
        return fail(console, summary.message());
    const CaptureSummary &found = summary.value();
    platform::UdpSender udp;
    const auto address = openDestination(request.host, udp);
    if (!address.ok())
        return fail(console, address.message());
    // A second reader that starts from the top, since the summary read its own to the end.
    auto opened = CaptureDatagrams::open(request.file, ports);
    if (!opened.ok())
        return fail(console, opened.message());
    CaptureDatagrams &datagrams = *opened.value();

    // Negative when the last datagram carries an earlier time than the first.
    const qint64 span = found.lastTimeNs - found.firstTimeNs;
    ProgressLine progress(console, found.datagrams, span);
    platform::preferPreciseWakeups();
    const qint64 start = platform::monotonicNanoseconds();
    qint64 sent = 0;
    // Kept outside the loop because the final progress line shows the last datagram's place.
    qint64 captureAt = 0;
    CapturedDatagram datagram;
    for (;;) {
        const CaptureDatagrams::Step step = datagrams.next(&datagram);
        if (step == CaptureDatagrams::Step::End)
            break;
        if (step == CaptureDatagrams::Step::Error) {
            progress.finish();
            return fail(console, datagrams.errorString());
        }
        // Each datagram's deadline counts from the start, never from the
        // one before, so late wake-ups do not add up. A capture whose clock
        // went back sends at once.
        captureAt = datagram.timeNs - found.firstTimeNs;
        if (request.speed > 0) {
            // A speed so slow that the wait would not fit the clock waits
            // as long as it can.
            const double offset = std::min(double(captureAt) / request.speed, 4e18);
            // At speed 2 a datagram 10 s into the capture is due 5 s after start. The cap of 4e18
            // ns, some 127 years, also leaves room in 64 bits for adding start.
            const qint64 deadline = start + qint64(std::llround(offset));
            qint64 now = platform::monotonicNanoseconds();
            // A long pause in the capture: the progress line goes on moving.
            while (console.progress && deadline - now > ProgressEveryNs) {
                // Sleeps in 100 ms pieces: a wait of 350 ms takes about three and leaves the rest
                // to the sleep after the loop, which does the whole wait when no progress is
                // shown.
                platform::sleepUntil(now + ProgressEveryNs);
                now = platform::monotonicNanoseconds();
                // The place in the capture is worked out from the time gone by: 3 s at speed 2 is
                // 6 s in, but not past the datagram being waited for.
                progress.show(sent, now - start, std::min(captureAt, qint64(double(now - start) * request.speed)), now);
            }
            platform::sleepUntil(deadline);
        }
        // The payload has to be sent before next() is called again, as it is valid only until
        // then.
        if (auto result = udp.send(address.value(), datagram.port, datagram.payload); !result.ok()) {
            progress.finish();
            return fail(console, QStringLiteral("sending to ") + addressText(address.value()) + u':'
                                     + QString::number(datagram.port) + QStringLiteral(" failed: ") + result.message());
        }
        ++sent;
        const qint64 now = platform::monotonicNanoseconds();
        progress.show(sent, now - start, captureAt, now);
    }
    const qint64 elapsed = platform::monotonicNanoseconds() - start;
    progress.show(sent, elapsed, captureAt, start + elapsed, true);
    progress.finish();

    QByteArrayList byPort;
    // Ports that got nothing are left out, and a port asked for twice appears once, as its whole
    // count sits at its first place.
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (found.perPort[i] > 0)
            byPort.append(QByteArray::number(ports[i]) + " (channel " + QByteArray::number(channelOf(ports[i]))
                          + "): " + QByteArray::number(found.perPort[i]));
    }
    const QByteArray speed =
        request.speed > 0 ? "speed " + QByteArray::number(request.speed) : QByteArrayLiteral("speed 0: back to back");
    std::fprintf(console.out,
                 "velbrin: replayed %lld of %lld datagrams from %s to %s in %s s (the capture spans %s s; %s)\n"
                 "  by port: %s\n"
                 "  skipped: %s\n",
                 sent, found.datagrams, qPrintable(request.file), qPrintable(addressText(address.value())),
                 secondsText(elapsed).constData(), secondsText(span).constData(), speed.constData(),
                 byPort.join(", ").constData(), describeSkips(datagrams.counts()).constData());
    return 0;
}

} // namespace sender
