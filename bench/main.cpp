// velbrin_bench: measures the built program from outside, as its users run
// it: a separate process on its fixed UDP ports, fed by a paced sender
// process, its serial devices pseudo-terminals read by this process, with
// socat and a minimal C relay given the same datagrams as yardsticks. It
// measures and prints; it judges nothing, and the test pass never runs it.
//
// It binds the program's fixed ports, so it runs only in a private network
// namespace: start it through bench/run.sh.
#include "harness.h"

#include "support/proc.h"

#include <getopt.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#ifndef VELBRIN_EXECUTABLE
#define VELBRIN_EXECUTABLE "velbrin"
#endif
#ifndef VELBRIN_BENCH_SEND
#define VELBRIN_BENCH_SEND "velbrin_bench_send"
#endif
#ifndef VELBRIN_CRELAY
#define VELBRIN_CRELAY "velbrin_crelay"
#endif

using namespace bench;

namespace {

const char Usage[] =
    "usage: velbrin_bench [SCENARIO...] [options]   (through bench/run.sh)\n"
    "scenarios (default all):\n"
    "  latency     (a) datagram -> device p50/p99 at 100/s and 1000/s, velbrin vs socat vs C relay\n"
    "  cpu         (b) CPU per datagram at 5000/s on one channel, window under Xvfb, vs socat and C relay\n"
    "  burst       (c) 10 000 x 30 bytes back to back to channel 2: drops, logged, relayed; socat, C relay\n"
    "  busy-burst  (d) the same while two spinning processes keep both cores busy\n"
    "  screen      (e) 20 000/s over five channels for 10 s under Xvfb, a screenshot a second\n"
    "  memory      (f) RSS after start-up, during a 20 s flood on all channels, and after it\n"
    "  count           start-up time with a large data log\n"
    "  all             a to f and count\n"
    "options:\n"
    "  --runs N            repeat each scenario N times; per-run figures, then median and range (1)\n"
    "  --seconds S         length of each steady stream in latency and cpu (10)\n"
    "  --burst N           datagrams in a burst (10000)\n"
    "  --size B            bytes per datagram, at least 28 (30)\n"
    "  --settle-ms MS      a wait for output ends after this long without progress (1500)\n"
    "  --flood-seconds S   memory: length of the flood (20)\n"
    "  --after-seconds S   memory: wait after the flood before the last reading (5)\n"
    "  --screen-seconds S  screen: length, one shot a second (10)\n"
    "  --screen-rate R     screen: datagrams a second over the five channels (20000)\n"
    "  --log-size BYTES    count: data log size, K/M/G allowed (1G)\n"
    "  --relay-rcvbuf B    receive queue socat and the C relay ask for, K/M allowed; 0: the\n"
    "                      system's default (4M, what the program is designed to ask for)\n"
    "  --program PATH      the program to measure (the one built with this benchmark)\n"
    "  --work-dir DIR      where the runs' working directories go ($TMPDIR or /tmp)\n"
    "  --keep              keep the working directories, screenshots included\n";

int64_t parseSize(std::string text)
{
    int64_t unit = 1;
    if (!text.empty()) {
        const char last = char(std::toupper(static_cast<unsigned char>(text.back())));
        unit = last == 'K' ? 1 << 10 : last == 'M' ? 1 << 20 : last == 'G' ? 1 << 30 : 1;
        if (unit > 1)
            text.pop_back();
    }
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && value > 0 ? int64_t(value * double(unit)) : -1;
}

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    options.program = VELBRIN_EXECUTABLE;
    options.sender = VELBRIN_BENCH_SEND;
    options.crelay = VELBRIN_CRELAY;
    enum { Runs = 1000, Seconds, Burst, Size, Settle, Flood, After, ScreenSeconds, ScreenRate, LogSize, RelayRcvbuf, ProgramPath,
           WorkDir, Keep, Help };
    const option longOptions[] = {
        {"runs", required_argument, nullptr, Runs},
        {"seconds", required_argument, nullptr, Seconds},
        {"burst", required_argument, nullptr, Burst},
        {"size", required_argument, nullptr, Size},
        {"settle-ms", required_argument, nullptr, Settle},
        {"flood-seconds", required_argument, nullptr, Flood},
        {"after-seconds", required_argument, nullptr, After},
        {"screen-seconds", required_argument, nullptr, ScreenSeconds},
        {"screen-rate", required_argument, nullptr, ScreenRate},
        {"log-size", required_argument, nullptr, LogSize},
        {"relay-rcvbuf", required_argument, nullptr, RelayRcvbuf},
        {"program", required_argument, nullptr, ProgramPath},
        {"work-dir", required_argument, nullptr, WorkDir},
        {"keep", no_argument, nullptr, Keep},
        {"help", no_argument, nullptr, Help},
        {nullptr, 0, nullptr, 0},
    };
    bool ok = true;
    for (int o; (o = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (o) {
        case Runs: options.runs = std::atoi(value.c_str()); ok = ok && options.runs > 0; break;
        case Seconds: options.seconds = std::atof(value.c_str()); ok = ok && options.seconds > 0; break;
        case Burst: options.burst = std::strtoull(value.c_str(), nullptr, 10); ok = ok && options.burst > 0; break;
        case Size: options.size = std::strtoul(value.c_str(), nullptr, 10); ok = ok && options.size >= MinRecordSize && options.size <= 1024; break;
        case Settle: options.settleMs = std::atoi(value.c_str()); ok = ok && options.settleMs > 0; break;
        case Flood: options.floodSeconds = std::atof(value.c_str()); ok = ok && options.floodSeconds > 0; break;
        case After: options.afterSeconds = std::atof(value.c_str()); ok = ok && options.afterSeconds >= 0; break;
        case ScreenSeconds: options.screenSeconds = std::atof(value.c_str()); ok = ok && options.screenSeconds >= 1; break;
        case ScreenRate: options.screenRate = std::atof(value.c_str()); ok = ok && options.screenRate > 0; break;
        case LogSize: options.logBytes = parseSize(value); ok = ok && options.logBytes > 0; break;
        case RelayRcvbuf: options.relayRcvbuf = value == "0" ? 0 : parseSize(value); ok = ok && options.relayRcvbuf >= 0; break;
        case ProgramPath: options.program = value; break;
        case WorkDir: options.workParent = value; break;
        case Keep: options.keep = true; break;
        case 'h':
        case Help: std::fputs(Usage, stdout); return 0;
        default: ok = false;
        }
    }
    using Scenario = bool (*)(const Options &);
    const std::vector<std::pair<std::string, Scenario>> known{
        {"latency", runLatency},
        {"cpu", runCpu},
        {"burst", [](const Options &o) { return runBurst(o, false); }},
        {"busy-burst", [](const Options &o) { return runBurst(o, true); }},
        {"screen", runScreen},
        {"memory", runMemory},
        {"count", runCount},
    };
    const std::map<std::string, std::string> letters{{"a", "latency"}, {"b", "cpu"}, {"c", "burst"},
                                                     {"d", "busy-burst"}, {"e", "screen"}, {"f", "memory"}};
    std::vector<std::pair<std::string, Scenario>> chosen;
    for (int i = optind; i < argc; ++i) {
        std::string name = argv[i];
        if (letters.count(name))
            name = letters.at(name);
        bool found = false;
        for (const auto &scenario : known) {
            if (name == "all" || name == scenario.first) {
                chosen.push_back(scenario);
                found = true;
            }
        }
        ok = ok && found;
    }
    if (chosen.empty())
        chosen = known;
    if (!ok) {
        std::fputs(Usage, stderr);
        return 2;
    }
    if (!inPrivateNetwork()) {
        std::fputs("velbrin_bench binds the program's fixed UDP ports, so it runs only in a private network "
                   "namespace: start it with bench/run.sh\n",
                   stderr);
        return 2;
    }
    for (const std::string &path : {options.program, options.sender, options.crelay}) {
        if (::access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "cannot run %s\n", path.c_str());
            return 2;
        }
    }

    utsname system{};
    ::uname(&system);
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    say(std::string("velbrin_bench ") + when + "  " + std::to_string(std::thread::hardware_concurrency())
        + " cores  load " + firstLine(readWholeFile("/proc/loadavg")) + "  Linux " + system.release);
    say("program " + options.program + "  runs " + std::to_string(options.runs));

    int failures = 0;
    for (const auto &[name, run] : chosen) {
        if (!run(options)) {
            say(name + ": could not run");
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
