// What the benchmark's scenarios share: the options, the yardstick relays
// (socat and the C relay) on pseudo-terminals of their own, the sender
// process, and waiting for records to come through.
#pragma once

#include "support/program.h"
#include "support/pty.h"
#include "support/records.h"
#include "support/stats.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct Options
{
    int runs = 1;
    double seconds = 10;        // each steady-rate stream (latency, cpu)
    uint64_t burst = 10000;     // datagrams in a back-to-back burst
    size_t size = 30;           // bytes per datagram
    int settleMs = 1500;        // no progress for this long ends a wait
    double floodSeconds = 20;   // memory: length of the flood
    double afterSeconds = 5;    // memory: wait after it before the last reading
    double screenSeconds = 10;  // screen: length of the run, one shot a second
    double screenRate = 20000;  // screen: datagrams a second over the five channels
    int64_t logBytes = int64_t(1) << 30; // count: size of the data log
    std::string program;        // the built velbrin
    std::string sender;         // velbrin_bench_send
    std::string crelay;         // velbrin_crelay
    int64_t relayRcvbuf = 4194304; // receive queue socat and the C relay ask for; 0: the system's default
    std::string workParent;     // where working directories go; empty: $TMPDIR or /tmp
    bool keep = false;          // keep the working directories (and screenshots)
};

// The record text size on the device or in the log for datagrams of `size`
// bytes: the LF that ends a record (when there is one) is not part of it.
inline size_t textSize(size_t size, bool lf = true)
{
    return lf ? size - 1 : size;
}

// One relay under measurement: the program on one channel, socat, or the
// C relay; each writes to a pseudo-terminal of its own that a PtyReader
// drains into `sink`.
struct Relay
{
    std::string name;
    uint16_t port = 0;
    Pty pty;
    RecordSink sink;
};

// socat or the C relay, started on a free port and writing to relay.pty.
// False (error says why) when it did not start listening.
// rcvbuf: the receive queue they ask for (0: the system's default).
bool startSocat(Relay &relay, Child &child, int64_t rcvbuf, const std::string &logPath, std::string *error);
bool startCrelay(Relay &relay, Child &child, const std::string &executable, int64_t rcvbuf,
                 const std::string &logPath, std::string *error);

// Sends a few records outside any run's numbers to the relay's port and
// waits until they come out: the path works and is warm. False if not
// within timeoutMs.
bool warmUp(Relay &relay, int count = 5, int timeoutMs = 5000);

// The program relaying one channel to a pseudo-terminal, and socat and the
// C relay beside it on ports and pseudo-terminals of their own, all three
// read by one PtyReader. The program runs in a fresh working directory.
class SenderProcess;

class RelayTrio
{
public:
    RelayTrio(const Options &options, int channel);
    ~RelayTrio();

    // Starts all three (the program on `display`, empty for offscreen) and
    // warms each path up. False, with error() saying why, if any fails.
    bool start(const std::string &display = {});
    Program &program() { return m_program; }
    Child &socatProcess() { return m_socat; }
    Child &crelayProcess() { return m_crelay; }
    // 0: the program, 1: socat, 2: the C relay.
    Relay &relay(int which) { return *m_relays[size_t(which)]; }
    static constexpr int Count = 3;
    // Sends `count` paced datagrams numbered from `first` at `rate` to all
    // three, a third of an interval apart, and waits until their devices
    // settle. False, with error() saying why, if the sender did not start.
    bool feedAll(SenderProcess &sender, double rate, uint64_t count, uint64_t first);
    // Ends the three; returns how the program ended.
    std::string stop();
    const std::string &error() const { return m_error; }

private:
    const Options &m_options;
    int m_channel;
    Program m_program;
    std::array<std::unique_ptr<Relay>, 3> m_relays;
    Child m_socat;
    Child m_crelay;
    PtyReader m_reader;
    std::string m_error;
};

// What velbrin_bench_send reported.
struct SendReport
{
    bool ok = false;
    std::string status; // how the process ended, and its error output when it failed
    uint64_t sent = 0;
    uint64_t retries = 0;
    double seconds = Missing;
    double rate = Missing;
    double lateP50 = Missing; // µs after the due time, paced runs only
    double lateP99 = Missing;
    double lateMax = Missing;
};

class SenderProcess
{
public:
    // arguments: everything after the program name.
    bool start(const Options &options, const std::vector<std::string> &arguments, const std::string &outputPath);
    bool finished() { return !m_child.running(); }
    // Waits for it to end and reads its report.
    SendReport finish();
    const std::string &error() const { return m_child.error(); }

private:
    Child m_child;
    std::string m_output;
};

// One wait target: a sink that should end up with `expected` records.
struct Target
{
    RecordSink *sink;
    uint64_t expected;
};

// Waits until every target has its records, or the sender has finished and
// no target gained a record for settleMs. Returns when the last record came
// (monotonic ns; the time of the return when none did).
int64_t settle(SenderProcess &sender, const std::vector<Target> &targets, int settleMs);

// Waits until a file has stopped growing for quietMs.
void waitUntilStill(const std::string &path, int quietMs, int timeoutMs = 10000);

// The records of a data log (or any file of records) read back.
RecordLog readRecordFile(const std::string &path, uint64_t base, uint64_t span, size_t textSize);

// Notes gathered during a scenario and printed after its tables.
struct Notes
{
    std::vector<std::string> lines;
    void add(const std::string &line) { lines.push_back(line); }
    void print() const;
};

// "1234/1234/1234" from several counts.
std::string joined(const std::vector<uint64_t> &values, char separator = '/');
std::string joined(const std::vector<int64_t> &values, char separator = '/');

// Scenarios: each prints its tables and notes; false when it could not run.
bool runLatency(const Options &options);
bool runCpu(const Options &options);
bool runBurst(const Options &options, bool busy);
bool runScreen(const Options &options);
bool runMemory(const Options &options);
bool runCount(const Options &options);

} // namespace bench
