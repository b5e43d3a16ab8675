// Scenario "count": the start-up reports how many lines datalog.txt holds,
// so a large log makes it read the whole file first. The program is started
// once with no log and once with a log of the given size (written just
// before, so read from the page cache); the start-up is over when the five
// ports are bound and, with the large log, when the process has opened the
// log and closed it again (/proc/PID/fd), or has read as many bytes as it
// holds (rchar in /proc/PID/io).
#include "harness.h"

#include "support/clock.h"
#include "support/proc.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr size_t LineSize = 60; // CR LF included

bool writeLargeLog(const std::string &path, int64_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string chunk;
    const size_t linesPerChunk = 1 << 16;
    uint64_t number = 0;
    int64_t left = bytes;
    bool ok = true;
    while (ok && left > 0) {
        chunk.clear();
        for (size_t i = 0; i < linesPerChunk && int64_t(chunk.size()) < left; ++i) {
            char line[LineSize + 1];
            std::snprintf(line, sizeof line, "%010llu %-*s\r\n", (unsigned long long)number++, int(LineSize - 13), "");
            std::memset(line + 11, 'x', LineSize - 13);
            chunk.append(line, LineSize);
        }
        if (int64_t(chunk.size()) > left)
            chunk.resize(size_t(left));
        ok = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
        left -= int64_t(chunk.size());
    }
    return ::close(fd) == 0 && ok;
}

struct StartUp
{
    double seconds = Missing; // from the launch to the end of the start-up
    double openSeconds = Missing; // how long the log was seen open (to 1 ms or so)
    int64_t readBytes = -1;   // rchar then
    Memory memory;
    std::string ended;
};

// Whether the process holds `path` open.
bool holdsOpen(pid_t pid, const std::string &path)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = ::opendir(folder.c_str());
    if (!fds)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(fds)) {
        char target[4096];
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        found = found || (n > 0 && path == std::string(target, size_t(n)));
    }
    ::closedir(fds);
    return found;
}

// Launches the program and waits until its ports are bound and, with a
// log, it has counted it: it opened the log and closed it again, or (a log
// too small to catch open) it has read at least `reads` bytes.
StartUp timeStartUp(const Options &options, int64_t logBytes, int64_t reads, std::string *error)
{
    StartUp result;
    Program program(options.program, options.workParent);
    if (options.keep)
        program.keep();
    if (logBytes > 0 && !writeLargeLog(program.dir().file("datalog.txt"), logBytes)) {
        *error = "cannot write the large log";
        return result;
    }
    const std::vector<uint16_t> ports(ChannelPorts.begin(), ChannelPorts.end());
    const int64_t start = monotonicNs();
    if (!program.launch()) {
        *error = program.error();
        return result;
    }
    const int64_t deadline = start + 600000000000LL;
    const std::string log = program.dir().file("datalog.txt");
    int64_t openedAt = 0;
    int64_t closedAt = 0;
    while (monotonicNs() < deadline && program.running()) {
        const int64_t read = processReadBytes(program.pid());
        const bool open = logBytes > 0 && holdsOpen(program.pid(), log);
        const int64_t now = monotonicNs();
        if (open && !openedAt)
            openedAt = now;
        if (!open && openedAt && !closedAt)
            closedAt = now;
        const bool counted = logBytes == 0 ? fileExists(log) : closedAt || read >= reads;
        if (counted && udpPortsBound(ports)) {
            result.seconds = double(now - start) / 1e9;
            if (closedAt)
                result.openSeconds = double(closedAt - openedAt) / 1e9;
            result.readBytes = read;
            break;
        }
        sleepForMs(1);
    }
    if (std::isnan(result.seconds))
        *error = "the start-up did not end: " + program.outputTail();
    sleepForMs(200);
    result.memory = program.memory();
    result.ended = program.stop();
    return result;
}

} // namespace

bool runCount(const Options &options)
{
    say("");
    say("== count: start-up with no data log, and with a data log of " + std::to_string(options.logBytes)
        + " bytes (60-byte lines) that it counts");
    RunTable table({{"run"}, {"no log s", 3}, {"large log s", 3}, {"difference s", 3}, {"log open s", 3}, {"MB/s", 0},
                    {"RSS MB no log"}, {"RSS MB large log"}, {"HWM MB large log"}});
    Notes notes;
    for (int run = 1; run <= options.runs; ++run) {
        std::string error;
        const StartUp empty = timeStartUp(options, 0, 0, &error);
        if (!error.empty()) {
            say("run " + std::to_string(run) + ", no log: " + error);
            return false;
        }
        const StartUp large = timeStartUp(options, options.logBytes, empty.readBytes + options.logBytes, &error);
        if (!error.empty()) {
            say("run " + std::to_string(run) + ", large log: " + error);
            return false;
        }
        for (const StartUp *s : {&empty, &large}) {
            if (s->ended != "exit 0")
                notes.add("run " + std::to_string(run) + ": the program ended with " + s->ended);
        }
        table.add({std::to_string(run), empty.seconds, large.seconds, large.seconds - empty.seconds,
                   large.openSeconds, double(options.logBytes) / 1048576.0 / large.openSeconds,
                   megabytes(empty.memory.rssKb),
                   megabytes(large.memory.rssKb), megabytes(large.memory.hwmKb)});
    }
    table.print();
    say("the large log is written just before its run, so it is most likely read from the page cache; log open = "
        "from the first look at /proc/PID/fd (every millisecond or so) that found it open to the first that found "
        "it closed again, MB/s from that; RSS/HWM taken 0.2 s after the start-up ended.");
    notes.print();
    return true;
}

} // namespace bench
