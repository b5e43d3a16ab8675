// What the soak run watches from outside the program: pseudo-terminals that
// stand in for the serial devices and are drained as fast as they fill, the
// process's memory, and the kernel's count of datagrams it dropped per socket.
#pragma once

#include "testsupport.h"
#include "traffic.h"

#include <QString>

#include <array>
#include <atomic>
#include <thread>

namespace soak {

// A pseudo-terminal in raw mode: the program opens the slave side through a
// COMN link; the soak reads the master side.
using testsupport::Pty;

// Drains the master sides of the five pseudo-terminals on a thread of its
// own, counting and hashing every byte per channel.
class PtyDrain
{
public:
    explicit PtyDrain(const std::array<int, Channels> &masterFds);
    ~PtyDrain();
    PtyDrain(const PtyDrain &) = delete;
    PtyDrain &operator=(const PtyDrain &) = delete;

    quint64 bytes(int channel) const { return m_bytes[channel].load(std::memory_order_relaxed); }
    quint64 crs(int channel) const { return m_crs[channel].load(std::memory_order_relaxed); }
    // Stops the thread; the hashes are valid from then on.
    void stop();
    quint64 hash(int channel) const { return m_hash[channel].value(); }

private:
    void run();

    std::array<int, Channels> m_fds{};
    std::array<std::atomic<quint64>, Channels> m_bytes{};
    std::array<std::atomic<quint64>, Channels> m_crs{};
    std::array<StreamHash, Channels> m_hash{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Memory
{
    qint64 peakKb = -1; // VmHWM
    qint64 rssKb = -1;  // VmRSS
};
Memory readMemory();

// Datagrams the kernel dropped on the socket bound to this UDP port because
// its receive queue was full ("drops" in /proc/net/udp); -1 when unknown.
qint64 kernelDrops(quint16 port);

} // namespace soak
