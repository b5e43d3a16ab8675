// Shared pieces of the benchmark: memory figures, tables, UDP senders, the
// window fixture, the list watcher, pseudo-terminals and their reader.
#include "common.h"

#include "reception/channellist.h"
#include "reception/udpreceiver.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

// ---------------------------------------------------------------- memory

Memory readMemory()
{
    // Both figures start at -1 and stay so if the file cannot be opened or lacks the line;
    // megabytes() then shows "?".
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Takes the number between the colon and the unit: "VmRSS:    51234 kB" is cut to "51234
        // kB" and then to 51234. It is called only after the line's name has matched.
        const auto value = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong(); };
        if (line.startsWith("VmHWM:"))
            memory.peakKb = value();
        else if (line.startsWith("VmRSS:"))
            memory.rssKb = value();
    }
    return memory;
}

bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly))
        return false;
    return refs.write("5") == 1;
}

QString megabytes(qint64 kb)
{
    // The input is in KiB, so 1536 gives "1.5".
    return kb < 0 ? QStringLiteral("?") : QString::number(double(kb) / 1024.0, 'f', 1);
}

// ---------------------------------------------------------------- numbers

double percentile(std::vector<double> &values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // The rank counts from 1. With 10 values, p = 50 gives rank 5 and index 4, and p = 99 gives
    // ceil(9.9) = 10 and index 9. For p = 0 the rank would be 0, and the subtraction below would
    // wrap; the clamp lifts it to 1.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

QString fixed(double value, int decimals)
{
    // Negative values stand for "not measured" in these figures, so this cannot be used for
    // quantities that may truly be negative.
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

void Table::print() const
{
    // Widths are found in a first pass over all rows, the header included, because a late row can
    // widen a column. Rows may differ in length: the list of widths grows to the longest one.
    QList<int> widths;
    for (const QStringList &row : m_rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (i >= widths.size())
                widths.append(0);
            widths[i] = std::max(widths[i], int(row[i].size()));
        }
    }
    for (const QStringList &row : m_rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i) {
            if (i > 0)
                line += QStringLiteral("  ");
            line += i == 0 ? row[i].leftJustified(widths[i]) : row[i].rightJustified(widths[i]);
        }
        say(line);
    }
}

void say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, since stdout is block-buffered when it goes to a pipe or a file and
    // progress would otherwise show late.
    std::fflush(stdout);
}

// ---------------------------------------------------------------- sending

QByteArray sequencePayload(quint64 sequence, int digits, const QByteArray &tail, int size)
{
    // Sequence 42 with 6 digits, tail "\r" and size 10 gives "000042\rxxx". Nothing is cut: a
    // number longer than digits keeps all its digits, and a size below the length so far adds no
    // filler.
    QByteArray payload = QByteArray::number(sequence).rightJustified(digits, '0');
    payload += tail;
    if (payload.size() < size)
        payload += QByteArray(size - payload.size(), 'x');
    return payload;
}

void Sender::start(std::vector<Datagram> datagrams, double rate)
{
    // The previous run must be over first: its thread uses the members reset below, and assigning
    // to a std::thread that is still joinable ends the process.
    join();
    m_datagrams = std::move(datagrams);
    m_times.assign(m_datagrams.size(), Clock::time_point{});
    m_sent = 0;
    m_retries = 0;
    m_error.clear();
    // Cleared before the thread exists, so a caller polling finished() cannot take the last run's
    // true for this one's.
    m_finished.store(false);
    m_thread = std::thread([this, rate] { run(rate); });
}

void Sender::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

double Sender::sendSeconds() const
{
    if (m_sent < 2)
        return -1;
    // Measures from the first send to the last, so n datagrams span n - 1 intervals.
    return std::chrono::duration<double>(m_times[m_sent - 1] - m_times[0]).count();
}

void Sender::run(double rate)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // The error is set before the flag, here and at the end of run(): a thread that sees
        // finished() true may then read the plain members without a lock.
        m_finished.store(true);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < m_datagrams.size(); ++i) {
        if (rate > 0) {
            // Due times count from the start and not from the previous send, so delays do not add
            // up. At 1000 per second datagram 250 is due at 250 ms; if the thread is late,
            // sleep_until returns at once and the sends catch up.
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(i) / rate));
            std::this_thread::sleep_until(due);
        }
        const Datagram &d = m_datagrams[i];
        to.sin_port = htons(d.port);
        // Taken once, ahead of the retry loop, so time spent waiting for the kernel to accept the
        // datagram is part of its latency.
        m_times[i] = Clock::now();
        for (;;) {
            const ssize_t n = ::sendto(fd, d.payload.constData(), size_t(d.payload.size()), 0,
                                       reinterpret_cast<const sockaddr *>(&to), sizeof to);
            if (n >= 0)
                break;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) {
                ++m_retries;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            m_error = QStringLiteral("sendto: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        // A hard error ends the whole run rather than skipping one datagram. The first m_sent
        // entries of m_times therefore belong to datagrams that went, which latencyOf() and
        // medianToList() rely on.
        if (!m_error.isEmpty())
            break;
        ++m_sent;
    }
    ::close(fd);
    m_finished.store(true);
}

quint16 freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The port is left at 0, which makes bind() pick a free one; getsockname() then tells which.
    // The port is given up again on close, so another process could take it before the caller
    // does. 0 is returned on failure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool udpPortBound(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // Lines read "  sl  local_address rem_address ...", the local address as
    // hex IP:port.
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Port 5000 is looked for as ":1388". simplified() removes the leading blanks, so the
        // local address is field 1 whatever the padding; the size test passes over the empty piece
        // after the last newline.
        if (fields.size() > 1 && fields[1].endsWith(wanted))
            return true;
    }
    return false;
}

qint64 udpSocketDrops(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt
    // uid timeout inode ref pointer drops", addresses as hex IP:port.
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The kernel joins some columns with colons in the data rows, which makes drops the
        // thirteenth field, index 12. The first row with this port decides, whatever its address.
        if (fields.size() >= 13 && fields[1].endsWith(wanted))
            return fields[12].toLongLong();
    }
    return -1;
}

// ---------------------------------------------------------------- event loop

bool runEventsUntil(const std::function<bool()> &done, int timeoutMs, int pollMs)
{
    // A condition that already holds returns without running the loop, so no pending events are
    // handled in that case.
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() >= deadline)
            loop.quit();
    });
    tick.start(pollMs);
    loop.exec();
    // Asked once more after the loop, so a condition met just as the time ran out still counts.
    // done() must therefore bear being called again after it has returned true.
    return done();
}

quint64 settle(const std::function<quint64()> &progress, quint64 target,
               const std::function<bool()> &finished, int quietMs)
{
    quint64 last = progress();
    Clock::time_point lastChange = Clock::now();
    runEventsUntil(
        [&] {
            const quint64 now = progress();
            const bool sent = finished();
            // While the sender is still at work lastChange keeps moving, so a pause in the middle
            // of sending cannot end the run. With quietMs 2000, a sender done at 3.0 s and a last
            // change at 3.4 s, waiting ends at about 5.4 s.
            if (now != last || !sent) {
                last = now;
                lastChange = Clock::now();
            }
            if (sent && now >= target)
                return true;
            return sent && Clock::now() - lastChange >= std::chrono::milliseconds(quietMs);
        },
        10 * 60 * 1000);
    return progress();
}

// ---------------------------------------------------------------- the window

BenchWindow::BenchWindow(const QByteArray &settings, const QList<std::pair<int, QString>> &links)
{
    // The early returns leave m_form null, so callers must check isValid() before they use form()
    // or port().
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory: %1").arg(m_dir.errorString());
        return;
    }
    if (!settings.isEmpty()) {
        // The block closes the file, and so writes out its buffer, before the window is built in
        // this directory.
        QFile file(path(QStringLiteral("velbrink7.dat")));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
            m_error = QStringLiteral("cannot write velbrink7.dat");
            return;
        }
    }
    for (const auto &[number, device] : links) {
        if (!QFile::link(device, path(QStringLiteral("COM%1").arg(number)))) {
            m_error = QStringLiteral("cannot link COM%1 to %2").arg(number).arg(device);
            return;
        }
    }

    app::WindowOptions options;
    options.workingDirectory = m_dir.path();
    for (std::size_t c = 0; c < options.udpPorts.size(); ++c) {
        quint16 port = 0;
        do
            port = freeUdpPort();
        // freeUdpPort() releases the port it finds, so it may offer the same one twice. Drawing
        // repeats until the port differs from those of the channels before c.
        while (port == 0 || std::find(options.udpPorts.begin(), options.udpPorts.begin() + c, port)
                                != options.udpPorts.begin() + c);
        options.udpPorts[c] = port;
    }
    m_form = std::make_unique<app::TForm1>(options);
    m_form->show();
    for (int c = 0; c < app::ChannelCount; ++c) {
        // The window is kept even when a channel fails to listen; if several do, the error names
        // the last of them.
        if (!m_form->receiver().isListening(c))
            m_error = QStringLiteral("channel %1 is not listening on port %2").arg(c).arg(options.udpPorts[c]);
    }
}

bool BenchWindow::handlesProbe(int channel, int waitMs) const
{
    // The count is taken before sending, so an already handled datagram does not pass for the
    // probe. Another one that arrives during the wait would, so this belongs after a run has
    // settled.
    const quint64 before = m_form->handledCount();
    Sender probe;
    probe.start({{port(channel), QByteArray("probe")}}, 0);
    probe.join();
    return runEventsUntil([&] { return m_form->handledCount() > before; }, waitMs);
}

quint16 BenchWindow::port(int channel) const
{
    return m_form->receiver().localPort(channel);
}

BenchWindow::~BenchWindow()
{
    // m_form is null if the constructor gave up early. Closing here happens while the temporary
    // directory still exists; the members go in reverse order, the window before the dialog
    // answerer and the directory.
    if (m_form)
        m_form->close(); // the shutdown: settings saved, listeners and ports closed
}

LineWatcher::LineWatcher(app::TForm1 &form, QObject *parent) : QObject(parent), m_form(form)
{
    for (int c = 0; c < app::ChannelCount; ++c) {
        // With this as the context object the connection ends with the watcher. The form is held
        // by reference and must outlive it.
        connect(form.list(c)->model(), &QAbstractItemModel::rowsInserted, this,
                [this, c](const QModelIndex &, int first, int last) { onInserted(c, first, last); });
    }
    // With a limit of 0 no number is in range, so sequence lines count as unparsed until a run is
    // set up.
    reset(0);
}

void LineWatcher::reset(quint64 limit, quint64 base)
{
    m_base = base;
    m_added.assign(limit, Clock::time_point{});
    m_lastSequence.assign(app::ChannelCount, -1);
    m_lines = m_unique = m_duplicates = m_outOfOrder = m_unparsed = 0;
    m_first = m_last = Clock::time_point{};
}

double LineWatcher::rate() const
{
    if (m_lines < 2)
        return -1;
    // n lines span n - 1 intervals: 101 lines over 0.5 s make 200 per second. Lines that all came
    // in one insertion have no duration, and the result is -1 instead of a division by zero.
    const double seconds = std::chrono::duration<double>(m_last - m_first).count();
    return seconds > 0 ? double(m_lines - 1) / seconds : -1;
}

void LineWatcher::onInserted(int channel, int first, int last)
{
    // Read once on entry, so rows inserted together share a time and the parsing below does not
    // add to it.
    const Clock::time_point now = Clock::now();
    reception::ChannelList *list = m_form.list(channel);
    for (int row = first; row <= last; ++row) {
        const QString text = list->item(row)->text();
        const qsizetype arrow = text.indexOf(u'>');
        if (arrow < 0)
            continue; // a report line, not a datagram's
        // With base 1000, "001005" gives index 5. Text without digits gives -1 - 1000, which is
        // negative and fails the range test like a number below the base.
        const qint64 sequence = leadingNumber(text.mid(arrow + 1).toLatin1()) - qint64(m_base);
        if (sequence < 0 || quint64(sequence) >= m_added.size()) {
            ++m_unparsed;
            continue;
        }
        // Duplicates are counted as lines too, so m_lines is the sum of m_unique and m_duplicates,
        // and rate() includes them.
        if (m_lines++ == 0)
            m_first = now;
        m_last = now;
        if (m_added[size_t(sequence)] != Clock::time_point{}) {
            ++m_duplicates;
            continue;
        }
        m_added[size_t(sequence)] = now;
        ++m_unique;
        // Compares with the channel's previous new number, not its highest, so a step back counts
        // once: in 5, 3, 4 only the 3 is late.
        if (sequence < m_lastSequence[channel])
            ++m_outOfOrder;
        m_lastSequence[channel] = sequence;
    }
}

qint64 leadingNumber(QByteArrayView text)
{
    qint64 value = 0;
    qsizetype i = 0;
    // Stops after 18 digits, since the largest such number still fits a qint64; further digits are
    // ignored.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 18; ++i)
        value = value * 10 + (text[i] - '0');
    return i == 0 ? -1 : value;
}

// ---------------------------------------------------------------- serial

RecordReader::RecordReader(int masterFd) : m_fd(masterFd)
{
    // Started in the constructor body, once the mutex, the flag and the counters that run() uses
    // exist.
    m_thread = std::thread([this] { run(); });
}

RecordReader::~RecordReader()
{
    // The thread looks at the flag between polls, so joining can take about 50 ms. The descriptor
    // is not closed here; its owner must keep it open until this returns.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void RecordReader::expect(quint64 base, quint64 count)
{
    // Call this before the sends begin: all counters are cleared, and a record that arrives
    // earlier is judged by the old range.
    std::lock_guard lock(m_mutex);
    m_base = base;
    m_lastIndex = -1;
    m_state = Result{};
    m_state.arrivals.assign(count, Clock::time_point{});
}

RecordReader::Result RecordReader::result() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

quint64 RecordReader::received() const
{
    std::lock_guard lock(m_mutex);
    // Gives the count without copying the arrivals as result() does, which suits frequent polling.
    return m_state.received;
}

void RecordReader::run()
{
    std::vector<char> buffer(1 << 16);
    std::vector<quint64> complete;
    // These two outlive a single read, because a record may be split between reads: "0012" and
    // then "34\r" still gives 1234, completed and timed by the second read.
    quint64 partial = 0;
    bool inDigits = false;
    while (!m_stop.load()) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
        if (n <= 0) {
            // On Linux, reading a master whose slave side is closed fails with EIO while poll()
            // reports the hang-up at once. The pause keeps the loop from spinning until the slave
            // is opened again.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const Clock::time_point now = Clock::now();
        complete.clear();
        for (ssize_t i = 0; i < n; ++i) {
            const char byte = buffer[size_t(i)];
            if (byte >= '0' && byte <= '9') {
                partial = partial * 10 + quint64(byte - '0');
                inDigits = true;
            } else if (inDigits) {
                // inDigits makes sure that a run of other bytes, such as "\r\n", completes one
                // record and not two.
                complete.push_back(partial);
                partial = 0;
                inDigits = false;
            }
        }
        // The lock is held just for the bookkeeping, so a slow poll or read does not block callers
        // of result() and received().
        std::lock_guard lock(m_mutex);
        for (const quint64 sequence : complete)
            record(sequence, now);
    }
}

void RecordReader::record(quint64 sequence, Clock::time_point when)
{
    // The caller must hold m_mutex. The lower bound is tested first because the subtraction is
    // unsigned and would wrap below m_base.
    if (sequence < m_base || sequence - m_base >= m_state.arrivals.size()) {
        ++m_state.stray;
        return;
    }
    const auto index = qint64(sequence - m_base);
    Clock::time_point &slot = m_state.arrivals[size_t(index)];
    // A repeated record keeps its first arrival time and leaves m_lastIndex alone, so it is not
    // counted as out of order as well.
    if (slot != Clock::time_point{}) {
        ++m_state.duplicates;
        return;
    }
    slot = when;
    ++m_state.received;
    if (index < m_lastIndex)
        ++m_state.outOfOrder;
    m_lastIndex = index;
}

Latency latencyOf(const Sender &sender, const RecordReader::Result &arrived)
{
    Latency latency;
    latency.sent = quint64(sender.sent());
    latency.received = arrived.received;
    latency.duplicates = arrived.duplicates;
    latency.outOfOrder = arrived.outOfOrder;
    std::vector<double> micros;
    micros.reserve(arrived.received);
    const std::vector<Clock::time_point> &sent = sender.sendTimes();
    // Entry i of both lists is taken as the same datagram, so the i-th one sent must carry the
    // number base + i given to expect(). Call this after the sender has finished. Records that did
    // not arrive are left out of the latencies.
    for (std::size_t i = 0; i < arrived.arrivals.size() && i < std::size_t(sender.sent()); ++i) {
        if (arrived.arrivals[i] != Clock::time_point{})
            micros.push_back(std::chrono::duration<double, std::micro>(arrived.arrivals[i] - sent[i]).count());
    }
    latency.p50 = percentile(micros, 50);
    latency.p99 = percentile(micros, 99);
    // The last element is the maximum only because percentile() has sorted micros in place; this
    // must stay below those calls.
    latency.max = micros.empty() ? -1 : micros.back();
    return latency;
}

double medianToList(const Sender &sender, const LineWatcher &watcher)
{
    std::vector<double> micros;
    const std::vector<Clock::time_point> &sent = sender.sendTimes();
    // Relies on the same pairing as latencyOf(), here with the base given to the watcher's
    // reset(). An index beyond the watcher's limit yields the epoch and is skipped like a line
    // that was not added.
    for (std::size_t i = 0; i < std::size_t(sender.sent()); ++i) {
        const Clock::time_point added = watcher.addedAt(i);
        if (added != Clock::time_point{})
            micros.push_back(std::chrono::duration<double, std::micro>(added - sent[i]).count());
    }
    return percentile(micros, 50);
}

} // namespace bench
