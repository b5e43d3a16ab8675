// Scenario "latency": a datagram in, its text readable on the serial device.
// One sender process paces numbered datagrams at 100/s and then 1 000/s; every
// datagram goes to the program's channel 1 (relayed to a pseudo-terminal as
// COM2) and to socat and the C relay (each to a pseudo-terminal of its own),
// the three streams a third of an interval apart so that the relays do not
// wake at the same moment. A thread of the benchmark reads the three
// pseudo-terminals and takes each record's latency from the send time it
// carries.
#include "harness.h"

#include "support/clock.h"
#include "support/proc.h"

namespace bench {

namespace {

constexpr int LatencyChannel = 1;

struct Stage
{
    double rate;
    uint64_t base; // sequence numbers of the stage start here
};

struct StageResult
{
    std::array<RecordLog, RelayTrio::Count> logs;
    std::array<int64_t, RelayTrio::Count> drops{};
    SendReport send;
};

} // namespace

bool runLatency(const Options &options)
{
    say("");
    say("== latency: datagram sent -> text readable on the device (pseudo-terminal), microseconds");
    say("   velbrin channel 1 (COM2), socat and the C relay get the same datagrams, a third of an interval apart; "
        + std::to_string(options.size) + "-byte datagrams for " + fixed(options.seconds, 1) + " s per rate");
    const std::vector<Stage> stages{{100, 100000000}, {1000, 200000000}};
    std::vector<RunTable> tables;
    for (const Stage &stage : stages) {
        tables.emplace_back(std::vector<Column>{{"run " + fixed(stage.rate) + "/s"},
                                                {"velbrin p50", 0}, {"p99", 0},
                                                {"socat p50", 0}, {"p99", 0},
                                                {"C relay p50", 0}, {"p99", 0},
                                                {"v/socat p50", 2}, {"p99", 2},
                                                {"v/C p50", 2}, {"p99", 2},
                                                {"received v/s/C"}, {"drops v/s/C"},
                                                {"send late p99", 0}});
    }
    Notes notes;
    for (int run = 1; run <= options.runs; ++run) {
        RelayTrio trio(options, LatencyChannel);
        if (!trio.start()) {
            say("cannot set up run " + std::to_string(run) + ": " + trio.error());
            return false;
        }
        std::vector<StageResult> results;
        for (const Stage &stage : stages) {
            const uint64_t count = uint64_t(stage.rate * options.seconds);
            StageResult result;
            for (int r = 0; r < RelayTrio::Count; ++r) {
                trio.relay(r).sink.reset(stage.base, count, textSize(options.size), true);
                result.drops[size_t(r)] = udpDrops(trio.relay(r).port);
            }
            SenderProcess sender;
            if (!trio.feedAll(sender, stage.rate, count, stage.base)) {
                say(trio.error());
                return false;
            }
            result.send = sender.finish();
            for (int r = 0; r < RelayTrio::Count; ++r) {
                result.logs[size_t(r)] = trio.relay(r).sink.snapshot();
                const int64_t drops = udpDrops(trio.relay(r).port);
                result.drops[size_t(r)] = drops < 0 || result.drops[size_t(r)] < 0 ? -1 : drops - result.drops[size_t(r)];
            }
            if (!result.send.ok)
                notes.add("run " + std::to_string(run) + ", " + fixed(stage.rate) + "/s: sender " + result.send.status);
            results.push_back(std::move(result));
        }
        const std::string ended = trio.stop();
        if (ended != "exit 0")
            notes.add("run " + std::to_string(run) + ": the program ended with " + ended);

        for (size_t s = 0; s < stages.size(); ++s) {
            const StageResult &result = results[s];
            std::array<double, RelayTrio::Count> p50{}, p99{};
            std::vector<uint64_t> received;
            std::vector<int64_t> drops;
            for (int r = 0; r < RelayTrio::Count; ++r) {
                const RecordLog &log = result.logs[size_t(r)];
                p50[size_t(r)] = percentileNs(log.latencyNs, 50);
                p99[size_t(r)] = percentileNs(log.latencyNs, 99);
                received.push_back(log.distinct);
                drops.push_back(result.drops[size_t(r)]);
                if (!log.inOrder() || log.foreign)
                    notes.add("run " + std::to_string(run) + ", " + fixed(stages[s].rate) + "/s, "
                              + trio.relay(r).name + ": " + std::to_string(log.duplicates) + " duplicates, "
                              + std::to_string(log.outOfOrder) + " out of order, " + std::to_string(log.altered)
                              + " altered, " + std::to_string(log.foreign) + " other texts");
            }
            tables[s].add({std::to_string(run), p50[0], p99[0], p50[1], p99[1], p50[2], p99[2],
                           p50[0] / p50[1], p99[0] / p99[1], p50[0] / p50[2], p99[0] / p99[2],
                           joined(received) + " of " + std::to_string(result.logs[0].span), joined(drops),
                           result.send.lateP99});
        }
    }
    for (const RunTable &table : tables) {
        say("");
        table.print();
    }
    say("latency = from just before the sender's sendto() to the return of the read() that brought the text's end; "
        "v/socat, v/C = velbrin's figure over the other's (below 1: velbrin faster); drops = the kernel's count at "
        "the receiving socket; send late p99 = how late the sender's paced sends went (µs).");
    notes.print();
    return true;
}

} // namespace bench
