// Records: making them, reading them back, and the pseudo-terminal reader.
#include "records.h"

#include "clock.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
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
    std::vector<pollfd> polls;
    for (const Stream &stream : m_streams)
        polls.push_back({stream.fd, POLLIN, 0});
    polls.push_back({m_wake, POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (polls.back().revents)
            return;
        for (size_t i = 0; i < m_streams.size(); ++i) {
            if (!polls[i].revents)
                continue;
            // Empty it now: a device that falls behind is what makes the
            // program's writes wait or fail.
            for (;;) {
                const ssize_t n = ::read(m_streams[i].fd, buffer.data(), buffer.size());
                if (n > 0) {
                    m_streams[i].sink->consume(buffer.data(), size_t(n), monotonicNs());
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    sleepForMs(5); // no writer on the other side for now
                break;
            }
        }
    }
}

} // namespace bench
