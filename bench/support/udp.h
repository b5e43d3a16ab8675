// Sending UDP datagrams to 127.0.0.1 on a schedule: a sending socket that
// retries what the kernel refuses for a full queue, and absolute-time pacing
// on CLOCK_MONOTONIC (clock_nanosleep with TIMER_ABSTIME, never a busy loop).
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// A UDP port on 127.0.0.1 that nobody holds at this moment; 0 if none.
uint16_t freeUdpPort();

class UdpSender
{
public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;

    bool valid() const { return m_fd >= 0; }
    // Sends one datagram to 127.0.0.1:port. A send refused for a full queue
    // (ENOBUFS, EAGAIN) or cut short by a signal is tried again after 20 µs,
    // so every datagram really goes. Returns 0, or the errno of a failure.
    int send(uint16_t port, const char *data, size_t size);
    uint64_t retries() const { return m_retries; }

private:
    int m_fd = -1;
    uint64_t m_retries = 0;
};

// When each datagram of a paced stream is due: `rate` per second from
// `startNs`, optionally offset by a fraction of one interval.
class Pacer
{
public:
    Pacer(double rate, int64_t startNs) : m_rate(rate), m_start(startNs) {}
    int64_t dueNs(uint64_t index, double fraction = 0) const
    {
        return m_rate > 0 ? m_start + int64_t((double(index) + fraction) * 1e9 / m_rate) : m_start;
    }
    // Sleeps until then (at once when it is past) and returns the time after
    // waking.
    int64_t waitFor(int64_t dueNs) const;

private:
    double m_rate;
    int64_t m_start;
};

// Makes this thread's timed sleeps end on time instead of up to 50 µs late
// (the kernel's default timer slack).
void tightenTimerSlack();

} // namespace bench
