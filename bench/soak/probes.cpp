// Pseudo-terminals, their drain, and the process and socket figures from /proc.
#include "probes.h"

#include <QList>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace soak {

namespace {

// Files under /proc hand out their text a piece at a time and report no
// size, so they are read until the kernel says there is no more.
QByteArray readProcFile(const char *path)
{
    QByteArray text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

} // namespace

PtyDrain::PtyDrain(const std::array<int, Channels> &masterFds) : m_fds(masterFds)
{
    m_thread = std::thread([this] { run(); });
}

PtyDrain::~PtyDrain()
{
    stop();
}

void PtyDrain::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PtyDrain::run()
{
    std::array<pollfd, Channels> polls{};
    for (int c = 0; c < Channels; ++c)
        polls[c] = {m_fds[c], POLLIN, 0};
    static char buffer[65536];
    while (!m_stop.load()) {
        if (::poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (int c = 0; c < Channels; ++c) {
            if (!(polls[c].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Empty it now: a device that falls behind is what refuses writes.
            for (;;) {
                const ssize_t n = ::read(m_fds[c], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                m_hash[c].add(buffer, n);
                m_bytes[c].fetch_add(quint64(n), std::memory_order_relaxed);
                m_crs[c].fetch_add(quint64(std::count(buffer, buffer + n, '\r')), std::memory_order_relaxed);
            }
            if (polls[c].revents & (POLLHUP | POLLERR))
                polls[c].fd = -1; // hung up: the program closed the port for good
        }
    }
}

Memory readMemory()
{
    Memory memory;
    const QList<QByteArray> lines = readProcFile("/proc/self/status").split('\n');
    for (const QByteArray &line : lines) {
        const auto value = [&line] { return line.mid(6).trimmed().split(' ').value(0).toLongLong(); };
        if (line.startsWith("VmHWM:"))
            memory.peakKb = value();
        else if (line.startsWith("VmRSS:"))
            memory.rssKb = value();
    }
    return memory;
}

qint64 kernelDrops(quint16 port)
{
    const QList<QByteArray> lines = readProcFile("/proc/net/udp").split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 13)
            continue;
        bool ok = false;
        const quint16 local = quint16(fields[1].mid(fields[1].indexOf(':') + 1).toUInt(&ok, 16));
        if (ok && local == port)
            return fields.last().toLongLong();
    }
    return -1;
}

} // namespace soak
