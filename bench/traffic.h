// The soak run's traffic: what each channel's sender puts on the wire, and
// what the program must make of it (serial bytes, data-log bytes), worked out
// from the datagrams as they are sent.
#pragma once

#include "support/records.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

namespace soak {

inline constexpr int Channels = 5;
// Longest datagram the program takes; a longer one is dropped whole.
inline constexpr size_t LargestAccepted = 1024;
// Every this-many datagrams on a channel, one is a byte too long.
inline constexpr uint64_t OversizeEvery = 50;

// The datagrams of one channel, the same on every run: sizes from 0 to
// 1025 bytes (mostly short, one in OversizeEvery exactly 1025), printable
// text mixed with 8-bit bytes and control characters, and now and then a
// zero byte that ends the text early.
class PayloadSource
{
public:
    explicit PayloadSource(int channel) : m_random(0x5eed0000u + uint32_t(channel)) {}
    std::string next();

private:
    size_t sizeFor(uint64_t index);
    char byte();

    std::mt19937 m_random;
    uint64_t m_index = 0;
};

// What the program should produce for a channel's datagrams that it accepts.
struct Expected
{
    uint64_t sent = 0;
    uint64_t oversize = 0;
    uint64_t accepted = 0;
    uint64_t serialBytes = 0;
    uint64_t serialCrs = 0; // CR bytes on the line: one per text on channels 0 to 3, and those in the texts
    bench::StreamHash serialHash;
    uint64_t logTexts = 0;
    uint64_t logBytes = 0;
    uint64_t logLineEnds = 0; // CR bytes in the logged texts and their line ends
    bench::StreamHash logHash;
};

// The text of a datagram: its bytes up to the first zero byte.
std::string textOf(const std::string &payload);

// One channel's sender: a UDP socket of its own on a thread of its own,
// sending `count` datagrams to 127.0.0.1:port, paced at `rate` per second
// from `begin` (CLOCK_MONOTONIC ns; rate 0: back to back). A send the kernel
// refuses for a full queue is retried, so every datagram really goes.
class Sender
{
public:
    Sender(int channel, uint16_t port, uint64_t count, double rate, bool serialAddsCr, bool logged);
    ~Sender();
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void start(int64_t beginNs);
    void join();
    bool finished() const { return m_finished.load(); }
    uint64_t sentSoFar() const { return m_sentSoFar.load(std::memory_order_relaxed); }
    // Valid once finished.
    const Expected &expected() const { return m_expected; }
    uint64_t retries() const { return m_retries; }
    int error() const { return m_error; } // errno of a failed send, 0 if none

private:
    void run(int64_t beginNs);

    int m_channel = 0;
    uint16_t m_port = 0;
    uint64_t m_count = 0;
    double m_rate = 0;
    bool m_serialAddsCr = true;
    bool m_logged = false;
    Expected m_expected;
    uint64_t m_retries = 0;
    int m_error = 0;
    std::atomic<uint64_t> m_sentSoFar{0};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace soak
