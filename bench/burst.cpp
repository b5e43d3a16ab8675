// Scenarios "burst" and "busy-burst": 10 000 datagrams of 30 bytes sent back
// to back, first to the program's channel 2 (relayed to a pseudo-terminal
// as COM3 and appended to datalog.txt), then the same burst to socat and
// then to the C relay. A thread of the benchmark drains the three
// pseudo-terminals as they fill (a device that keeps up). "busy-burst" runs
// the same while two shell loops keep both cores busy.
#include "harness.h"

#include "support/clock.h"
#include "support/proc.h"

namespace bench {

namespace {

// Relay r's numbers start at this plus r * 10 000 000, so relay 2 begins at 420000000. The ranges
// stay apart as long as a burst holds at most 10 000 000 datagrams, and a text that turns up on
// the wrong device then falls outside the range its sink expects.
constexpr uint64_t BurstBase = 400000000;

struct Phase
{
    SendReport send;
    // -1 means unknown, which is kept apart from a true count of 0.
    int64_t drops = -1;
    RecordLog relayed;
    double clearMs = Missing; // from the first send to the last record relayed
};

std::string orderText(const RecordLog &log)
{
    if (log.inOrder())
        return "yes";
    return "NO (" + std::to_string(log.duplicates) + " dup, " + std::to_string(log.outOfOrder) + " late, "
        + std::to_string(log.altered) + " altered)";
}

} // namespace

// Measures the relays one after another within a run, so their bursts do not overlap. Returns
// false only when a run cannot be set up or a process cannot be started; loss, disorder or a bad
// exit becomes a note and the result is still true.
bool runBurst(const Options &options, bool busy)
{
    say("");
    say(std::string("== ") + (busy ? "busy-burst" : "burst") + ": " + std::to_string(options.burst)
        + " datagrams of " + std::to_string(options.size) + " bytes back to back"
        + (busy ? ", while two spinning processes keep both cores busy" : "")
        + "; velbrin channel 2 (COM3 and datalog.txt), then socat, then the C relay");
    // The columns are matched to the cells of table.add() below by position alone, so a column
    // added or moved here must be added or moved there too.
    RunTable table({{"run"}, {"send/s", 0}, {"v drops", 0}, {"v relayed", 0}, {"in order"}, {"v logged", 0},
                    {"in order"}, {"v unaccounted", 0}, {"v clear ms", 0}, {"socat drops", 0}, {"relayed", 0},
                    {"C drops", 0}, {"relayed", 0}, {"rcvbuf v/s/C KiB"}});
    Notes notes;
    for (int run = 1; run <= options.runs; ++run) {
        RelayTrio trio(options, DatalogChannel);
        if (!trio.start()) {
            say("cannot set up run " + std::to_string(run) + ": " + trio.error());
            return false;
        }
        std::vector<int64_t> rcvbuf;
        for (int r = 0; r < RelayTrio::Count; ++r) {
            // A failed reading stays -1 instead of being divided: -1 / 1024 is 0 in integer
            // arithmetic and would look like an empty buffer. A reading of 425984 bytes becomes
            // 416.
            const int64_t bytes = udpReceiveBuffer(trio.relay(r).port);
            rcvbuf.push_back(bytes < 0 ? -1 : bytes / 1024);
        }
        std::array<Child, 2> spinners;
        if (busy) {
            for (Child &spinner : spinners) {
                SpawnOptions spin;
                spin.argv = {"sh", "-c", "while :; do :; done"};
                if (!spinner.start(spin)) {
                    say("cannot start a spinning process: " + spinner.error());
                    return false;
                }
            }
            sleepForMs(200); // let them take the cores
        }
        std::array<Phase, RelayTrio::Count> phases;
        const std::string log = trio.program().dir().file("datalog.txt");
        for (int r = 0; r < RelayTrio::Count; ++r) {
            Relay &relay = trio.relay(r);
            Phase &phase = phases[size_t(r)];
            const uint64_t base = BurstBase + uint64_t(r) * 10000000;
            // The sink must know its range before the sender starts, or the first texts would be
            // judged against the previous range.
            relay.sink.reset(base, options.burst, textSize(options.size), false);
            // The kernel's count runs for as long as the socket is open and may already hold
            // earlier drops, so the burst's share is the difference of two readings.
            const int64_t drops0 = udpDrops(relay.port);
            SenderProcess sender;
            const int64_t start = monotonicNs();
            if (!sender.start(options,
                              {"--port", std::to_string(relay.port), "--count", std::to_string(options.burst),
                               "--size", std::to_string(options.size), "--first", std::to_string(base)},
                              trio.program().dir().file(".sender"))) {
                say("cannot start the sender: " + sender.error());
                return false;
            }
            const int64_t last = settle(sender, {{&relay.sink, options.burst}}, options.settleMs);
            phase.send = sender.finish();
            phase.relayed = relay.sink.snapshot();
            // Read while the relay still runs, because the socket's row leaves /proc/net/udp when
            // the socket is closed.
            const int64_t drops1 = udpDrops(relay.port);
            // If either reading failed the difference would mislead: -1 before and 12 after would
            // give 13 drops. The result is -1 instead.
            phase.drops = drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0;
            phase.clearMs = phase.relayed.distinct ? double(last - start) / 1e6 : Missing;
            if (!phase.send.ok)
                notes.add("run " + std::to_string(run) + ", " + relay.name + ": sender " + phase.send.status);
            if (!phase.relayed.inOrder())
                notes.add("run " + std::to_string(run) + ", " + relay.name + " relayed out of order: "
                          + orderText(phase.relayed));
        }
        // The spinners are stopped before the log is waited for, so that the program has the cores
        // back while it finishes writing.
        for (Child &spinner : spinners)
            spinner.stop(1000);
        // The device may have its last text before the log has its last line; reading at once
        // could count lines still to be written as lost.
        waitUntilStill(log, 300);
        // The log belongs to the program, relay 0, whose range starts at BurstBase itself with no
        // offset added.
        const RecordLog logged = readRecordFile(log, BurstBase, options.burst, textSize(options.size));
        const std::string ended = trio.stop();
        if (ended != "exit 0")
            notes.add("run " + std::to_string(run) + ": the program ended with " + ended);
        if (logged.foreign != 1 + 5) // the header line and the warm-up records
            notes.add("run " + std::to_string(run) + ": datalog.txt holds " + std::to_string(logged.foreign)
                      + " lines that are neither this burst's texts nor the header and the 5 warm-up texts");

        // Texts in one place and not the other: where they lie in the burst.
        const auto onlyIn = [&](const RecordLog &a, const RecordLog &b, const std::string &what) {
            // count takes in every differing position while found keeps the first five. With
            // positions 3, 4, 9, 10, 20, 21 and 22 differing, the note says 7 texts and lists
            // 3,4,9,10,20 followed by ",...".
            std::vector<uint64_t> found;
            uint64_t count = 0;
            for (uint64_t i = 0; i < options.burst; ++i) {
                if (a.has(i) && !b.has(i) && ++count <= 5)
                    found.push_back(i);
            }
            if (count)
                notes.add("run " + std::to_string(run) + ": " + std::to_string(count) + " texts " + what
                          + " (burst positions " + joined(found, ',') + (count > 5 ? ",..." : "") + ")");
        };
        // Both directions are needed: equal totals can hide different texts, such as one missing
        // from the log and another missing from the device.
        onlyIn(logged, phases[0].relayed, "logged but never on the device");
        onlyIn(phases[0].relayed, logged, "on the device but not logged");

        const Phase &v = phases[0];
        // Distinct texts are subtracted, so a duplicate cannot hide a loss. With 10000 sent, 120
        // dropped and 9875 relayed, 5 are unaccounted for. Without a drop count the sum cannot be
        // made, and the cell shows "?".
        const int64_t unaccounted = v.drops < 0 ? -1 : int64_t(v.send.sent) - v.drops - int64_t(v.relayed.distinct);
        table.add({std::to_string(run), v.send.rate, v.drops, v.relayed.distinct, orderText(v.relayed),
                   logged.distinct, orderText(logged), unaccounted < 0 ? Cell("?") : Cell(unaccounted), v.clearMs,
                   phases[1].drops, phases[1].relayed.distinct, phases[2].drops, phases[2].relayed.distinct,
                   joined(rcvbuf)});
    }
    table.print();
    say("drops = the kernel's count at the receiving socket (/proc/net/udp), its queue full; relayed = distinct "
        "texts read from the device, logged = distinct texts in datalog.txt; unaccounted = sent - drops - relayed "
        "(taken off the socket but never written to the device); clear ms = from the first send to the last text on "
        "the device; rcvbuf = the receive buffer the kernel gave each socket (ss -m; twice what was asked).");
    notes.print();
    return true;
}

} // namespace bench
