// run() and the measures it hands a run to. What every row shares (the
// program and its yardsticks on devices of the row's kind, started and warmed
// up, the feed that sends the datagrams and waits until the devices settle)
// is a Run; each measure is a function of its own that takes from the Run
// what it needs, watches while the datagrams go, and adds its figures, as
// leveldb's db_bench gives each benchmark a method of its own.
#include "harness.h"

#include "screen.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/process.h"
#include "support/program.h"
#include "support/pty.h"
#include "support/records.h"
#include "support/udp.h"
#include "traffic.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace bench {

namespace {

// Sequence numbers: warm-up records far above any run's.
constexpr uint64_t RunBase = 100000000;
constexpr uint64_t WarmUpBase = 9000000000ULL;
constexpr int64_t ComeBackKb = 10 * 1024; // Memory: what "back to about where it was" allows
constexpr size_t LogLineSize = 60; // Count: CR LF included

// One serial device and what writes to it: a channel of the program, or a
// yardstick relay of its own on a free port.
struct Device
{
    std::string name;
    int channel = -1; // the program's; -1 for a yardstick
    uint16_t port = 0;
    Pty pty;
    RecordSink records;
    HashSink bytes;
    Child relay; // a yardstick's process
    // At the traffic's start, then what came while it went.
    int64_t drops = 0; // by the kernel, on its port (-1: unknown)
    double cpuSeconds = 0; // of the process that writes to it
    RecordLog log; // what came, once the traffic has settled
};

// A free UDP port that is none of the program's.
uint16_t relayPort()
{
    for (;;) {
        const uint16_t port = freeUdpPort();
        if (std::find(ChannelPorts.begin(), ChannelPorts.end(), port) == ChannelPorts.end())
            return port;
    }
}

bool startYardstick(Device &device, Yardstick kind, const Options &options, const std::string &logPath,
                    std::string *error)
{
    device.name = kind == Socat ? "socat" : "C relay";
    device.port = relayPort();
    SpawnOptions spawn;
    const std::string rcvbuf = std::to_string(options.relayRcvbuf);
    if (kind == Socat) {
        // UDP-RECV reads one datagram per read and socat writes what it read
        // at once; OPEN gives it the device as it is.
        spawn.argv = {"socat", "-u",
                      "UDP4-RECV:" + std::to_string(device.port) + (options.relayRcvbuf > 0 ? ",rcvbuf=" + rcvbuf : ""),
                      "OPEN:" + device.pty.slavePath() + ",raw,echo=0"};
    } else {
        spawn.argv = {options.crelay, std::to_string(device.port), device.pty.slavePath(), rcvbuf};
    }
    spawn.outputPath = logPath;
    if (!device.relay.start(spawn)) {
        *error = device.name + ": " + device.relay.error();
        return false;
    }
    const int64_t deadline = monotonicNs() + 5000000000LL;
    while (monotonicNs() < deadline) {
        if (!device.relay.running()) {
            *error = device.name + " ended at once (" + device.relay.status() + "): " + readWholeFile(logPath);
            return false;
        }
        if (udpPortsBound({device.port}))
            return true;
        sleepForMs(10);
    }
    *error = device.name + " is not listening on port " + std::to_string(device.port) + " after 5 s";
    return false;
}

// A few records outside any run's numbers, until they come out: the path
// works and is warm.
bool warmUp(Device &device, int count = 5, int timeoutMs = 10000)
{
    static uint64_t next = WarmUpBase;
    const uint64_t base = next;
    next += uint64_t(count);
    device.records.reset(base, uint64_t(count), MinRecordSize - 1, false);
    UdpSender socket;
    char record[MinRecordSize];
    for (int i = 0; i < count; ++i) {
        formatRecord(record, sizeof record, base + uint64_t(i), monotonicNs(), true);
        socket.send(device.port, record, sizeof record);
        sleepForMs(2);
    }
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    while (device.records.distinct() < uint64_t(count) && monotonicNs() < deadline)
        sleepForMs(5);
    return device.records.distinct() == uint64_t(count);
}

// The sender process and the one line it reports at its end.
struct SendReport
{
    bool ok = false;
    std::string status; // how the process ended, and its output when it failed
    uint64_t sent = 0;
    double rate = Missing;
    double lateP99 = Missing; // µs after the due time, paced runs only
};

class Sender
{
public:
    bool start(const Options &options, const SendPlan &plan, const std::string &outputPath)
    {
        m_output = outputPath;
        if (!writeFile(outputPath, "")) // appended to otherwise
            return false;
        SpawnOptions spawn;
        spawn.argv = {options.self, "send",
                      "--count",    std::to_string(plan.count),
                      "--seconds",  fixed(plan.seconds, 3),
                      "--rate",     fixed(plan.rate, 3),
                      "--size",     std::to_string(plan.size),
                      "--first",    std::to_string(plan.first)};
        for (const uint16_t port : plan.ports)
            spawn.argv.insert(spawn.argv.end(), {"--port", std::to_string(port)});
        if (plan.spread)
            spawn.argv.push_back("--spread");
        if (!plan.lf)
            spawn.argv.push_back("--no-lf");
        spawn.outputPath = outputPath;
        return m_child.start(spawn);
    }
    bool finished() { return !m_child.started() || !m_child.running(); }
    const std::string &error() const { return m_child.error(); }
    SendReport finish()
    {
        SendReport report;
        if (!m_child.started())
            return report;
        m_child.wait(24 * 3600 * 1000);
        report.status = m_child.status();
        const std::string text = readWholeFile(m_output);
        std::istringstream words(text.substr(0, text.find('\n')));
        for (std::string word; words >> word;) {
            const size_t equals = word.find('=');
            const std::string key = word.substr(0, equals);
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            if (key == "sent")
                report.sent = std::strtoull(value.c_str(), nullptr, 10);
            else if (key == "rate")
                report.rate = std::strtod(value.c_str(), nullptr);
            else if (key == "late_p99_us" && value != "-")
                report.lateP99 = std::strtod(value.c_str(), nullptr);
        }
        report.ok = m_child.exitedCleanly();
        if (!report.ok)
            report.status += ": " + text;
        return report;
    }

private:
    Child m_child;
    std::string m_output;
};

bool writeLargeLog(const std::string &path, int64_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string chunk;
    uint64_t number = 0;
    int64_t left = bytes;
    bool ok = true;
    while (ok && left > 0) {
        chunk.clear();
        while (chunk.size() < (size_t(1) << 22) && int64_t(chunk.size()) < left) {
            char line[LogLineSize + 1];
            std::snprintf(line, sizeof line, "%010llu %-*s\r\n", (unsigned long long)number++, int(LogLineSize - 13),
                          "");
            std::memset(line + 11, 'x', LogLineSize - 13);
            chunk.append(line, LogLineSize);
        }
        if (int64_t(chunk.size()) > left)
            chunk.resize(size_t(left));
        ok = ::write(fd, chunk.data(), chunk.size()) == ssize_t(chunk.size());
        left -= int64_t(chunk.size());
    }
    return ::close(fd) == 0 && ok;
}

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

// Waits until a file has stopped growing for quietMs.
void waitUntilStill(const std::string &path, int quietMs, int timeoutMs = 10000)
{
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    int64_t size = fileSize(path);
    int64_t since = monotonicNs();
    while (monotonicNs() < deadline) {
        sleepForMs(20);
        const int64_t now = fileSize(path);
        if (now != size) {
            size = now;
            since = monotonicNs();
        } else if (monotonicNs() - since >= int64_t(quietMs) * 1000000) {
            return;
        }
    }
}

RecordLog readRecordFile(const std::string &path, uint64_t base, uint64_t span, size_t textSize)
{
    RecordLog log;
    log.reset(base, span, textSize, false);
    RecordScanner scanner;
    const std::string content = readWholeFile(path);
    scanner.feed(log, content.data(), content.size(), 0);
    scanner.feed(log, "\n", 1, 0); // a last line without its end
    return log;
}

std::string orderText(const RecordLog &log)
{
    if (log.inOrder())
        return "yes";
    return "NO (" + std::to_string(log.duplicates) + " dup, " + std::to_string(log.outOfOrder) + " late, "
           + std::to_string(log.altered) + " altered)";
}

// `velbrin --status`, asked from outside as a user would, in the program's
// working directory and environment. The readings of one channel.
class StatusSampler
{
public:
    StatusSampler(const Options &options, const Program &program, int channel)
        : m_options(options), m_program(program), m_channel(channel)
    {}
    bool available() const { return m_available; }
    const std::string &why() const { return m_why; }
    void sample()
    {
        if (!m_available)
            return;
        SpawnOptions spawn;
        spawn.argv = {m_options.program, "--status"};
        spawn.workingDirectory = m_program.dir().path();
        spawn.setEnv = {{"XDG_RUNTIME_DIR", m_program.dir().file(".runtime")}, {"QT_QPA_PLATFORM", "offscreen"}};
        spawn.outputPath = m_program.dir().file(".status");
        Child child;
        // The output file is appended to: each query starts it afresh.
        if (!writeFile(spawn.outputPath, "") || !child.start(spawn) || !child.wait(5000)) {
            child.stop(1000);
            ++m_failed;
            return;
        }
        const std::string text = readWholeFile(spawn.outputPath);
        if (!child.exitedCleanly()) {
            // 2: an option this build does not know; 3: it found no copy running.
            if (m_bytes.empty() && (child.status() == "exit 2" || child.status() == "exit 3")) {
                m_available = false;
                m_why = child.status() + ": " + text.substr(0, text.find('\n'));
            } else {
                ++m_failed;
            }
            return;
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            int64_t channel = -1, bytes = -1, ms = -1;
            for (std::string word; words >> word;) {
                const size_t equals = word.find('=');
                if (equals == std::string::npos)
                    continue;
                const std::string key = word.substr(0, equals);
                const int64_t value = std::strtoll(word.c_str() + equals + 1, nullptr, 10);
                if (key == "channel")
                    channel = value;
                else if (key == "backlog_bytes")
                    bytes = value;
                else if (key == "backlog_ms")
                    ms = value;
            }
            if (channel == m_channel && bytes >= 0 && ms >= 0) {
                m_bytes.push_back(double(bytes));
                m_ms.push_back(double(ms));
            }
        }
    }
    void addTo(Figures *figures) const
    {
        figures->add("status samples", uint64_t(m_bytes.size()));
        figures->add("backlog B max", percentile(m_bytes, 100));
        figures->add("median", percentile(m_bytes, 50));
        figures->add("backlog ms max", percentile(m_ms, 100));
        figures->add("median", percentile(m_ms, 50));
        if (!m_available)
            figures->note("backlog: velbrin --status not available in this build (" + m_why + ")");
        else if (m_failed)
            figures->note(std::to_string(m_failed) + " status queries failed or gave no line for channel "
                          + std::to_string(m_channel));
    }

private:
    const Options &m_options;
    const Program &m_program;
    int m_channel;
    bool m_available = true;
    std::string m_why;
    int m_failed = 0;
    std::vector<double> m_bytes, m_ms;
};

// What a measure asks of the feed.
struct Watching
{
    bool timed = false; // each text timed from its send to the device
    std::function<void()> watch = {}; // called every few ms while the datagrams go and the devices settle
};

// What every row shares: the program in its working directory and the
// devices of its channels, the yardsticks and theirs, the thread that reads
// them all, the X server, the spinning processes, and the feed. A measure
// reads what it needs from here.
struct Run
{
    Run(const Row &row, const Options &options)
        : row(row), options(options), count(row.count ? row.count : uint64_t(row.rate * row.seconds)),
          program(options.program, options.workParent)
    {
        if (options.keep)
            program.keep();
    }

    // Everything up to the first datagram: the working directory (and the
    // large data log), the devices and their reader, the X server, the
    // program's start-up (timed), the yardsticks, the warm-up texts, the
    // spinning processes.
    bool setUp(std::string *error);
    // Sends the row's datagrams and waits until the devices settle (all
    // came, or nothing for settleMs after the sender ended); then what each
    // device received, the kernel's drops and the processor time over it.
    // Notes what went wrong on the way: a sender that failed, texts out of
    // order or altered.
    bool feed(const Watching &watching, Figures *f, std::string *error);
    // The columns every fed row ends with: what was sent and received, the
    // drops, how late the sender was, and (unless the measure has its own)
    // the program's share of a core.
    void addTraffic(Figures *f, bool programShare = true) const;
    // Ends the yardsticks and the program, and notes an exit that was not clean.
    void end(Figures *f);

    const Device &velbrin() const { return *devices[0]; }
    // Null when the row has no such yardstick.
    const Device *yardstick(Yardstick kind) const;
    // The program's stream (Mixed: every channel's together).
    const SendReport &send() const;

    const Row &row;
    const Options &options;
    const uint64_t count; // datagrams per stream
    Program program;
    std::string log; // datalog.txt's path
    // The program's channels (ch0 first when it drives all five), then the yardsticks.
    std::vector<std::unique_ptr<Device>> devices;
    size_t programDevices = 0;
    PtyReader reader;
    Xvfb xvfb;
    std::vector<Child> spinners;
    double startUp = Missing; // s from the launch to the ports bound and the data log counted
    double logOpen = Missing; // s the data log was held open meanwhile
    std::vector<std::unique_ptr<soak::Sender>> soakSenders; // Mixed
    int64_t trafficStart = 0; // CLOCK_MONOTONIC ns
    std::vector<SendReport> sends; // one per sender (InTurn: per device)
    std::vector<double> clearMs; // InTurn: per device, the first send to the last text on it
    double wall = 0; // s from the traffic's start until the devices settled
    double programCpu = 0; // processor seconds meanwhile
    double xvfbCpu = 0;

private:
    bool records() const { return row.feed == Feed::Together || row.feed == Feed::InTurn; }
    int64_t settle(Sender &sender, const std::vector<Device *> &targets, uint64_t expected,
                   const std::function<void()> &watch) const;
};

bool Run::setUp(std::string *error)
{
    // The devices: the program's channels, then the yardsticks.
    if (!program.valid()) {
        *error = "no working directory";
        return false;
    }
    log = program.dir().file("datalog.txt");
    if (row.logBytes > 0 && !writeLargeLog(log, row.logBytes)) {
        *error = "cannot write a data log of " + std::to_string(row.logBytes) + " bytes";
        return false;
    }
    for (int c = row.channel < 0 ? 0 : row.channel; c <= (row.channel < 0 ? ChannelCount - 1 : row.channel); ++c) {
        auto device = std::make_unique<Device>();
        device->name = row.channel < 0 ? "ch" + std::to_string(c) : "velbrin";
        device->channel = c;
        device->port = ChannelPorts[size_t(c)];
        if (!device->pty.valid() || !program.assign(c, device->pty.slavePath())) {
            *error = "no pseudo-terminal: " + program.error();
            return false;
        }
        devices.push_back(std::move(device));
    }
    programDevices = devices.size();
    for (const Yardstick kind : {Socat, CRelay}) {
        if (row.yardsticks & kind)
            devices.push_back(std::make_unique<Device>());
    }
    for (const auto &device : devices) {
        StreamSink *sink = records() ? static_cast<StreamSink *>(&device->records) : &device->bytes;
        reader.add(device->pty.masterFd(), sink, {row.lineBytes, row.deviceBuffer, device->pty.slaveFd()});
    }
    if (!reader.start()) {
        *error = "cannot start the reader thread";
        return false;
    }

    // The start-up: over when the five ports are bound and the data log has
    // been counted (opened and closed again, or as many bytes read as it holds).
    if (row.display && !xvfb.start(program.dir().file(".xvfb"), ScreenWidth, ScreenHeight)) {
        *error = "cannot start Xvfb: " + xvfb.error();
        return false;
    }
    if (row.diagnostics)
        program.setEnv("QT_LOGGING_RULES", "velbrin.info=true");
    const std::vector<uint16_t> ports(ChannelPorts.begin(), ChannelPorts.end());
    const int64_t launched = monotonicNs();
    std::vector<std::string> arguments;
    if (row.headless)
        arguments.push_back("--headless");
    if (row.record)
        arguments.insert(arguments.end(), {"--record", program.dir().file("record.pcap")});
    if (!program.start(xvfb.display(), arguments)) {
        *error = program.error();
        return false;
    }
    int64_t openedAt = 0, closedAt = 0;
    while (monotonicNs() - launched < 600000000000LL && program.running()) {
        const int64_t read = processReadBytes(program.pid());
        const bool open = row.logBytes > 0 && holdsOpen(program.pid(), log);
        const int64_t now = monotonicNs();
        openedAt = open && !openedAt ? now : openedAt;
        closedAt = !open && openedAt && !closedAt ? now : closedAt;
        const bool counted = row.logBytes == 0 ? fileExists(log) : closedAt || read >= row.logBytes;
        if (counted && udpPortsBound(ports)) {
            startUp = double(now - launched) / 1e9;
            logOpen = closedAt ? double(closedAt - openedAt) / 1e9 : Missing;
            break;
        }
        sleepForMs(1);
    }
    if (std::isnan(startUp)) {
        *error = "the start-up did not end (" + std::string(program.running() ? "running" : "it ended")
                 + "): " + program.outputTail();
        return false;
    }
    for (size_t d = programDevices; d < devices.size(); ++d) {
        const Yardstick kind = d == programDevices && (row.yardsticks & Socat) ? Socat : CRelay;
        if (!startYardstick(*devices[d], kind, options, program.dir().file("." + std::to_string(d)), error))
            return false;
    }
    if (records()) {
        for (const auto &device : devices) {
            if (!warmUp(*device)) {
                *error = device->name + " relayed nothing within 10 s"
                         + (device->channel >= 0 ? " (program output: " + program.outputTail() + ")" : "");
                return false;
            }
        }
    }
    spinners.resize(size_t(row.busyCores));
    for (Child &spinner : spinners) {
        SpawnOptions spin;
        spin.argv = {"sh", "-c", "while :; do :; done"};
        if (!spinner.start(spin)) {
            *error = "cannot start a spinning process: " + spinner.error();
            return false;
        }
    }
    sleepForMs(row.busyCores ? 200 : 0); // let them take the cores
    return true;
}

// Waits until every target has `expected` records, or nothing has come for
// settleMs after the sender finished; returns when the last came.
int64_t Run::settle(Sender &sender, const std::vector<Device *> &targets, uint64_t expected,
                    const std::function<void()> &watch) const
{
    uint64_t lastTotal = ~uint64_t(0);
    int64_t lastChange = monotonicNs();
    for (;;) {
        if (watch)
            watch();
        uint64_t total = 0;
        bool complete = true;
        for (const Device *device : targets) {
            const uint64_t got = records() ? device->records.distinct() : device->bytes.bytes();
            total += got;
            complete = complete && records() && got >= expected;
        }
        const int64_t now = monotonicNs();
        const bool sending = !sender.finished();
        if (total != lastTotal) {
            lastTotal = total;
            lastChange = now;
        }
        if (!sending && (complete || now - lastChange >= int64_t(options.settleMs) * 1000000))
            return lastChange;
        sleepForMs(complete ? 1 : 5);
    }
}

bool Run::feed(const Watching &watching, Figures *f, std::string *error)
{
    for (const auto &device : devices) {
        device->drops = udpDrops(device->port);
        device->cpuSeconds = processCpuSeconds(device->channel >= 0 ? program.pid() : device->relay.pid());
    }
    const double xvfbCpu0 = row.display ? xvfb.cpuSeconds() : 0;
    trafficStart = monotonicNs() + 50000000;

    std::vector<Device *> all;
    for (const auto &device : devices)
        all.push_back(device.get());
    SendPlan plan;
    plan.rate = row.rate;
    plan.count = count;
    plan.seconds = row.seconds;
    plan.size = row.size;
    plan.first = RunBase;
    Sender sender;
    if (row.feed == Feed::Together || row.feed == Feed::Spread) {
        for (Device *device : all) {
            device->records.reset(RunBase, count, textSize(row.size), watching.timed);
            if (row.feed == Feed::Together)
                plan.ports.push_back(device->port);
        }
        if (row.feed == Feed::Spread) {
            plan.ports.assign(ChannelPorts.begin(), ChannelPorts.end());
            plan.spread = true;
            plan.lf = false;
            plan.count = 0;
        }
        if (!sender.start(options, plan, program.dir().file(".sender"))) {
            *error = "cannot start the sender: " + sender.error();
            return false;
        }
        settle(sender, all, count, watching.watch);
        sends.push_back(sender.finish());
    } else if (row.feed == Feed::InTurn) {
        for (size_t d = 0; d < all.size(); ++d) {
            plan.first = RunBase + d * 10000000;
            plan.ports = {all[d]->port};
            all[d]->records.reset(plan.first, count, textSize(row.size), watching.timed);
            Sender turn;
            const int64_t start = monotonicNs();
            if (!turn.start(options, plan, program.dir().file(".sender"))) {
                *error = "cannot start the sender: " + turn.error();
                return false;
            }
            const int64_t last = settle(turn, {all[d]}, count, watching.watch);
            sends.push_back(turn.finish());
            clearMs.push_back(all[d]->records.distinct() ? double(last - start) / 1e6 : Missing);
        }
    } else if (row.feed == Feed::Mixed) {
        for (int c = 0; c < ChannelCount; ++c) {
            const uint64_t share = count / ChannelCount + (uint64_t(c) < count % ChannelCount ? 1 : 0);
            soakSenders.push_back(std::make_unique<soak::Sender>(c, ChannelPorts[size_t(c)], share,
                                                                 row.rate * double(share) / double(count),
                                                                 c != BytewiseChannel, c == DatalogChannel));
            soakSenders.back()->start(trafficStart);
        }
        bool done = false;
        while (!done) {
            if (watching.watch)
                watching.watch();
            sleepForMs(20);
            done = true;
            for (const auto &s : soakSenders)
                done = done && s->finished();
        }
        settle(sender, all, 0, watching.watch);
        for (const auto &s : soakSenders)
            s->join();
    }
    wall = double(monotonicNs() - trafficStart) / 1e9;
    for (const auto &device : devices) {
        device->log = device->records.snapshot();
        const int64_t drops = udpDrops(device->port);
        device->drops = drops < 0 || device->drops < 0 ? -1 : drops - device->drops;
        device->cpuSeconds =
            processCpuSeconds(device->channel >= 0 ? program.pid() : device->relay.pid()) - device->cpuSeconds;
    }
    programCpu = devices[0]->cpuSeconds;
    xvfbCpu = row.display ? xvfb.cpuSeconds() - xvfbCpu0 : 0;
    for (Child &spinner : spinners)
        spinner.stop(1000);
    if (row.feed == Feed::Mixed) {
        uint64_t sent = 0;
        for (const auto &s : soakSenders)
            sent += s->expected().sent;
        sends.push_back({true, {}, sent, double(sent) / wall, Missing});
    }

    for (const SendReport &s : sends) {
        if (!s.ok)
            f->note("sender " + s.status);
    }
    for (const auto &device : devices) {
        if (records() && (!device->log.inOrder() || device->log.foreign))
            f->note(device->name + ": " + std::to_string(device->log.duplicates) + " duplicates, "
                    + std::to_string(device->log.outOfOrder) + " out of order, " + std::to_string(device->log.altered)
                    + " altered, " + std::to_string(device->log.foreign) + " other texts");
    }
    return true;
}

const Device *Run::yardstick(Yardstick kind) const
{
    if (!(row.yardsticks & kind))
        return nullptr;
    return devices[programDevices + (kind == CRelay && (row.yardsticks & Socat) ? 1 : 0)].get();
}

const SendReport &Run::send() const
{
    static const SendReport none;
    return sends.empty() ? none : sends[0];
}

void Run::addTraffic(Figures *f, bool programShare) const
{
    if (row.feed == Feed::None)
        return;
    std::vector<uint64_t> received;
    std::vector<int64_t> drops;
    std::string names;
    for (const auto &device : devices) {
        received.push_back(records() ? device->log.distinct : device->bytes.bytes());
        drops.push_back(device->drops);
        names += (names.empty() ? "" : "/") + device->name;
    }
    // Per stream: every datagram went to each device (Together), or the
    // devices share one stream (Spread, Mixed).
    const uint64_t streams = row.feed == Feed::Together ? devices.size() : 1;
    f->add(streams > 1 ? "sent each" : "sent", send().sent / streams);
    f->add("sent/s", send().rate / double(streams));
    f->add((records() ? "received " : "bytes on ") + names, joined(received));
    f->add("drops", joined(drops));
    if (row.rate > 0 && row.feed != Feed::Mixed)
        f->add("send late p99 µs", send().lateP99);
    if (programShare)
        f->add("velbrin % of a core", programCpu / wall * 100);
}

void Run::end(Figures *f)
{
    for (const auto &device : devices) {
        if (device->channel < 0)
            device->relay.stop(2000);
    }
    const std::string ended = program.stop();
    if (ended != "exit 0")
        f->note("the program ended with " + ended);
    reader.stop();
}

// The program's memory around the traffic: VmRSS after the start-up, its
// peak, and VmHWM at the end.
class MemoryWatch
{
public:
    explicit MemoryWatch(const Program &program)
        : m_program(program), m_atStart(program.memory()), m_peakKb(m_atStart.rssKb)
    {}
    const Memory &atStart() const { return m_atStart; }
    // While the datagrams go: a reading every 100 ms at most.
    void sample()
    {
        const int64_t now = monotonicNs();
        if (now - m_last >= 100000000) {
            m_last = now;
            sampleNow();
        }
    }
    void sampleNow() { m_peakKb = std::max(m_peakKb, m_program.memory().rssKb); }
    void addTo(Figures *f, const Memory &atEnd) const
    {
        f->add("start-up MB", double(m_atStart.rssKb) / 1024, 1);
        f->add("peak", double(m_peakKb) / 1024, 1);
        f->add("HWM", double(atEnd.hwmKb) / 1024, 1);
    }

private:
    const Program &m_program;
    Memory m_atStart;
    int64_t m_peakKb = 0;
    int64_t m_last = 0;
};

// Datagram sent -> text readable on the device, for the program and each
// yardstick, and the ratios between them.
bool measureLatency(Run &run, Figures *f, std::string *error)
{
    if (!run.feed({.timed = true}, f, error))
        return false;
    const Device *v = &run.velbrin();
    const Device *socat = run.yardstick(Socat);
    const Device *crelay = run.yardstick(CRelay);
    const auto p = [](const Device *d, double q) { return d ? percentileNs(d->log.latencyNs, q) : Missing; };
    f->add("velbrin p50", p(v, 50));
    f->add("p99", p(v, 99));
    f->add("socat p50", p(socat, 50));
    f->add("p99", p(socat, 99));
    f->add("C relay p50", p(crelay, 50));
    f->add("p99", p(crelay, 99));
    f->add("v/socat p50", p(v, 50) / p(socat, 50), 2);
    f->add("p99", p(v, 99) / p(socat, 99), 2);
    f->add("v/C p50", p(v, 50) / p(crelay, 50), 2);
    f->add("p99", p(v, 99) / p(crelay, 99), 2);
    run.addTraffic(f);
    return true;
}

// Processor time per datagram relayed, for each relay and for the X server
// that shows the window; what the program costs doing nothing beforehand,
// and its memory at the end.
bool measureCpu(Run &run, Figures *f, std::string *error)
{
    sleepForMs(1000); // the start-up's work done
    const double idle0 = run.program.cpuSeconds();
    const int64_t idleStart = monotonicNs();
    sleepForMs(1000);
    const double idlePercent = (run.program.cpuSeconds() - idle0) / (double(monotonicNs() - idleStart) / 1e9) * 100;
    if (!run.feed({}, f, error))
        return false;
    const Memory atEnd = run.program.memory();
    const Device &v = run.velbrin();
    const auto per = [](const Device *d) {
        return d && d->log.distinct ? d->cpuSeconds * 1e6 / double(d->log.distinct) : Missing;
    };
    const double socat = per(run.yardstick(Socat));
    const double crelay = per(run.yardstick(CRelay));
    f->add("CPU µs/dgram velbrin", per(&v), 1);
    f->add("socat", socat, 1);
    f->add("C relay", crelay, 1);
    f->add("v/socat", per(&v) / socat, 2);
    f->add("v/C", per(&v) / crelay, 2);
    f->add("Xvfb", v.log.distinct ? run.xvfbCpu * 1e6 / double(v.log.distinct) : Missing, 1);
    f->add("idle %", idlePercent, 2);
    f->add("% of a core", run.programCpu / run.wall * 100, 1);
    f->add("RSS MB", megabytes(atEnd.rssKb));
    f->add("HWM MB", megabytes(atEnd.hwmKb));
    run.addTraffic(f, false);
    return true;
}

// A burst to the program, then to each yardstick: how fast it went out,
// how long until the last text was on the device, whether every text came
// and in order, on the device and in the data log, and what the program
// took off its socket but never relayed.
bool measureBurst(Run &run, Figures *f, std::string *error)
{
    if (!run.feed({}, f, error))
        return false;
    const Device &v = run.velbrin();
    const SendReport &send = run.send();
    f->add("send/s", send.rate);
    f->add("clear ms", run.clearMs.empty() ? Missing : run.clearMs[0]);
    f->add("in order", orderText(v.log));
    if (run.row.channel == DatalogChannel) {
        waitUntilStill(run.log, 300);
        const RecordLog logged = readRecordFile(run.log, RunBase, run.count, textSize(run.row.size));
        f->add("logged", logged.distinct);
        f->add("in order", orderText(logged));
        if (logged.foreign != 1 + 5) // the header line and the warm-up records
            f->note("datalog.txt holds " + std::to_string(logged.foreign)
                    + " lines that are neither this burst's texts nor the header and the 5 warm-up texts");
        // Texts in one place and not the other: where they lie in the burst.
        const auto onlyIn = [&](const RecordLog &a, const RecordLog &b, const std::string &what) {
            std::vector<uint64_t> found;
            uint64_t n = 0;
            for (uint64_t i = 0; i < run.count; ++i) {
                if (a.has(i) && !b.has(i) && ++n <= 5)
                    found.push_back(i);
            }
            if (n)
                f->note(std::to_string(n) + " texts " + what + " (burst positions " + joined(found, ',')
                        + (n > 5 ? ",..." : "") + ")");
        };
        onlyIn(logged, v.log, "logged but never on the device");
        onlyIn(v.log, logged, "on the device but not logged");
    }
    const int64_t unaccounted = v.drops < 0 ? -1 : int64_t(send.sent) - v.drops - int64_t(v.log.distinct);
    f->add("v unaccounted", unaccounted < 0 ? Cell("?") : Cell(unaccounted));
    run.addTraffic(f);
    std::vector<int64_t> rcvbuf;
    for (const auto &device : run.devices) {
        const int64_t bytes = udpReceiveBuffer(device->port);
        rcvbuf.push_back(bytes < 0 ? -1 : bytes / 1024);
    }
    f->add("rcvbuf KiB", joined(rcvbuf));
    const std::vector<double> clears(run.clearMs.begin() + std::min<size_t>(1, run.clearMs.size()), run.clearMs.end());
    if (!clears.empty())
        f->note("yardsticks cleared the burst in " + fixed(clears[0])
                + (clears.size() > 1 ? "/" + fixed(clears[1]) : "") + " ms");
    return true;
}

// The window under load: a screenshot a second, whether every list showed
// text and moved on; channel 2's texts in the data log; the X server's
// share of a core; the program's memory.
bool measureScreen(Run &run, Figures *f, std::string *error)
{
    ScreenWatch screen;
    if (!screen.begin(run.xvfb.display(), run.program.dir(), error))
        return false;
    MemoryWatch memory(run.program);
    const int due = int(run.row.seconds);
    int shots = 0;
    const auto watch = [&] {
        memory.sample();
        if (shots < due && monotonicNs() >= run.trafficStart + (shots + 1) * 1000000000LL)
            screen.shoot(++shots, f);
    };
    if (!run.feed({.watch = watch}, f, error))
        return false;
    const Memory atEnd = run.program.memory();
    waitUntilStill(run.log, 300);
    screen.finish(due, run.options.keep, f);
    // Channel 2's share of the spread: every fifth number from its offset.
    const uint64_t sent = run.send().sent;
    const RecordLog logged = readRecordFile(run.log, RunBase, sent, textSize(run.row.size, false));
    f->add("ch2 logged", logged.distinct);
    f->add("of", sent / 5 + (sent % 5 > uint64_t(DatalogChannel) ? 1 : 0));
    if (!logged.inOrder())
        f->note("datalog.txt out of order: " + orderText(logged));
    f->add("Xvfb %", run.xvfbCpu / run.wall * 100);
    memory.addTo(f, atEnd);
    run.addTraffic(f);
    return true;
}

// VmRSS after the start-up, its peak in a flood and in the quiet after it,
// and whether it came back to about where it was.
bool measureMemory(Run &run, Figures *f, std::string *error)
{
    sleepForMs(1000); // the start-up's allocations done
    MemoryWatch memory(run.program);
    if (!run.feed({.watch = [&] { memory.sample(); }}, f, error))
        return false;
    const int64_t quietEnd = monotonicNs() + int64_t(run.options.afterSeconds * 1e9);
    while (monotonicNs() < quietEnd) {
        memory.sampleNow();
        sleepForMs(100);
    }
    const Memory after = run.program.memory();
    const int64_t grown = after.rssKb - memory.atStart().rssKb;
    memory.addTo(f, after);
    f->add("after", double(after.rssKb) / 1024, 1);
    f->add("after - start-up", double(grown) / 1024, 1);
    f->add("within 10 MB", grown <= ComeBackKb ? "yes" : "NO");
    run.addTraffic(f);
    return true;
}

// How long the start-up took (with a large data log: how long counting it
// held the log open, and how fast that read), and the memory after it.
bool measureStartUp(Run &run, Figures *f, std::string *)
{
    sleepForMs(1000); // the start-up's allocations done
    const MemoryWatch memory(run.program);
    memory.addTo(f, run.program.memory());
    f->add("start-up s", run.startUp, 3);
    f->add("log open s", run.logOpen, 3);
    f->add("MB/s", double(run.row.logBytes) / 1048576.0 / run.logOpen);
    return true;
}

// The soak: the bytes on every device and in the data log against what the
// program should have made of what was sent, and its memory along the way.
bool measureSoak(Run &run, Figures *f, std::string *error)
{
    MemoryWatch memory(run.program);
    std::vector<std::pair<uint64_t, int64_t>> rss; // sent so far, VmRSS, a second apart
    const auto watch = [&] {
        memory.sample();
        if (monotonicNs() >= run.trafficStart + int64_t(rss.size() + 1) * 1000000000LL) {
            uint64_t sent = 0;
            for (const auto &sender : run.soakSenders)
                sent += sender->sentSoFar();
            rss.emplace_back(sent, run.program.memory().rssKb);
        }
    };
    if (!run.feed({.watch = watch}, f, error))
        return false;
    const Memory atEnd = run.program.memory();
    waitUntilStill(run.log, 300);
    memory.addTo(f, atEnd);

    uint64_t oversize = 0, accepted = 0, retries = 0;
    std::string serial;
    for (int c = 0; c < ChannelCount; ++c) {
        const soak::Expected &e = run.soakSenders[size_t(c)]->expected();
        const HashSink &got = run.devices[size_t(c)]->bytes;
        oversize += e.oversize;
        accepted += e.accepted;
        retries += run.soakSenders[size_t(c)]->retries();
        const bool same = got.bytes() == e.serialBytes && got.hash() == e.serialHash.value();
        serial += same ? "ok " : "DIFF ";
        if (!same)
            f->note("channel " + std::to_string(c) + ": " + std::to_string(got.bytes()) + " bytes on the device, "
                    + std::to_string(e.serialBytes) + " expected; "
                    + std::to_string(e.serialCrs - std::min(e.serialCrs, got.crs()))
                    + " CR bytes short (texts dropped by the kernel or refused whole at a full transmit buffer)");
    }
    const soak::Expected &e = run.soakSenders[size_t(DatalogChannel)]->expected();
    const std::string content = readWholeFile(run.log);
    const size_t headerEnd = content.find("\r\n");
    std::string logVerdict = "no header";
    if (headerEnd != std::string::npos) {
        StreamHash hash;
        hash.add(content.data() + headerEnd + 2, content.size() - headerEnd - 2);
        const bool same = content.size() - headerEnd - 2 == e.logBytes && hash.value() == e.logHash.value();
        logVerdict = same ? "identical" : "DIFFERS";
        if (!same)
            f->note("datalog.txt: " + std::to_string(content.size() - headerEnd - 2) + " bytes after the header, "
                    + std::to_string(e.logBytes) + " expected");
    }
    int64_t low = -1, high = -1; // the steady part: from a tenth of the way on
    for (const auto &[sentSoFar, kb] : rss) {
        if (sentSoFar * 10 >= run.count) {
            low = low < 0 ? kb : std::min(low, kb);
            high = std::max(high, kb);
        }
    }
    f->add("oversize", oversize);
    f->add("accepted", accepted);
    f->add("retries", retries);
    f->add("serial ch0-4", serial);
    f->add("log", logVerdict);
    f->add("RSS low MB", double(low) / 1024, 1);
    f->add("high", double(high) / 1024, 1);
    run.addTraffic(f);
    return true;
}

// A slow line: what the program and socat delivered and refused, the lag
// of what they delivered, and the backlog `velbrin --status` showed.
bool measureSlowLine(Run &run, Figures *f, std::string *error)
{
    StatusSampler status(run.options, run.program, run.row.channel);
    int64_t lastStatus = 0;
    const auto watch = [&] {
        const int64_t now = monotonicNs();
        if (now - lastStatus >= int64_t(run.options.statusEveryMs) * 1000000) {
            lastStatus = now;
            status.sample();
        }
    };
    if (!run.feed({.timed = true, .watch = watch}, f, error))
        return false;
    for (const Device *d : {&run.velbrin(), run.yardstick(Socat)}) {
        if (!d)
            continue;
        const std::string who = d == &run.velbrin() ? "velbrin " : "socat ";
        f->add(who + "delivered", d->log.distinct);
        f->add("refused", int64_t(run.count) - int64_t(d->log.distinct) - std::max<int64_t>(0, d->drops));
        f->add("lag p50 s", percentileNs(d->log.latencyNs, 50) / 1e6, 2);
        f->add("max s", percentileNs(d->log.latencyNs, 100) / 1e6, 2);
    }
    status.addTo(f);
    run.addTraffic(f);
    return true;
}

// The longest the window's thread waited on the relay thread over a whole
// run: the start-up, a stream to a device that has stopped reading (its
// reader ended after the warm-up), and the stop, whose drain then runs into
// its limit. The program tells the figure on its diagnostics category as it
// ends.
bool measureOwnerWait(Run &run, Figures *f, std::string *error)
{
    run.reader.stop();
    if (!run.feed({}, f, error))
        return false;
    const int64_t stopping = monotonicNs();
    const std::string ended = run.program.stop();
    const double stopSeconds = double(monotonicNs() - stopping) / 1e9;
    const std::string output = readWholeFile(run.program.dir().file(".output"));
    // "... waited at most N us on the relay thread, and M us for it to end"
    const auto number = [&output](const std::string &before) {
        const size_t at = output.rfind(before);
        return at == std::string::npos ? Missing : std::strtod(output.c_str() + at + before.size(), nullptr);
    };
    const double waitedUs = number("waited at most ");
    const double endUs = number(" on the relay thread, and ");
    if (std::isnan(waitedUs))
        f->note("the program did not tell its longest wait (" + ended + "): " + run.program.outputTail());
    f->add("owner wait max ms", waitedUs / 1000, 2);
    f->add("within 20 ms", std::isnan(waitedUs) ? "?" : waitedUs <= 20000 ? "yes" : "NO");
    f->add("thread end ms", endUs / 1000, 2);
    f->add("stop s", stopSeconds, 2);
    run.addTraffic(f);
    return true;
}

using MeasureFunction = bool (*)(Run &, Figures *, std::string *);

MeasureFunction measureFunction(Measure measure)
{
    switch (measure) {
    case Measure::Latency:
        return measureLatency;
    case Measure::Cpu:
        return measureCpu;
    case Measure::Burst:
        return measureBurst;
    case Measure::Screen:
        return measureScreen;
    case Measure::Memory:
        return measureMemory;
    case Measure::Count:
        return measureStartUp;
    case Measure::Soak:
        return measureSoak;
    case Measure::SlowLine:
        return measureSlowLine;
    case Measure::OwnerWait:
        return measureOwnerWait;
    }
    return nullptr;
}

} // namespace

bool run(const Row &row, const Options &options, Figures *figures, std::string *error)
{
    Run common(row, options);
    if (!common.setUp(error) || !measureFunction(row.measure)(common, figures, error))
        return false;
    common.end(figures);
    return true;
}

} // namespace bench
