// /proc readers and the socket figures.
#include "proc.h"

#include "clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <sstream>
#include <unistd.h>

namespace bench {

void sleepUntilNs(int64_t deadlineNs)
{
    timespec due{};
    due.tv_sec = time_t(deadlineNs / 1000000000);
    due.tv_nsec = long(deadlineNs % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

std::string readWholeFile(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

double processCpuSeconds(pid_t pid)
{
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
    // the fields are counted from the last ")". utime and stime are fields 14
    // and 15 of the line, the 12th and 13th after it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == 13)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (!fields)
        return -1;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

namespace {

// The number after "key:" in a "key: value unit" listing; -1 when absent.
int64_t keyedValue(const std::string &text, const char *key)
{
    const std::string lines = "\n" + text;
    const size_t at = lines.find(std::string("\n") + key + ":");
    if (at == std::string::npos)
        return -1;
    return std::strtoll(lines.c_str() + lines.find(':', at) + 1, nullptr, 10);
}

// The lines of /proc/net/udp, split into whitespace-separated fields.
std::vector<std::vector<std::string>> udpTable()
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(readWholeFile("/proc/net/udp"));
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        rows.push_back(std::move(fields));
    }
    return rows;
}

// The local port of a row ("0100007F:7149" is 127.0.0.1:29001).
long localPort(const std::vector<std::string> &row)
{
    if (row.size() < 2)
        return -1;
    const size_t colon = row[1].find(':');
    return colon == std::string::npos ? -1 : std::strtol(row[1].c_str() + colon + 1, nullptr, 16);
}

} // namespace

Memory processMemory(pid_t pid)
{
    const std::string status = readWholeFile("/proc/" + std::to_string(pid) + "/status");
    return Memory{keyedValue(status, "VmRSS"), keyedValue(status, "VmHWM")};
}

int64_t processReadBytes(pid_t pid)
{
    return keyedValue(readWholeFile("/proc/" + std::to_string(pid) + "/io"), "rchar");
}

int64_t udpDrops(uint16_t port)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt
    // uid timeout inode ref pointer drops"
    for (const auto &row : udpTable()) {
        if (row.size() >= 13 && localPort(row) == port)
            return std::strtoll(row[12].c_str(), nullptr, 10);
    }
    return -1;
}

bool udpPortsBound(const std::vector<uint16_t> &ports)
{
    const auto rows = udpTable();
    for (const uint16_t port : ports) {
        bool found = false;
        for (const auto &row : rows)
            found = found || localPort(row) == port;
        if (!found)
            return false;
    }
    return true;
}

int64_t udpReceiveBuffer(uint16_t port)
{
    const std::string command = "ss -uanmH 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE *ss = ::popen(command.c_str(), "r");
    if (!ss)
        return -1;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, ss)) > 0;)
        text.append(buffer, n);
    ::pclose(ss);
    const size_t at = text.find(",rb");
    return at == std::string::npos ? -1 : std::strtoll(text.c_str() + at + 3, nullptr, 10);
}

// True when this process is in a network namespace of its own: not the one
// of process 1 (whose ports other people use), or, where that cannot be
// read (a user namespace), one with no interface but loopback.
bool inPrivateNetwork()
{
    char mine[128] = {}, init[128] = {};
    const ssize_t a = ::readlink("/proc/self/ns/net", mine, sizeof mine - 1);
    const ssize_t b = ::readlink("/proc/1/ns/net", init, sizeof init - 1);
    if (a > 0 && b > 0)
        return std::string(mine) != std::string(init);
    // /proc/net/dev: two header lines, then one line per interface.
    const std::string devices = readWholeFile("/proc/net/dev");
    size_t lines = 0;
    for (const char c : devices)
        lines += c == '\n';
    return lines == 3 && devices.find(" lo:") != std::string::npos;
}

std::string megabytes(int64_t kb)
{
    if (kb < 0)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(kb) / 1024.0);
    return text;
}

} // namespace bench
