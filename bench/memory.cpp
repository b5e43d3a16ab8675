// Scenario "memory": the program's resident memory after its start-up,
// during a flood (as fast as one sender process can send, spread over the
// five channels, every channel relayed to a pseudo-terminal that is drained
// as it fills), and a few seconds after the flood has ended.
#include "harness.h"

#include "support/clock.h"
#include "support/proc.h"

#include <algorithm>

namespace bench {

namespace {

// Number of the flood's first record, passed to the sender as --first. Every run starts again from
// it.
constexpr uint64_t FloodBase = 600000000;
// In kB, so 10240. Growth of exactly that much still passes, and so does a negative growth.
constexpr int64_t ComeBackKb = 10 * 1024; // what "back to about where it was" allows

} // namespace

bool runMemory(const Options &options)
{
    say("");
    say("== memory: the program's RSS after start-up, during a " + fixed(options.floodSeconds, 0)
        + " s flood on all five channels (sent as fast as one process can), and " + fixed(options.afterSeconds, 0)
        + " s after it (MB)");
    RunTable table({{"run"}, {"start-up", 1}, {"peak sampled", 1}, {"VmHWM", 1}, {"after", 1}, {"after - start-up", 1},
                    {"within 10 MB"}, {"sent", 0}, {"sent/s", 0}, {"kernel drops", 0}, {"relayed MB", 1},
                    {"% of a core", 0}});
    Notes notes;
    for (int run = 1; run <= options.runs; ++run) {
        // Declared so that the program ends first, then the reader.
        std::array<Pty, ChannelCount> ptys;
        // The reader holds pointers to these sinks and the masters' descriptors, so both arrays
        // must stay declared above it and outlive it, on the early returns too.
        std::array<HashSink, ChannelCount> drained;
        PtyReader reader;
        Program program(options.program, options.workParent);
        if (options.keep)
            program.keep();
        for (int c = 0; c < ChannelCount; ++c) {
            if (!ptys[size_t(c)].valid() || !program.assign(c, ptys[size_t(c)].slavePath())) {
                say("cannot set up the serial devices: " + program.error());
                return false;
            }
            reader.add(ptys[size_t(c)].masterFd(), &drained[size_t(c)]);
        }
        // The reader goes first so that the devices are already being drained when the program
        // writes its first byte. If it fails, the program is not started at all.
        if (!reader.start() || !program.start()) {
            say("cannot start the program: " + program.error());
            return false;
        }
        sleepForMs(1000);
        const Memory atStart = program.memory();
        // The drop counters are running totals, so this sum is taken off the later one: 120 before
        // and 150 after gives 30. A negative reading counts as 0 and cannot lower the sum.
        int64_t drops0 = 0;
        for (const uint16_t port : ChannelPorts)
            drops0 += std::max<int64_t>(0, udpDrops(port));
        const double cpu0 = program.cpuSeconds();
        const int64_t start = monotonicNs();

        SenderProcess sender;
        std::vector<std::string> arguments{"--spread", "--seconds", fixed(options.floodSeconds, 3), "--size",
                                           std::to_string(options.size), "--first", std::to_string(FloodBase)};
        for (const uint16_t port : ChannelPorts)
            arguments.insert(arguments.end(), {"--port", std::to_string(port)});
        if (!sender.start(options, arguments, program.dir().file(".sender"))) {
            say("cannot start the sender: " + sender.error());
            return false;
        }
        int64_t peak = atStart.rssKb;
        // This loop is both the wait for the sender and the sampling. A peak shorter than 100 ms
        // can slip between two samples, which is why VmHWM is shown beside it.
        while (!sender.finished()) {
            peak = std::max(peak, program.memory().rssKb);
            sleepForMs(100);
        }
        const SendReport send = sender.finish();
        // CPU and wall time are both closed here, before the quiet period, so that idle seconds do
        // not dilute the percentage. 4.5 CPU seconds over 5 s of wall time gives 90.
        const double cpu = program.cpuSeconds() - cpu0;
        const double wall = double(monotonicNs() - start) / 1e9;
        int64_t drops = 0;
        for (const uint16_t port : ChannelPorts)
            drops += std::max<int64_t>(0, udpDrops(port));
        drops -= drops0;
        // Sampling goes on after the flood, since the program may still be working through what it
        // has queued.
        const int64_t afterEnd = monotonicNs() + int64_t(options.afterSeconds * 1e9);
        while (monotonicNs() < afterEnd) {
            peak = std::max(peak, program.memory().rssKb);
            sleepForMs(100);
        }
        const Memory after = program.memory();
        uint64_t relayed = 0;
        for (const HashSink &sink : drained)
            relayed += sink.bytes();
        // The program stops before the reader, so its devices are still drained while it shuts
        // down.
        const std::string ended = program.stop();
        reader.stop();
        if (ended != "exit 0")
            notes.add("run " + std::to_string(run) + ": the program ended with " + ended);
        if (!send.ok)
            notes.add("run " + std::to_string(run) + ": sender " + send.status);

        // From 40960 kB at start-up to 50000 kB afterwards is 9040 kB, shown as 8.8 MB and "yes".
        const int64_t growth = after.rssKb - atStart.rssKb;
        table.add({std::to_string(run), double(atStart.rssKb) / 1024, double(peak) / 1024, double(after.hwmKb) / 1024,
                   double(after.rssKb) / 1024, double(growth) / 1024, growth <= ComeBackKb ? "yes" : "NO", send.sent,
                   send.rate, drops, double(relayed) / 1048576.0, cpu / wall * 100});
    }
    table.print();
    say("start-up = VmRSS 1 s after the start-up ended; peak sampled = the highest VmRSS seen every 100 ms from "
        "then to the last reading; VmHWM = the kernel's high-water mark; after = VmRSS "
        + fixed(options.afterSeconds, 0) + " s after the flood; within 10 MB = after - start-up <= 10 MB. "
        "Every channel relays to a pseudo-terminal drained as it fills; channel 2 also logs.");
    notes.print();
    return true;
}

} // namespace bench
