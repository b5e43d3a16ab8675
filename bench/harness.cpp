// The one run loop: set up the program and its yardsticks on devices of the
// row's kind, start them, feed them, watch them while the datagrams go, wait
// until the devices settle, and take the row's measures.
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
    int64_t drops0 = 0;
    double cpu0 = 0;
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

} // namespace

bool run(const Row &row, const Options &options, Figures *f, std::string *error)
{
    const bool records = row.feed == Feed::Together || row.feed == Feed::InTurn;
    const bool timed = row.measures & (Latency | SlowLine);
    const uint64_t count = row.count ? row.count : uint64_t(row.rate * row.seconds);

    // The devices: the program's channels, then the yardsticks.
    Program program(options.program, options.workParent);
    if (options.keep)
        program.keep();
    if (!program.valid()) {
        *error = "no working directory";
        return false;
    }
    const std::string log = program.dir().file("datalog.txt");
    if (row.logBytes > 0 && !writeLargeLog(log, row.logBytes)) {
        *error = "cannot write a data log of " + std::to_string(row.logBytes) + " bytes";
        return false;
    }
    std::vector<std::unique_ptr<Device>> devices;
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
    const size_t programDevices = devices.size();
    for (const Yardstick kind : {Socat, CRelay}) {
        if (row.yardsticks & kind)
            devices.push_back(std::make_unique<Device>());
    }
    PtyReader reader;
    for (const auto &device : devices) {
        StreamSink *sink = records ? static_cast<StreamSink *>(&device->records) : &device->bytes;
        reader.add(device->pty.masterFd(), sink, {row.lineBytes, row.deviceBuffer, device->pty.slaveFd()});
    }
    if (!reader.start()) {
        *error = "cannot start the reader thread";
        return false;
    }

    // The start-up: over when the five ports are bound and the data log has
    // been counted (opened and closed again, or as many bytes read as it holds).
    Xvfb xvfb;
    if (row.display && !xvfb.start(program.dir().file(".xvfb"), ScreenWidth, ScreenHeight)) {
        *error = "cannot start Xvfb: " + xvfb.error();
        return false;
    }
    const std::vector<uint16_t> ports(ChannelPorts.begin(), ChannelPorts.end());
    const int64_t launched = monotonicNs();
    if (!program.start(xvfb.display())) {
        *error = program.error();
        return false;
    }
    double startUp = Missing, logOpen = Missing;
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
    if (records) {
        for (const auto &device : devices) {
            if (!warmUp(*device)) {
                *error = device->name + " relayed nothing within 10 s"
                         + (device->channel >= 0 ? " (program output: " + program.outputTail() + ")" : "");
                return false;
            }
        }
    }
    std::vector<Child> spinners(size_t(row.busyCores));
    for (Child &spinner : spinners) {
        SpawnOptions spin;
        spin.argv = {"sh", "-c", "while :; do :; done"};
        if (!spinner.start(spin)) {
            *error = "cannot start a spinning process: " + spinner.error();
            return false;
        }
    }
    sleepForMs(row.busyCores ? 200 : 0); // let them take the cores
    ScreenWatch screen;
    if (row.measures & Screen && !screen.begin(xvfb.display(), program.dir(), error))
        return false;

    // Before the traffic: memory after the start-up, the cost of doing nothing.
    if (row.measures & (MemoryUse | Count | Cpu))
        sleepForMs(1000);
    const Memory atStart = program.memory();
    double idlePercent = Missing;
    if (row.measures & Cpu) {
        const double idle0 = program.cpuSeconds();
        const int64_t idleStart = monotonicNs();
        sleepForMs(1000);
        idlePercent = (program.cpuSeconds() - idle0) / (double(monotonicNs() - idleStart) / 1e9) * 100;
    }
    for (const auto &device : devices) {
        device->drops0 = udpDrops(device->port);
        device->cpu0 = processCpuSeconds(device->channel >= 0 ? program.pid() : device->relay.pid());
    }
    const double xvfbCpu0 = row.display ? xvfb.cpuSeconds() : 0;

    // While the datagrams go and the devices settle: the program's peak
    // memory, its status, the screenshots, the soak's progress.
    StatusSampler status(options, program, row.channel);
    int64_t peakKb = atStart.rssKb;
    int64_t lastStatus = 0, lastMemory = 0;
    int shots = 0;
    std::vector<std::pair<uint64_t, int64_t>> soakRss; // sent so far, VmRSS, a second apart
    std::vector<std::unique_ptr<soak::Sender>> soakSenders;
    const int64_t trafficStart = monotonicNs() + 50000000;
    const auto watch = [&] {
        const int64_t now = monotonicNs();
        if (row.measures & (MemoryUse | Screen | Soak) && now - lastMemory >= 100000000) {
            lastMemory = now;
            peakKb = std::max(peakKb, program.memory().rssKb);
        }
        if (row.measures & SlowLine && now - lastStatus >= int64_t(options.statusEveryMs) * 1000000) {
            lastStatus = now;
            status.sample();
        }
        if (row.measures & Screen && shots < int(row.seconds) && now >= trafficStart + (shots + 1) * 1000000000LL)
            screen.shoot(++shots, f);
        if (row.measures & Soak && now >= trafficStart + int64_t(soakRss.size() + 1) * 1000000000LL) {
            uint64_t sent = 0;
            for (const auto &sender : soakSenders)
                sent += sender->sentSoFar();
            soakRss.emplace_back(sent, program.memory().rssKb);
        }
    };
    // Waits until every device has `expected` records, or nothing has come
    // for settleMs after the sender finished; returns when the last came.
    const auto settle = [&](Sender &sender, const std::vector<Device *> &targets, uint64_t expected) {
        uint64_t lastTotal = ~uint64_t(0);
        int64_t lastChange = monotonicNs();
        for (;;) {
            watch();
            uint64_t total = 0;
            bool complete = true;
            for (const Device *device : targets) {
                const uint64_t got = records ? device->records.distinct() : device->bytes.bytes();
                total += got;
                complete = complete && records && got >= expected;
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
    };

    std::vector<Device *> all;
    for (const auto &device : devices)
        all.push_back(device.get());
    SendPlan plan;
    plan.rate = row.rate;
    plan.count = count;
    plan.seconds = row.seconds;
    plan.size = row.size;
    plan.first = RunBase;
    std::vector<SendReport> sends;
    std::vector<double> clearMs;
    Sender sender;
    if (row.feed == Feed::Together || row.feed == Feed::Spread) {
        for (Device *device : all) {
            device->records.reset(RunBase, count, textSize(row.size), timed);
            if (row.feed == Feed::Together)
                plan.ports.push_back(device->port);
        }
        if (row.feed == Feed::Spread) {
            plan.ports = ports;
            plan.spread = true;
            plan.lf = false;
            plan.count = 0;
        }
        if (!sender.start(options, plan, program.dir().file(".sender"))) {
            *error = "cannot start the sender: " + sender.error();
            return false;
        }
        settle(sender, all, count);
        sends.push_back(sender.finish());
    } else if (row.feed == Feed::InTurn) {
        for (size_t d = 0; d < all.size(); ++d) {
            plan.first = RunBase + d * 10000000;
            plan.ports = {all[d]->port};
            all[d]->records.reset(plan.first, count, textSize(row.size), timed);
            Sender turn;
            const int64_t start = monotonicNs();
            if (!turn.start(options, plan, program.dir().file(".sender"))) {
                *error = "cannot start the sender: " + turn.error();
                return false;
            }
            const int64_t last = settle(turn, {all[d]}, count);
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
            watch();
            sleepForMs(20);
            done = true;
            for (const auto &s : soakSenders)
                done = done && s->finished();
        }
        settle(sender, all, 0);
        for (const auto &s : soakSenders)
            s->join();
    }
    const double wall = double(monotonicNs() - trafficStart) / 1e9;
    for (const auto &device : devices) {
        device->log = device->records.snapshot();
        const int64_t drops = udpDrops(device->port);
        device->drops0 = drops < 0 || device->drops0 < 0 ? -1 : drops - device->drops0;
        device->cpu0 = processCpuSeconds(device->channel >= 0 ? program.pid() : device->relay.pid()) - device->cpu0;
    }
    const double programCpu = devices[0]->cpu0;
    const double xvfbCpu = row.display ? xvfb.cpuSeconds() - xvfbCpu0 : 0;
    const Memory atEnd = program.memory();
    for (Child &spinner : spinners)
        spinner.stop(1000);
    if (row.measures & MemoryUse) {
        const int64_t afterEnd = monotonicNs() + int64_t(options.afterSeconds * 1e9);
        while (monotonicNs() < afterEnd) {
            peakKb = std::max(peakKb, program.memory().rssKb);
            sleepForMs(100);
        }
    }
    const Memory after = program.memory();
    if (row.channel == DatalogChannel || row.channel < 0)
        waitUntilStill(log, 300);

    // Every run: the traffic that went and what the kernel dropped.
    const SendReport send = sends.empty() ? SendReport{} : sends[0];
    for (const SendReport &s : sends) {
        if (!s.ok)
            f->note("sender " + s.status);
    }
    std::vector<uint64_t> received;
    std::vector<int64_t> drops;
    for (const auto &device : devices) {
        received.push_back(records ? device->log.distinct : device->bytes.bytes());
        drops.push_back(device->drops0);
        if (records && (!device->log.inOrder() || device->log.foreign))
            f->note(device->name + ": " + std::to_string(device->log.duplicates) + " duplicates, "
                    + std::to_string(device->log.outOfOrder) + " out of order, " + std::to_string(device->log.altered)
                    + " altered, " + std::to_string(device->log.foreign) + " other texts");
    }
    std::string names;
    for (const auto &device : devices)
        names += (names.empty() ? "" : "/") + device->name;
    const Device &v = *devices[0];
    const auto other = [&](Yardstick kind) -> const Device * {
        if (!(row.yardsticks & kind))
            return nullptr;
        return devices[programDevices + (kind == CRelay && (row.yardsticks & Socat) ? 1 : 0)].get();
    };
    const Device *socat = other(Socat);
    const Device *crelay = other(CRelay);

    if (row.measures & Latency) {
        const auto p = [](const Device *d, double q) { return d ? percentileNs(d->log.latencyNs, q) : Missing; };
        f->add("velbrin p50", p(&v, 50));
        f->add("p99", p(&v, 99));
        f->add("socat p50", p(socat, 50));
        f->add("p99", p(socat, 99));
        f->add("C relay p50", p(crelay, 50));
        f->add("p99", p(crelay, 99));
        f->add("v/socat p50", p(&v, 50) / p(socat, 50), 2);
        f->add("p99", p(&v, 99) / p(socat, 99), 2);
        f->add("v/C p50", p(&v, 50) / p(crelay, 50), 2);
        f->add("p99", p(&v, 99) / p(crelay, 99), 2);
    }
    if (row.measures & Cpu) {
        const auto per = [](const Device *d) {
            return d && d->log.distinct ? d->cpu0 * 1e6 / double(d->log.distinct) : Missing;
        };
        f->add("CPU µs/dgram velbrin", per(&v), 1);
        f->add("socat", per(socat), 1);
        f->add("C relay", per(crelay), 1);
        f->add("v/socat", per(&v) / per(socat), 2);
        f->add("v/C", per(&v) / per(crelay), 2);
        f->add("Xvfb", v.log.distinct ? xvfbCpu * 1e6 / double(v.log.distinct) : Missing, 1);
        f->add("idle %", idlePercent, 2);
        f->add("% of a core", programCpu / wall * 100, 1);
        f->add("RSS MB", megabytes(atEnd.rssKb));
        f->add("HWM MB", megabytes(atEnd.hwmKb));
    }
    if (row.measures & Burst) {
        f->add("send/s", send.rate);
        f->add("clear ms", clearMs.empty() ? Missing : clearMs[0]);
        f->add("in order", orderText(v.log));
        const RecordLog logged = readRecordFile(log, RunBase, count, textSize(row.size));
        if (row.channel == DatalogChannel) {
            f->add("logged", logged.distinct);
            f->add("in order", orderText(logged));
            if (logged.foreign != 1 + 5) // the header line and the warm-up records
                f->note("datalog.txt holds " + std::to_string(logged.foreign)
                        + " lines that are neither this burst's texts nor the header and the 5 warm-up texts");
            // Texts in one place and not the other: where they lie in the burst.
            const auto onlyIn = [&](const RecordLog &a, const RecordLog &b, const std::string &what) {
                std::vector<uint64_t> found;
                uint64_t n = 0;
                for (uint64_t i = 0; i < count; ++i) {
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
        const int64_t unaccounted = v.drops0 < 0 ? -1 : int64_t(send.sent) - v.drops0 - int64_t(v.log.distinct);
        f->add("v unaccounted", unaccounted < 0 ? Cell("?") : Cell(unaccounted));
    }
    if (row.measures & SlowLine) {
        for (const Device *d : {&v, socat}) {
            if (!d)
                continue;
            const std::string who = d == &v ? "velbrin " : "socat ";
            f->add(who + "delivered", d->log.distinct);
            f->add("refused", int64_t(count) - int64_t(d->log.distinct) - std::max<int64_t>(0, d->drops0));
            f->add("lag p50 s", percentileNs(d->log.latencyNs, 50) / 1e6, 2);
            f->add("max s", percentileNs(d->log.latencyNs, 100) / 1e6, 2);
        }
        status.addTo(f);
    }
    if (row.measures & Screen) {
        screen.finish(int(row.seconds), options.keep, f);
        // Channel 2's share of the spread: every fifth number from its offset.
        const RecordLog logged = readRecordFile(log, RunBase, send.sent, textSize(row.size, false));
        f->add("ch2 logged", logged.distinct);
        f->add("of", send.sent / 5 + (send.sent % 5 > uint64_t(DatalogChannel) ? 1 : 0));
        if (!logged.inOrder())
            f->note("datalog.txt out of order: " + orderText(logged));
        f->add("Xvfb %", xvfbCpu / wall * 100);
    }
    if (row.measures & (MemoryUse | Count | Screen | Soak)) {
        f->add("start-up MB", double(atStart.rssKb) / 1024, 1);
        f->add("peak", double(peakKb) / 1024, 1);
        f->add("HWM", double(after.hwmKb) / 1024, 1);
    }
    if (row.measures & MemoryUse) {
        f->add("after", double(after.rssKb) / 1024, 1);
        f->add("after - start-up", double(after.rssKb - atStart.rssKb) / 1024, 1);
        f->add("within 10 MB", after.rssKb - atStart.rssKb <= ComeBackKb ? "yes" : "NO");
    }
    if (row.measures & Count) {
        f->add("start-up s", startUp, 3);
        f->add("log open s", logOpen, 3);
        f->add("MB/s", double(row.logBytes) / 1048576.0 / logOpen);
    }
    if (row.measures & Soak) {
        uint64_t sent = 0, oversize = 0, accepted = 0, retries = 0;
        std::string serial;
        for (int c = 0; c < ChannelCount; ++c) {
            const soak::Expected &e = soakSenders[size_t(c)]->expected();
            const HashSink &got = devices[size_t(c)]->bytes;
            sent += e.sent;
            oversize += e.oversize;
            accepted += e.accepted;
            retries += soakSenders[size_t(c)]->retries();
            const bool same = got.bytes() == e.serialBytes && got.hash() == e.serialHash.value();
            serial += same ? "ok " : "DIFF ";
            if (!same)
                f->note("channel " + std::to_string(c) + ": " + std::to_string(got.bytes()) + " bytes on the device, "
                        + std::to_string(e.serialBytes) + " expected; "
                        + std::to_string(e.serialCrs - std::min(e.serialCrs, got.crs()))
                        + " CR bytes short (texts dropped by the kernel or refused whole at a full transmit buffer)");
        }
        const soak::Expected &e = soakSenders[size_t(DatalogChannel)]->expected();
        const std::string content = readWholeFile(log);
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
        for (const auto &[sentSoFar, rss] : soakRss) {
            if (sentSoFar * 10 >= count) {
                low = low < 0 ? rss : std::min(low, rss);
                high = std::max(high, rss);
            }
        }
        f->add("oversize", oversize);
        f->add("accepted", accepted);
        f->add("retries", retries);
        f->add("serial ch0-4", serial);
        f->add("log", logVerdict);
        f->add("RSS low MB", double(low) / 1024, 1);
        f->add("high", double(high) / 1024, 1);
        sends.push_back({true, {}, sent, double(sent) / wall, Missing});
    }
    if (row.feed != Feed::None) {
        // Per stream: every datagram went to each device (Together), or the
        // devices share one stream (Spread, Mixed).
        const uint64_t streams = row.feed == Feed::Together ? all.size() : 1;
        const SendReport &total = row.feed == Feed::Mixed ? sends.back() : send;
        f->add(streams > 1 ? "sent each" : "sent", total.sent / streams);
        f->add("sent/s", total.rate / double(streams));
        f->add((records ? "received " : "bytes on ") + names, joined(received));
        f->add("drops", joined(drops));
        if (row.rate > 0 && row.feed != Feed::Mixed)
            f->add("send late p99 µs", send.lateP99);
        if (!(row.measures & (Cpu | Count)))
            f->add("velbrin % of a core", programCpu / wall * 100);
    }
    if (row.measures & Burst) {
        std::vector<int64_t> rcvbuf;
        for (const auto &device : devices) {
            const int64_t bytes = udpReceiveBuffer(device->port);
            rcvbuf.push_back(bytes < 0 ? -1 : bytes / 1024);
        }
        f->add("rcvbuf KiB", joined(rcvbuf));
        std::vector<double> clears(clearMs.begin() + 1, clearMs.end());
        if (!clears.empty())
            f->note("yardsticks cleared the burst in " + fixed(clears[0])
                    + (clears.size() > 1 ? "/" + fixed(clears[1]) : "") + " ms");
    }
    for (const auto &device : devices) {
        if (device->channel < 0)
            device->relay.stop(2000);
    }
    const std::string ended = program.stop();
    if (ended != "exit 0")
        f->note("the program ended with " + ended);
    reader.stop();
    return true;
}

} // namespace bench
