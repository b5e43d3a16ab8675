// The benchmark's datagram texts and what reads them back.
//
// A record is one datagram's text: a 10-digit sequence number, a space, the
// 16-digit CLOCK_MONOTONIC time (ns) at which it was sent, then 'x' filler up
// to its size; with `lf` its last byte is LF, which ends it on a device that
// gets the bytes as they are (socat, channel 4). On a serial stream or in the
// data log a record ends at the first CR or LF after it, so the program's CR
// (and the log's CR LF) end it as well. A reader timestamps each record when
// the read that brought its end returns: that minus the time inside it is
// the latency from the sender's sendto() to the bytes being readable.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

inline constexpr size_t RecordHeadSize = 27; // sequence, space, time
inline constexpr size_t MinRecordSize = RecordHeadSize + 1;

// Fills `out` with a record of `size` bytes (at least MinRecordSize).
void formatRecord(char *out, size_t size, uint64_t sequence, int64_t sentNs, bool lf);
// Rewrites the sequence and time of a record made by formatRecord.
void stampRecord(char *record, uint64_t sequence, int64_t sentNs);

// Records of one stream: which sequence numbers in [base, base + span) came,
// in what order, intact or not, and their latencies.
struct RecordLog
{
    uint64_t base = 0;
    uint64_t span = 0;
    size_t textSize = 0; // what an intact record's text holds, its end excluded
    bool timed = false; // keep latencies

    uint64_t distinct = 0; // sequence numbers seen, each counted once
    uint64_t duplicates = 0;
    uint64_t outOfOrder = 0; // came after a higher number
    uint64_t altered = 0; // a number of this run, but not the text sent with it
    uint64_t foreign = 0; // a record of another run (probes) or not a record at all
    std::vector<int64_t> latencyNs;

    void reset(uint64_t base, uint64_t span, size_t textSize, bool timed);
    // One complete text (its CR or LF already taken off), read at arrivalNs.
    void add(const char *text, size_t size, int64_t arrivalNs);
    bool inOrder() const { return duplicates == 0 && outOfOrder == 0 && altered == 0; }
    // Whether sequence number base + index came.
    bool has(uint64_t index) const { return index < m_seen.size() && m_seen[index]; }

private:
    std::vector<uint8_t> m_seen;
    int64_t m_last = -1;
};

// Cuts a byte stream into texts at every CR and LF and hands each non-empty
// text to a RecordLog.
class RecordScanner
{
public:
    void feed(RecordLog &log, const char *data, size_t size, int64_t nowNs);
    void clear() { m_partial.clear(); }

private:
    std::string m_partial;
};

// A running FNV-1a hash: the same bytes in the same order give the same
// value however they are split into pieces.
class StreamHash
{
public:
    void add(const char *data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            m_value ^= uint8_t(data[i]);
            m_value *= 1099511628211ULL;
        }
    }
    void add(const std::string &bytes) { add(bytes.data(), bytes.size()); }
    uint64_t value() const { return m_value; }

private:
    uint64_t m_value = 14695981039346656037ULL;
};

// Where a PtyReader puts what it read. consume() runs on the reader thread.
class StreamSink
{
public:
    virtual ~StreamSink() = default;
    virtual void consume(const char *data, size_t size, int64_t nowNs) = 0;
};

// Records, for the benchmark: reset between runs from another thread.
class RecordSink final : public StreamSink
{
public:
    void reset(uint64_t base, uint64_t span, size_t textSize, bool timed);
    void consume(const char *data, size_t size, int64_t nowNs) override;
    uint64_t distinct() const { return m_distinct.load(std::memory_order_relaxed); }
    RecordLog snapshot() const;

private:
    mutable std::mutex m_mutex; // guards m_log and m_scanner against reset()/snapshot()
    RecordLog m_log;
    RecordScanner m_scanner;
    std::atomic<uint64_t> m_distinct{0};
};

// Bytes only, for the soak: how many, how many CRs, and their hash.
class HashSink final : public StreamSink
{
public:
    void consume(const char *data, size_t size, int64_t nowNs) override;
    uint64_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }
    uint64_t crs() const { return m_crs.load(std::memory_order_relaxed); }
    // Valid once the reader has stopped.
    uint64_t hash() const { return m_hash.value(); }

private:
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_crs{0};
    StreamHash m_hash;
};

// How a device takes bytes off its line: as fast as they come (a device
// that keeps up), or at a line's speed.
struct LineSpeed
{
    double bytesPerSecond = 0; // 0: as fast as they come
    // At a line's speed: how much the device holds before the writer has to
    // wait. 0: what the pseudo-terminal holds on its own (about 20 KiB); else
    // about this many bytes, as a serial driver's transmit buffer holds them:
    // the device stops the pseudo-terminal's output (tcflow on slaveFd) while
    // it is full.
    int buffer = 0;
    int slaveFd = -1;
};

// Reads the master sides of pseudo-terminals on a thread of its own, handing
// each read to its sink: as fast as they fill, or at a line's speed, the
// bytes taken off the line as they would leave it.
class PtyReader
{
public:
    PtyReader() = default;
    ~PtyReader() { stop(); }
    PtyReader(const PtyReader &) = delete;
    PtyReader &operator=(const PtyReader &) = delete;

    // Before start() only.
    void add(int masterFd, StreamSink *sink, LineSpeed speed = {})
    {
        m_streams.push_back({masterFd, sink, speed, 0, {}, false});
    }
    bool start();
    void stop();

private:
    void run();

    struct Stream
    {
        int fd = -1;
        StreamSink *sink = nullptr;
        LineSpeed speed;
        double credit = 0; // bytes the line may carry now
        std::string held; // taken off the pseudo-terminal, not yet on the line
        bool stopped = false;
    };
    void drainSlowly(Stream &stream, double elapsed, std::vector<char> &buffer);

    std::vector<Stream> m_streams;
    int m_wake = -1; // an eventfd that stop() signals
    std::thread m_thread;
};

} // namespace bench
