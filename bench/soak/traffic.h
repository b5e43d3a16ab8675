// The soak run's traffic: what each channel's sender puts on the wire, and
// what the program must make of it (serial bytes, data-log bytes), worked out
// from the datagrams as they are sent.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace soak {

inline constexpr int Channels = 5;
// Longest datagram the program takes; a longer one is dropped whole.
inline constexpr int LargestAccepted = 1024;
// Every this-many datagrams on a channel, one is a byte too long.
inline constexpr int OversizeEvery = 50;

// A running FNV-1a hash: the same bytes in the same order give the same
// value however they are split into pieces.
class StreamHash
{
public:
    void add(const char *data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            m_value ^= quint8(data[i]);
            m_value *= 1099511628211ULL;
        }
    }
    void add(const QByteArray &bytes) { add(bytes.constData(), bytes.size()); }
    quint64 value() const { return m_value; }

private:
    quint64 m_value = 14695981039346656037ULL;
};

// The datagrams of one channel, the same on every run: sizes from 0 to
// 1025 bytes (mostly short, one in OversizeEvery exactly 1025), printable
// text mixed with 8-bit bytes and control characters, and now and then a
// zero byte that ends the text early.
class PayloadSource
{
public:
    explicit PayloadSource(int channel) : m_random(0x5eed0000u + quint32(channel)) {}
    QByteArray next();

private:
    int sizeFor(quint64 index);
    char byte();

    std::mt19937 m_random;
    quint64 m_index = 0;
};

// What the program should produce for a channel's datagrams that it accepts.
struct Expected
{
    quint64 sent = 0;
    quint64 oversize = 0;
    quint64 accepted = 0;
    quint64 serialBytes = 0;
    quint64 serialCrs = 0; // CR bytes on the line: one per text on channels 0 to 3, and those in the texts
    StreamHash serialHash;
    quint64 logTexts = 0;
    quint64 logBytes = 0;
    quint64 logLineEnds = 0; // CR bytes in the logged texts and their line ends
    StreamHash logHash;
};

// The text of a datagram: its bytes up to the first zero byte.
QByteArray textOf(const QByteArray &payload);

// One channel's sender: a UDP socket of its own on a thread of its own,
// sending `count` datagrams to 127.0.0.1:port, paced at `rate` per second
// (0: back to back). A send the kernel refuses for a full queue is retried,
// so every datagram really goes.
class Sender
{
public:
    Sender(int channel, quint16 port, quint64 count, double rate, bool serialAddsCr, bool logged);
    ~Sender();
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void start(std::chrono::steady_clock::time_point begin);
    void join();
    bool finished() const { return m_finished.load(); }
    quint64 sentSoFar() const { return m_sentSoFar.load(std::memory_order_relaxed); }
    // Valid once finished.
    const Expected &expected() const { return m_expected; }
    quint64 retries() const { return m_retries; }
    int error() const { return m_error; } // errno of a failed send, 0 if none

private:
    void run(std::chrono::steady_clock::time_point begin);

    int m_channel = 0;
    quint16 m_port = 0;
    quint64 m_count = 0;
    double m_rate = 0;
    bool m_serialAddsCr = true;
    bool m_logged = false;
    Expected m_expected;
    quint64 m_retries = 0;
    int m_error = 0;
    std::atomic<quint64> m_sentSoFar{0};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace soak
