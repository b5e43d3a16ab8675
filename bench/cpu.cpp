// Scenario "cpu": what a steady 5 000 datagrams a second on one channel cost
// in processor time, with the window shown on an X display (Xvfb). The
// program relays channel 1 to a pseudo-terminal; socat and the C relay get
// the same datagrams (a third of an interval apart) and relay them to
// pseudo-terminals of their own. CPU time is utime + stime of each process
// from /proc/PID/stat, from just before the first datagram to the arrival
// of the last; the X server's share (drawing the window) is shown apart.
#include "harness.h"

#include "support/clock.h"
#include "support/proc.h"

#include <algorithm>

namespace bench {

namespace {

// The three relays and the program's share of the X server are all measured from traffic on this
// one channel.
constexpr int CpuChannel = 1;
constexpr double CpuRate = 5000;
// The first sequence number of every run. The sinks are reset to it and the sender starts from it,
// so both uses must stay the same or the sinks would look for numbers that were never sent.
constexpr uint64_t CpuBase = 300000000;

} // namespace

bool runCpu(const Options &options)
{
    say("");
    say("== cpu: processor time per datagram at a steady " + fixed(CpuRate) + "/s on one channel for "
        + fixed(options.seconds, 1) + " s, window shown under Xvfb (µs of CPU per datagram relayed)");
    // Cells are matched to these columns by position, so a column added here needs its value at
    // the same place in table.add() below.
    RunTable table({{"run"}, {"velbrin", 1}, {"socat", 1}, {"C relay", 1}, {"v/socat", 2}, {"v/C", 2},
                    {"Xvfb", 1}, {"velbrin idle %", 2}, {"velbrin % of a core", 1}, {"relayed v/s/C"},
                    {"drops v/s/C"}, {"RSS MB"}, {"HWM MB"}, {"send late p99", 0}});
    Notes notes;
    for (int run = 1; run <= options.runs; ++run) {
        // Declared before the server that logs into it and before the relays that need the server,
        // so an early return destroys them in the reverse order: relays, server, folder.
        TempDir xlog("velbrin-xvfb", options.workParent);
        Xvfb xvfb;
        if (!xvfb.start(xlog.file("xvfb.log"))) {
            say("cannot start Xvfb: " + xvfb.error());
            return false;
        }
        RelayTrio trio(options, CpuChannel);
        if (!trio.start(xvfb.display())) {
            say("cannot set up run " + std::to_string(run) + ": " + trio.error());
            return false;
        }
        // The window is up; what it costs doing nothing, over one second.
        sleepForMs(500);
        // Idle cost is CPU seconds over the wall time really slept, not over a nominal second:
        // 0.02 s used in 1.00 s gives 2 %.
        const double idle0 = trio.program().cpuSeconds();
        const int64_t idleStart = monotonicNs();
        sleepForMs(1000);
        const double idlePercent =
            (trio.program().cpuSeconds() - idle0) / (double(monotonicNs() - idleStart) / 1e9) * 100;

        // Truncated to whole datagrams: 5000/s for 2.5 s gives 12500. Each relay is expected to
        // pass on this many.
        const uint64_t count = uint64_t(CpuRate * options.seconds);
        std::array<int64_t, RelayTrio::Count> drops{};
        for (int r = 0; r < RelayTrio::Count; ++r) {
            trio.relay(r).sink.reset(CpuBase, count, textSize(options.size), false);
            // The kernel's drop counter is cumulative, so its value before the traffic is kept and
            // subtracted afterwards.
            drops[size_t(r)] = udpDrops(trio.relay(r).port);
        }
        // Indexes 0 to 2 must follow the order of trio.relay(), because cpu[r] is later divided by
        // what relay r passed on. The X server comes last, at index 3, and has no relay.
        const std::array<pid_t, 4> pids{trio.program().pid(), trio.socatProcess().pid(), trio.crelayProcess().pid(),
                                        xvfb.pid()};
        std::array<double, 4> cpu0{};
        for (size_t i = 0; i < pids.size(); ++i)
            cpu0[i] = processCpuSeconds(pids[i]);
        const int64_t start = monotonicNs();

        SenderProcess sender;
        if (!trio.feedAll(sender, CpuRate, count, CpuBase)) {
            say(trio.error());
            return false;
        }
        // Read before the sender is waited for and before anything is stopped: the processes must
        // still exist in /proc, and later work would be charged to the datagrams.
        std::array<double, 4> cpu{};
        for (size_t i = 0; i < pids.size(); ++i)
            cpu[i] = processCpuSeconds(pids[i]) - cpu0[i];
        const double wall = double(monotonicNs() - start) / 1e9;
        const Memory memory = trio.program().memory();
        const SendReport send = sender.finish();

        std::vector<uint64_t> relayed;
        std::vector<int64_t> dropped;
        std::array<double, 4> perDatagram{};
        for (int r = 0; r < RelayTrio::Count; ++r) {
            const RecordLog log = trio.relay(r).sink.snapshot();
            relayed.push_back(log.distinct);
            const int64_t d = udpDrops(trio.relay(r).port);
            // An unknown counter at either end makes the difference unknown, kept as -1. Otherwise
            // 12 before and 15 after gives 3.
            dropped.push_back(d < 0 || drops[size_t(r)] < 0 ? -1 : d - drops[size_t(r)]);
            // Divided by distinct records, so duplicates do not make a relay look cheaper: 0.25 s
            // for 50000 records is 5 µs each. With nothing relayed the figure is Missing, not a
            // division by zero.
            perDatagram[size_t(r)] = log.distinct ? cpu[size_t(r)] * 1e6 / double(log.distinct) : Missing;
            if (!log.inOrder())
                notes.add("run " + std::to_string(run) + ", " + trio.relay(r).name + ": " +
                          std::to_string(log.duplicates) + " duplicates, " + std::to_string(log.outOfOrder) +
                          " out of order, " + std::to_string(log.altered) + " altered");
        }
        for (int r = 0; r < RelayTrio::Count; ++r) {
            // Unknown drops (-1) count as 0 here, since subtracting -1 would invent one more lost
            // text. With 50000 sent, 49990 relayed and 8 dropped, 2 remain.
            const int64_t lost = int64_t(count) - int64_t(relayed[size_t(r)]) - std::max<int64_t>(0, dropped[size_t(r)]);
            if (lost > 0)
                notes.add("run " + std::to_string(run) + ", " + trio.relay(r).name + ": " + std::to_string(lost)
                          + " texts never reached the device that the kernel did not drop either");
        }
        // The server draws for the program alone, so its time is divided by the program's records
        // and not by those of the yardsticks.
        perDatagram[3] = relayed[0] ? cpu[3] * 1e6 / double(relayed[0]) : Missing;
        // The relays stop before the X server, so the program can close its window and exit while
        // its display is still there.
        const std::string ended = trio.stop();
        xvfb.stop();
        if (ended != "exit 0")
            notes.add("run " + std::to_string(run) + ": the program ended with " + ended);
        if (!send.ok)
            notes.add("run " + std::to_string(run) + ": sender " + send.status);
        // The share of a core sums all threads of the program, so it can pass 100.
        table.add({std::to_string(run), perDatagram[0], perDatagram[1], perDatagram[2],
                   perDatagram[0] / perDatagram[1], perDatagram[0] / perDatagram[2], perDatagram[3], idlePercent,
                   cpu[0] / wall * 100, joined(relayed) + " of " + std::to_string(count), joined(dropped),
                   megabytes(memory.rssKb), megabytes(memory.hwmKb), send.lateP99});
    }
    table.print();
    say("CPU = utime + stime of the whole process (all threads) over the run, divided by the datagrams it relayed; "
        "clock-tick resolution (10 ms over the run). Xvfb = the X server's time for the program's window, per "
        "datagram the program relayed. idle % = the program's CPU while nothing arrives, before the run. "
        "RSS/HWM = the program's VmRSS/VmHWM at the end.");
    notes.print();
    return true;
}

} // namespace bench
