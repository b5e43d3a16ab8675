// Records: making them, reading them back, and the pseudo-terminal reader.
#include "records.h"

#include "clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

namespace {

void writeDigits(char *out, int width, uint64_t value)
{
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
}

// The digits of text[0, width); -1 if any is not a digit.
int64_t readDigits(const char *text, int width)
{
    int64_t value = 0;
    for (int i = 0; i < width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

void formatRecord(char *out, size_t size, uint64_t sequence, int64_t sentNs, bool lf)
{
    std::memset(out, 'x', size);
    out[10] = ' ';
    stampRecord(out, sequence, sentNs);
    if (lf)
        out[size - 1] = '\n';
}

void stampRecord(char *record, uint64_t sequence, int64_t sentNs)
{
    writeDigits(record, 10, sequence);
    writeDigits(record + 11, 16, uint64_t(sentNs));
}

void RecordLog::reset(uint64_t newBase, uint64_t newSpan, size_t newTextSize, bool newTimed)
{
    *this = RecordLog{};
    base = newBase;
    span = newSpan;
    textSize = newTextSize;
    timed = newTimed;
    m_seen.assign(span, 0);
}

void RecordLog::add(const char *text, size_t size, int64_t arrivalNs)
{
    const int64_t sequence = size >= RecordHeadSize && text[10] == ' ' ? readDigits(text, 10) : -1;
    const int64_t sentNs = sequence >= 0 ? readDigits(text + 11, 16) : -1;
    if (sequence < 0 || sentNs < 0 || uint64_t(sequence) < base || uint64_t(sequence) - base >= span) {
        ++foreign;
        return;
    }
    const uint64_t index = uint64_t(sequence) - base;
    bool intact = size == textSize;
    for (size_t i = RecordHeadSize; intact && i < size; ++i)
        intact = text[i] == 'x';
    if (!intact) {
        ++altered;
        return;
    }
    if (m_seen[index]) {
        ++duplicates;
        return;
    }
    m_seen[index] = 1;
    ++distinct;
    if (int64_t(index) < m_last)
        ++outOfOrder;
    m_last = int64_t(index);
    if (timed)
        latencyNs.push_back(arrivalNs - sentNs);
}

void RecordScanner::feed(RecordLog &log, const char *data, size_t size, int64_t nowNs)
{
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\r' && data[i] != '\n')
            continue;
        if (!m_partial.empty()) {
            m_partial.append(data + start, i - start);
            log.add(m_partial.data(), m_partial.size(), nowNs);
            m_partial.clear();
        } else if (i > start) {
            log.add(data + start, i - start, nowNs);
        }
        start = i + 1;
    }
    // A text longer than any record is not one; keep only its end.
    if (start < size && m_partial.size() < 65536)
        m_partial.append(data + start, size - start);
}

void RecordSink::reset(uint64_t base, uint64_t span, size_t textSize, bool timed)
{
    std::lock_guard lock(m_mutex);
    m_log.reset(base, span, textSize, timed);
    if (timed)
        m_log.latencyNs.reserve(span);
    m_scanner.clear();
    m_distinct.store(0, std::memory_order_relaxed);
}

void RecordSink::consume(const char *data, size_t size, int64_t nowNs)
{
    std::lock_guard lock(m_mutex);
    m_scanner.feed(m_log, data, size, nowNs);
    m_distinct.store(m_log.distinct, std::memory_order_relaxed);
}

RecordLog RecordSink::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

void HashSink::consume(const char *data, size_t size, int64_t)
{
    m_hash.add(data, size);
    uint64_t crs = 0;
    for (size_t i = 0; i < size; ++i)
        crs += data[i] == '\r';
    m_crs.fetch_add(crs, std::memory_order_relaxed);
    m_bytes.fetch_add(size, std::memory_order_relaxed);
}

bool PtyReader::start()
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void PtyReader::stop()
{
    if (!m_thread.joinable())
        return;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_wake);
    m_wake = -1;
}

void PtyReader::run()
{
    bool slow = false;
    std::vector<pollfd> polls;
    for (const Stream &stream : m_streams) {
        slow = slow || stream.speed.bytesPerSecond > 0;
        polls.push_back({stream.fd, short(stream.speed.bytesPerSecond > 0 ? 0 : POLLIN), 0});
    }
    polls.push_back({m_wake, POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    constexpr int TickMs = 2;
    int64_t last = monotonicNs();
    for (;;) {
        if (::poll(polls.data(), polls.size(), slow ? TickMs : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (polls.back().revents)
            return;
        const int64_t now = monotonicNs();
        const double elapsed = double(now - last) / 1e9;
        last = now;
        for (size_t i = 0; i < m_streams.size(); ++i) {
            Stream &stream = m_streams[i];
            if (stream.speed.bytesPerSecond > 0) {
                drainSlowly(stream, elapsed, buffer);
                continue;
            }
            if (!polls[i].revents)
                continue;
            // Empty it now: a device that falls behind is what makes the
            // program's writes wait or fail.
            for (;;) {
                const ssize_t n = ::read(stream.fd, buffer.data(), buffer.size());
                if (n > 0) {
                    stream.sink->consume(buffer.data(), size_t(n), monotonicNs());
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    sleepForMs(5); // no writer on the other side for now
                break;
            }
        }
    }
}

void PtyReader::drainSlowly(Stream &stream, double elapsed, std::vector<char> &buffer)
{
    const LineSpeed &speed = stream.speed;
    // The line's time since the last tick, however late this one came; an
    // idle line banks none of it (below).
    stream.credit += speed.bytesPerSecond * elapsed;
    const int64_t now = monotonicNs();
    if (speed.buffer == 0) {
        // The pseudo-terminal's own buffer is the device's: take off it only
        // what the line carries.
        const auto take = size_t(stream.credit);
        if (take == 0)
            return;
        const ssize_t n = ::read(stream.fd, buffer.data(), std::min(take, buffer.size()));
        if (n > 0) {
            stream.credit -= double(n);
            stream.sink->consume(buffer.data(), size_t(n), now);
        }
        if (n < ssize_t(take))
            stream.credit = 0; // nothing more to send: the line is idle
        return;
    }
    // A device of `buffer` bytes: fill it from the pseudo-terminal, stop the
    // writer while it is full, let the line take its share.
    while (stream.held.size() < size_t(speed.buffer)) {
        const ssize_t n = ::read(stream.fd, buffer.data(), size_t(speed.buffer) - stream.held.size());
        if (n <= 0)
            break;
        stream.held.append(buffer.data(), size_t(n));
    }
    const size_t take = std::min(stream.held.size(), size_t(stream.credit));
    if (take > 0) {
        stream.credit -= double(take);
        stream.sink->consume(stream.held.data(), take, now);
        stream.held.erase(0, take);
    }
    if (stream.held.empty())
        stream.credit = std::min(stream.credit, 1.0); // the line is idle
    // Full while it holds `buffer` bytes, or the pseudo-terminal still has
    // some of the writer's last write that did not fit.
    int waiting = 0;
    const bool full =
        stream.held.size() >= size_t(speed.buffer) || (::ioctl(stream.fd, FIONREAD, &waiting) == 0 && waiting > 0);
    if (full != stream.stopped && speed.slaveFd >= 0) {
        ::tcflow(speed.slaveFd, full ? TCOOFF : TCOON);
        stream.stopped = full;
    }
}

} // namespace bench
