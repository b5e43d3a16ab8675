// What the kernel tells about another process and about UDP sockets: CPU
// time and memory from /proc/PID, kernel drops per UDP port from
// /proc/net/udp, the receive buffer a socket got (from `ss`).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The whole of a small file, read until the end (files under /proc report no
// size and hand out their text in pieces). Empty when it cannot be read.
std::string readWholeFile(const std::string &path);

// utime + stime of all threads of a process, in seconds (clock-tick
// resolution, usually 10 ms); -1 when the process is gone.
double processCpuSeconds(pid_t pid);

struct Memory
{
    int64_t rssKb = -1; // VmRSS
    int64_t hwmKb = -1; // VmHWM: the highest VmRSS so far
};
Memory processMemory(pid_t pid);

// Bytes the process has read through read() and similar calls so far
// (rchar in /proc/PID/io); -1 when unknown.
int64_t processReadBytes(pid_t pid);

// Datagrams the kernel dropped at the IPv4 UDP socket bound to this local
// port (the "drops" column of /proc/net/udp, where ports are hexadecimal);
// -1 when no socket holds the port.
int64_t udpDrops(uint16_t port);
// Whether some IPv4 UDP socket is bound to each of these ports.
bool udpPortsBound(const std::vector<uint16_t> &ports);
// The receive buffer the kernel gave the socket on this port, in bytes (the
// "rb" of `ss -m`, which is twice what was asked for); -1 when unknown.
int64_t udpReceiveBuffer(uint16_t port);

// True when this process is in a network namespace of its own: not the one
// of process 1, or (where that cannot be read) one with loopback alone.
// What binds the program's fixed ports runs only there.
bool inPrivateNetwork();

// "1.5" from 1536 kB.
std::string megabytes(int64_t kb);

} // namespace bench
