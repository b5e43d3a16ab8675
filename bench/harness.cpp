// The relays, the sender process and the waits that the scenarios share.
#include "harness.h"

#include "support/clock.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/udp.h"

#include <cstdlib>
#include <sstream>

namespace bench {

namespace {

// Sequence numbers of warm-up records: far above any run's.
constexpr uint64_t WarmUpBase = 9000000000ULL;
uint64_t g_nextWarmUp = WarmUpBase;

bool waitListening(Child &child, uint16_t port, const std::string &logPath, std::string *error)
{
    const int64_t deadline = monotonicNs() + 5000000000LL;
    while (monotonicNs() < deadline) {
        if (!child.running()) {
            *error = "ended at once (" + child.status() + "): " + readWholeFile(logPath);
            return false;
        }
        if (udpPortsBound({port}))
            return true;
        sleepForMs(10);
    }
    *error = "not listening on port " + std::to_string(port) + " after 5 s";
    return false;
}

// A free UDP port that is none of the program's.
uint16_t relayPort()
{
    for (;;) {
        const uint16_t port = freeUdpPort();
        bool taken = false;
        for (const uint16_t fixed : ChannelPorts)
            taken = taken || port == fixed;
        if (!taken)
            return port;
    }
}

// Starts a yardstick relay and waits until it listens on its port.
bool startRelay(Relay &relay, Child &child, const SpawnOptions &options, std::string *error)
{
    if (!child.start(options)) {
        *error = relay.name + ": " + child.error();
        return false;
    }
    if (!waitListening(child, relay.port, options.outputPath, error)) {
        *error = relay.name + " " + *error;
        return false;
    }
    return true;
}

} // namespace

bool startSocat(Relay &relay, Child &child, int64_t rcvbuf, const std::string &logPath, std::string *error)
{
    relay.name = "socat";
    relay.port = relayPort();
    SpawnOptions options;
    // UDP-RECV reads one datagram per read and socat writes what it read at
    // once; OPEN gives it the device as it is.
    options.argv = {"socat", "-u",
                    "UDP4-RECV:" + std::to_string(relay.port) + (rcvbuf > 0 ? ",rcvbuf=" + std::to_string(rcvbuf) : ""),
                    "OPEN:" + relay.pty.slavePath() + ",raw,echo=0"};
    options.outputPath = logPath;
    return startRelay(relay, child, options, error);
}

bool startCrelay(Relay &relay, Child &child, const std::string &executable, int64_t rcvbuf,
                 const std::string &logPath, std::string *error)
{
    relay.name = "C relay";
    relay.port = relayPort();
    SpawnOptions options;
    options.argv = {executable, std::to_string(relay.port), relay.pty.slavePath(), std::to_string(rcvbuf)};
    options.outputPath = logPath;
    return startRelay(relay, child, options, error);
}

bool warmUp(Relay &relay, int count, int timeoutMs)
{
    const uint64_t base = g_nextWarmUp;
    g_nextWarmUp += uint64_t(count);
    relay.sink.reset(base, uint64_t(count), MinRecordSize - 1, false);
    UdpSender socket;
    char record[MinRecordSize];
    for (int i = 0; i < count; ++i) {
        formatRecord(record, sizeof record, base + uint64_t(i), monotonicNs(), true);
        socket.send(relay.port, record, sizeof record);
        sleepForMs(2);
    }
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    while (relay.sink.distinct() < uint64_t(count) && monotonicNs() < deadline)
        sleepForMs(5);
    return relay.sink.distinct() == uint64_t(count);
}

RelayTrio::RelayTrio(const Options &options, int channel)
    : m_options(options), m_channel(channel), m_program(options.program, options.workParent)
{
    for (auto &relay : m_relays)
        relay = std::make_unique<Relay>();
    m_relays[0]->name = "velbrin";
    m_relays[0]->port = ChannelPorts[size_t(channel)];
    if (options.keep)
        m_program.keep();
}

RelayTrio::~RelayTrio()
{
    stop();
}

bool RelayTrio::start(const std::string &display)
{
    for (const auto &relay : m_relays) {
        if (!relay->pty.valid()) {
            m_error = "no pseudo-terminal";
            return false;
        }
    }
    if (!m_program.valid()) {
        m_error = "no working directory";
        return false;
    }
    if (!m_program.assign(m_channel, m_relays[0]->pty.slavePath()) || !m_program.start(display)) {
        m_error = m_program.error();
        return false;
    }
    if (!startSocat(*m_relays[1], m_socat, m_options.relayRcvbuf, m_program.dir().file(".socat"), &m_error)
        || !startCrelay(*m_relays[2], m_crelay, m_options.crelay, m_options.relayRcvbuf,
                        m_program.dir().file(".crelay"), &m_error))
        return false;
    for (const auto &relay : m_relays)
        m_reader.add(relay->pty.masterFd(), &relay->sink);
    if (!m_reader.start()) {
        m_error = "cannot start the reader thread";
        return false;
    }
    for (const auto &relay : m_relays) {
        if (!warmUp(*relay)) {
            m_error = relay->name + " relayed nothing within 5 s";
            if (relay.get() == m_relays[0].get())
                m_error += " (program output: " + m_program.outputTail() + ")";
            return false;
        }
    }
    return true;
}

bool RelayTrio::feedAll(SenderProcess &sender, double rate, uint64_t count, uint64_t first)
{
    std::vector<std::string> arguments{"--rate", fixed(rate), "--count", std::to_string(count), "--size",
                                       std::to_string(m_options.size), "--first", std::to_string(first)};
    for (int r = 0; r < Count; ++r)
        arguments.insert(arguments.end(), {"--port", std::to_string(relay(r).port)});
    if (!sender.start(m_options, arguments, m_program.dir().file(".sender"))) {
        m_error = "cannot start the sender: " + sender.error();
        return false;
    }
    std::vector<Target> targets;
    for (int r = 0; r < Count; ++r)
        targets.push_back({&relay(r).sink, count});
    settle(sender, targets, m_options.settleMs);
    return true;
}

std::string RelayTrio::stop()
{
    m_socat.stop(2000);
    m_crelay.stop(2000);
    const std::string status = m_program.stop();
    m_reader.stop();
    return status;
}

bool SenderProcess::start(const Options &options, const std::vector<std::string> &arguments,
                          const std::string &outputPath)
{
    m_output = outputPath;
    if (!writeFile(outputPath, ""))
        return false;
    SpawnOptions spawn;
    spawn.argv = {options.sender};
    spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
    spawn.outputPath = outputPath;
    return m_child.start(spawn);
}

SendReport SenderProcess::finish()
{
    SendReport report;
    m_child.wait(24 * 3600 * 1000);
    report.status = m_child.status();
    const std::string text = readWholeFile(m_output);
    std::istringstream words(text.substr(0, text.find('\n')));
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        const double number = value == "-" ? Missing : std::strtod(value.c_str(), nullptr);
        if (key == "sent")
            report.sent = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "retries")
            report.retries = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "seconds")
            report.seconds = number;
        else if (key == "rate")
            report.rate = number;
        else if (key == "late_p50_us")
            report.lateP50 = number;
        else if (key == "late_p99_us")
            report.lateP99 = number;
        else if (key == "late_max_us")
            report.lateMax = number;
    }
    report.ok = m_child.exitedCleanly();
    if (!report.ok)
        report.status += ": " + text;
    return report;
}

int64_t settle(SenderProcess &sender, const std::vector<Target> &targets, int settleMs)
{
    uint64_t lastTotal = ~uint64_t(0);
    int64_t lastChange = monotonicNs();
    for (;;) {
        uint64_t total = 0;
        bool complete = true;
        for (const Target &target : targets) {
            const uint64_t got = target.sink->distinct();
            total += got;
            complete = complete && got >= target.expected;
        }
        const int64_t now = monotonicNs();
        const bool sending = !sender.finished();
        if (total != lastTotal) {
            lastTotal = total;
            lastChange = now;
        }
        if (complete && !sending)
            return lastChange;
        if (!sending && now - lastChange >= int64_t(settleMs) * 1000000)
            return lastChange;
        sleepForMs(complete ? 1 : 5);
    }
}

void waitUntilStill(const std::string &path, int quietMs, int timeoutMs)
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

void Notes::print() const
{
    for (const std::string &line : lines)
        say("note: " + line);
}

std::string joined(const std::vector<uint64_t> &values, char separator)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? std::string(1, separator) : std::string()) + std::to_string(values[i]);
    return text;
}

std::string joined(const std::vector<int64_t> &values, char separator)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? std::string(1, separator) : std::string()) + (values[i] < 0 ? "?" : std::to_string(values[i]));
    return text;
}

} // namespace bench
