// velbrin_bench: measures the built program from outside, as its users run
// it: a separate process on its fixed UDP ports, fed by a paced sender
// process (this same executable, `velbrin_bench send`), its serial devices
// pseudo-terminals read by this process, with socat and a minimal C relay
// given the same datagrams on devices of the same kind as yardsticks. It
// measures and prints; it judges nothing, and the test pass never runs it.
//
// It binds the program's fixed ports, so it runs only in a private network
// namespace: start it through bench/run.sh.
#include "harness.h"

#include "support/proc.h"
#include "support/records.h"

#include <getopt.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#ifndef VELBRIN_EXECUTABLE
// A bare file name serves only when the build defines no path. main() tests it with access(),
// which doesn't search PATH, so the name then has to exist in the current directory unless
// --program replaces it.
#define VELBRIN_EXECUTABLE "velbrin"
#endif
#ifndef VELBRIN_CRELAY
// Unlike the program's path, this one has no option on the command line, so the build's definition
// is the only way to point elsewhere.
#define VELBRIN_CRELAY "velbrin_crelay"
#endif

using namespace bench;

namespace {

// The bits are or-ed, 1 | 2 = 3. The slow-line rows name Socat alone.
constexpr unsigned Both = Socat | CRelay;
// A serial line carries ten bits a byte (start, eight data bits, stop).
constexpr double Line9600 = 960;
// The slow rows turn this into a rate of 2 * 240 / 30 = 16 datagrams a second: over 30 s that
// offers 14 400 bytes to a line that drains 7 200, so about half has to queue or be refused. For
// the 9600-baud rows the same sum gives 64 a second. The rate is worked out from DatagramSize when
// the table is built, so --size changes the load on the line: 60-byte datagrams at 64 a second are
// four times what it carries, not twice.
constexpr double Line2400 = 240;

// clang-format off
const std::vector<Row> Rows{
    {.name = "latency-100",
     .what = "datagram -> device p50/p99 at 100/s on channel 1, vs socat and the C relay",
     .measure = Measure::Latency, .feed = Feed::Together, .rate = 100, .seconds = 10, .yardsticks = Both},
    {.name = "latency-1000", .what = "the same at 1 000/s",
     .measure = Measure::Latency, .feed = Feed::Together, .rate = 1000, .seconds = 10, .yardsticks = Both},
    {.name = "latency-5000", .what = "the same at 5 000/s",
     .measure = Measure::Latency, .feed = Feed::Together, .rate = 5000, .seconds = 10, .yardsticks = Both},
    {.name = "cpu-5000",
     .what = "CPU per datagram at 5 000/s on channel 1, window under Xvfb, vs socat and the C relay",
     .measure = Measure::Cpu, .feed = Feed::Together, .rate = 5000, .seconds = 10, .yardsticks = Both,
     .display = true},
    {.name = "cpu-5000-headless", .what = "cpu-5000 with the program run --headless, as the service runs",
     .measure = Measure::Cpu, .feed = Feed::Together, .rate = 5000, .seconds = 10, .yardsticks = Both,
     .headless = true},
    {.name = "latency-1000-record", .what = "latency-1000 with --record writing every datagram to a capture file",
     .measure = Measure::Latency, .feed = Feed::Together, .rate = 1000, .seconds = 10, .yardsticks = Both,
     .record = true},
    {.name = "cpu-5000-record", .what = "cpu-5000 with --record writing every datagram to a capture file",
     .measure = Measure::Cpu, .feed = Feed::Together, .rate = 5000, .seconds = 10, .yardsticks = Both,
     .display = true, .record = true},
    {.name = "burst",
     .what = "10 000 back to back to channel 2 (device and data log), then to socat, then to the C relay",
     .measure = Measure::Burst, .feed = Feed::InTurn, .channel = 2, .count = 10000, .yardsticks = Both},
    {.name = "busy-burst", .what = "the same while two spinning processes keep both cores busy",
     .measure = Measure::Burst, .feed = Feed::InTurn, .channel = 2, .count = 10000, .yardsticks = Both,
     .busyCores = 2},
    {.name = "screen", .what = "20 000/s over the five channels under Xvfb, a screenshot a second",
     .measure = Measure::Screen, .feed = Feed::Spread, .channel = -1, .rate = 20000, .seconds = 10,
     .display = true},
    {.name = "memory",
     .what = "RSS after start-up, in a flood on all five channels as fast as one sender goes, and after",
     .measure = Measure::Memory, .feed = Feed::Spread, .channel = -1, .seconds = 20},
    {.name = "startup", .what = "start-up with no data log", .measure = Measure::Count},
    {.name = "count", .what = "start-up counting a 1 GiB data log", .measure = Measure::Count,
     .logBytes = int64_t(1) << 30},
    {.name = "soak",
     .what = "1 000 000 mixed datagrams (0-1025 bytes) on all five channels at 2 500/s; what came out vs what was sent",
     .measure = Measure::Soak, .feed = Feed::Mixed, .channel = -1, .rate = 2500, .count = 1000000, .size = 0},
    {.name = "slow-9600",
     .what = "channel 1 on a 9600-baud line (960 bytes/s), offered twice that for 30 s, vs socat on a like line",
     .measure = Measure::SlowLine, .feed = Feed::Together, .rate = 2 * Line9600 / DatagramSize, .seconds = 30,
     .yardsticks = Socat, .lineBytes = Line9600},
    {.name = "slow-2400",
     .what = "channel 0 on a 2400-baud line (240 bytes/s), offered twice that for 30 s, vs socat on a like line",
     .measure = Measure::SlowLine, .feed = Feed::Together, .channel = 0, .rate = 2 * Line2400 / DatagramSize,
     .seconds = 30, .yardsticks = Socat, .lineBytes = Line2400},
    {.name = "slow-9600-uart",
     .what = "slow-9600 with the device holding 4 KiB, as a serial driver's transmit buffer, not the pseudo-terminal's 20 KiB",
     .measure = Measure::SlowLine, .feed = Feed::Together, .rate = 2 * Line9600 / DatagramSize, .seconds = 30,
     .yardsticks = Socat, .lineBytes = Line9600, .deviceBuffer = 4096},
    {.name = "owner-wait",
     .what = "the longest the window's thread waited on the relay thread: start-up, 1 000/s for 3 s to channel 1 "
             "whose device stopped reading, and the stop, whose drain runs into its 2 s limit",
     .measure = Measure::OwnerWait, .feed = Feed::Together, .rate = 1000, .seconds = 3, .diagnostics = true},
};
// clang-format on

// `headline`: the rows whose figures docs/benchmark.md follows from build to build.
const std::vector<std::string> Headline{"latency-100", "latency-1000", "latency-5000",  "cpu-5000",
                                        "cpu-5000-headless", "slow-9600",   "slow-2400",    "slow-9600-uart"};

// The defaults in parentheses are plain text here, while the values in force are in Options and in
// Rows; a change there has to be repeated here. --help prints this to stdout, a wrong command line
// to stderr.
const char Usage[] =
    "usage: velbrin_bench [ROW...|headline|all] [options]   (through bench/run.sh)\n"
    "       velbrin_bench --list                            the rows and what they measure\n"
    "       velbrin_bench send --port P [--port P...] [--spread] [--count N] [--seconds S] [--rate R]\n"
    "                     [--size B] [--first SEQ] [--no-lf]  the paced sender (the runs start it)\n"
    "options:\n"
    "  --runs N            repeat each row N times; per-run figures, then median and range (1)\n"
    "  --seconds S         length of each row's stream (the row's own)\n"
    "  --rate R            datagrams a second (the row's own)\n"
    "  --count N           datagrams per stream (burst 10000, soak 1000000)\n"
    "  --size B            bytes per datagram, at least 28 (30)\n"
    "  --log-size BYTES    count: data log size, K/M/G allowed (1G)\n"
    "  --settle-ms MS      a wait for output ends after this long without progress (1500)\n"
    "  --after-seconds S   memory: wait after the flood before the last reading (5)\n"
    "  --status-every MS   slow lines: how often velbrin --status is asked (250)\n"
    "  --relay-rcvbuf B    receive queue socat and the C relay ask for, K/M allowed; 0: the\n"
    "                      system's default (4M, what the program is designed to ask for)\n"
    "  --program PATH      the program to measure (the one built with this benchmark)\n"
    "  --work-dir DIR      where the runs' working directories go ($TMPDIR or /tmp)\n"
    "  --keep              keep the working directories, screenshots included\n";

// Reads a byte count with an optional K, M or G in either case, in powers of 1024: "4M" gives
// 4194304 and "1.5K" gives 1536. A negative number or trailing text gives -1, which the callers'
// range checks refuse; an empty text gives 0.
int64_t parseSize(std::string text)
{
    int64_t unit = 1;
    if (!text.empty()) {
        // The cast matters because toupper() is undefined for a negative char, which a byte above
        // 127 can be.
        const char last = char(std::toupper(static_cast<unsigned char>(text.back())));
        unit = last == 'K' ? 1 << 10 : last == 'M' ? 1 << 20 : last == 'G' ? 1 << 30 : 1;
        // Only a recognised suffix is cut off. In "12x" the x stays, strtod() stops at it, and the
        // test at the end returns -1.
        if (unit > 1)
            text.pop_back();
    }
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' && value >= 0 ? int64_t(value * double(unit)) : -1;
}

// The runs start this executable again as the sender, from a process whose working directory may
// differ, so the path comes from the kernel and not from argv[0], which may be relative.
std::string selfPath()
{
    char path[4096];
    // readlink() writes no terminator, so the string is built from the returned length. On failure
    // the result is empty, and main()'s access() check then stops the program before a row runs.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

void printRow(const Row &row)
{
    say(std::string(row.name) + ": " + row.what);
}

// The row's runs, each's figures, then the median and range of each column.
bool runRow(Row row, const Options &options)
{
    // The row came in by value, so the overrides leave the table as it is. Unset is negative,
    // which makes 0 an override of its own: --seconds 0 takes the time limit away and --rate 0
    // sends back to back.
    if (options.seconds >= 0)
        row.seconds = options.seconds;
    if (options.rate >= 0)
        row.rate = options.rate;
    if (options.count >= 0)
        row.count = uint64_t(options.count);
    // A size of 0 marks the soak, whose datagrams have sizes of their own, so --size leaves that
    // row alone.
    if (options.size >= 0 && row.size)
        row.size = size_t(options.size);
    // Only a row that already has a data log takes the new size. With `all --log-size 2G`, `count`
    // gets 2 GiB and `startup` still begins with none.
    if (options.logBytes >= 0 && row.logBytes)
        row.logBytes = options.logBytes;
    say("");
    say("== " + std::string(row.name) + ": " + row.what);
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::vector<std::pair<std::string, std::string>> notes; // a note, and the runs that made it
    for (int r = 1; r <= options.runs; ++r) {
        Figures figures;
        // The run number goes in through add() like every other figure, which keeps columns and
        // cells the same length.
        figures.add("run", std::to_string(r));
        std::string error;
        const bool ok = run(row, options, &figures, &error);
        for (const std::string &note : figures.notes) {
            // A note that several runs make is printed once with their numbers: the same text from
            // runs 1 and 3 ends as "note: run 1,3: ...". The linear search over a vector keeps the
            // notes in the order they first appeared.
            const auto same = std::find_if(notes.begin(), notes.end(), [&](const auto &n) { return n.first == note; });
            if (same == notes.end())
                notes.push_back({note, std::to_string(r)});
            else
                same->second += "," + std::to_string(r);
        }
        // A run that cannot be set up ends the row here, before the table is printed, so the
        // figures of its earlier runs are not shown. main() counts the row as failed and goes on
        // to the next.
        if (!ok) {
            say("run " + std::to_string(r) + " could not be made: " + error);
            return false;
        }
        // The headings of the last run stand for all of them, so a measure has to add the same
        // columns in the same order on every run; otherwise cells would land under the wrong
        // heading.
        columns = figures.columns;
        rows.push_back(figures.cells);
    }
    RunTable table(columns);
    for (auto &cells : rows)
        table.add(cells);
    table.print();
    for (const auto &[note, runs] : notes)
        say("note: run " + runs + ": " + note);
    return true;
}

} // namespace

// The table has static storage, so the reference stays valid for as long as main() runs.
const std::vector<Row> &bench::scenarios()
{
    return Rows;
}

// Plays two roles from one command line: with `send` as the first word that is no option it
// becomes the paced sender, otherwise it checks the surroundings and runs the chosen rows one
// after another. Exit status outside the sender: 0 when every row ran, 1 when a row could not be
// made, 2 when the command line, the network namespace or an executable was not fit to start.
int main(int argc, char **argv)
{
    Options options;
    options.program = VELBRIN_EXECUTABLE;
    options.crelay = VELBRIN_CRELAY;
    options.self = selfPath();
    // Filled by the same loop as options, because the role is known only once all options are
    // read.
    SendPlan plan;
    bool list = false;
    enum {
        // Starts far above the character codes, so that no long option can be mistaken for 'h' or
        // for the '?' that getopt_long() returns on an error.
        Runs = 1000,
        Seconds,
        Rate,
        Count,
        Size,
        LogSize,
        Settle,
        After,
        StatusEvery,
        RelayRcvbuf,
        ProgramPath,
        WorkDir,
        Keep,
        List,
        Port,
        Spread,
        First,
        NoLf,
        Help
    };
    const option longOptions[] = {
        {"runs", required_argument, nullptr, Runs},
        {"seconds", required_argument, nullptr, Seconds},
        {"rate", required_argument, nullptr, Rate},
        {"count", required_argument, nullptr, Count},
        {"datagrams", required_argument, nullptr, Count}, // the soak's old name for it
        {"size", required_argument, nullptr, Size},
        {"log-size", required_argument, nullptr, LogSize},
        {"settle-ms", required_argument, nullptr, Settle},
        {"after-seconds", required_argument, nullptr, After},
        {"status-every", required_argument, nullptr, StatusEvery},
        {"relay-rcvbuf", required_argument, nullptr, RelayRcvbuf},
        {"program", required_argument, nullptr, ProgramPath},
        {"work-dir", required_argument, nullptr, WorkDir},
        {"keep", no_argument, nullptr, Keep},
        {"list", no_argument, nullptr, List},
        {"port", required_argument, nullptr, Port},
        {"spread", no_argument, nullptr, Spread},
        {"first", required_argument, nullptr, First},
        {"no-lf", no_argument, nullptr, NoLf},
        {"help", no_argument, nullptr, Help},
        {nullptr, 0, nullptr, 0},
    };
    // Gathers the verdict over all options instead of stopping at the first bad one; usage is
    // printed once, further down.
    bool ok = true;
    // GNU getopt_long() moves the words that are no options to the end of argv, so rows and
    // options may be mixed in any order, and optind afterwards points at the first such word.
    for (int o; (o = getopt_long(argc, argv, "h", longOptions, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        // atof() gives 0 for text that is no number, which the checks of --runs, --settle-ms and
        // --status-every refuse.
        const double number = std::atof(value.c_str());
        switch (o) {
        case Runs:
            options.runs = int(number);
            ok = ok && options.runs > 0;
            break;
        case Seconds:
            options.seconds = plan.seconds = number;
            ok = ok && number >= 0;
            break;
        case Rate:
            options.rate = plan.rate = number;
            ok = ok && number >= 0;
            break;
        case Count:
            options.count = int64_t(plan.count = std::strtoull(value.c_str(), nullptr, 10));
            break;
        case Size:
            options.size = int64_t(plan.size = std::strtoul(value.c_str(), nullptr, 10));
            // Applies to both roles, so the soak's size of 0 can come only from the table, not
            // from the command line.
            ok = ok && plan.size >= MinRecordSize;
            break;
        case LogSize:
            options.logBytes = parseSize(value);
            // 0 is refused along with parseSize()'s -1, since a row with 0 has no data log at all.
            ok = ok && options.logBytes > 0;
            break;
        case Settle:
            options.settleMs = int(number);
            ok = ok && number > 0;
            break;
        case After:
            options.afterSeconds = number;
            ok = ok && number >= 0;
            break;
        case StatusEvery:
            options.statusEveryMs = int(number);
            ok = ok && number > 0;
            break;
        case RelayRcvbuf:
            options.relayRcvbuf = parseSize(value);
            // Here 0 is a real choice, the system's default queue, so only parseSize()'s -1 is
            // refused.
            ok = ok && options.relayRcvbuf >= 0;
            break;
        case ProgramPath:
            options.program = value;
            break;
        case WorkDir:
            options.workParent = value;
            break;
        case Keep:
            options.keep = true;
            break;
        case List:
            list = true;
            break;
        case Port:
            plan.ports.push_back(uint16_t(std::strtoul(value.c_str(), nullptr, 10)));
            break;
        case Spread:
            plan.spread = true;
            break;
        case First:
            plan.first = std::strtoull(value.c_str(), nullptr, 10);
            break;
        case NoLf:
            plan.lf = false;
            break;
        case 'h':
        case Help:
            std::fputs(Usage, stdout);
            return 0;
        // getopt_long() has already printed its own message about an unknown option or a missing
        // value.
        default:
            ok = false;
        }
    }
    // Comes before the checks below, which concern only the measuring role. A sender call with a
    // bad option falls through, finds no row called "send" and ends with the usage text and status
    // 2.
    if (ok && optind < argc && std::string(argv[optind]) == "send")
        return sendMain(plan);
    // Listing starts nothing, so it works outside the private namespace too.
    if (list) {
        for (const Row &row : Rows)
            printRow(row);
        return 0;
    }
    // Holds the rows in the order of the command line; a row named twice, or by name and again
    // through `all`, runs twice.
    std::vector<Row> chosen;
    for (int i = optind; i < argc; ++i) {
        const std::string name = argv[i];
        bool found = false;
        for (const Row &row : Rows) {
            // The match is by text, so a row renamed in the table but not in Headline drops out of
            // `headline` without a message.
            const bool headline = std::find(Headline.begin(), Headline.end(), std::string(row.name)) != Headline.end();
            if (name == row.name || name == "all" || (name == "headline" && headline)) {
                chosen.push_back(row);
                found = true;
            }
        }
        if (!found)
            std::fprintf(stderr, "no row %s (velbrin_bench --list shows them)\n", name.c_str());
        // The loop goes on after an unknown name, so that each one is reported before the usage
        // text.
        ok = ok && found;
    }
    // No row runs by default: a command line without row names ends here as well.
    if (!ok || chosen.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Tested only after the command line is accepted, so --help, --list and usage errors need no
    // namespace, but before the first row would bind a port.
    if (!inPrivateNetwork()) {
        std::fputs("velbrin_bench binds the program's fixed UDP ports, so it runs only in a private network "
                   "namespace: start it with bench/run.sh\n",
                   stderr);
        return 2;
    }
    // Checked up front so that a missing executable stops everything at once rather than in the
    // middle of a long series. The C relay is required even when no chosen row uses it.
    for (const std::string &path : {options.program, options.self, options.crelay}) {
        if (::access(path.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "cannot run %s\n", path.c_str());
            return 2;
        }
    }

    // Zeroed so that release is a terminated string even if uname() fails.
    utsname system{};
    ::uname(&system);
    char when[32];
    const std::time_t now = std::time(nullptr);
    // The result is 20 characters and a terminator, within the 32 bytes. The Z stands for UTC,
    // which is why the time goes through gmtime() and not localtime().
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    // Read before the first row starts, so the header shows how busy the machine already was, not
    // the load the benchmark makes.
    const std::string load = readWholeFile("/proc/loadavg");
    say(std::string("velbrin_bench ") + when + "  " + std::to_string(std::thread::hardware_concurrency())
        + " cores  load " + load.substr(0, load.find('\n')) + "  Linux " + system.release);
    say("program " + options.program + "  runs " + std::to_string(options.runs));

    // One failed row doesn't stop the rest; it only turns the exit status to 1.
    int failures = 0;
    for (const Row &row : chosen)
        failures += runRow(row, options) ? 0 : 1;
    return failures ? 1 : 0;
}
