// velbrin_soak: the built program under a long, mixed load on all five
// channels at once, driven from outside as its users run it: a separate
// process on its fixed ports (so it runs in a private network namespace,
// through bench/run.sh soak), every serial port on a pseudo-terminal that is
// drained as it fills, and the data log on. It works out from what was sent
// what the program must have written to each device and to the log, compares
// that with what came out, and watches the program's memory. It measures and
// prints; it asserts nothing.
#include "traffic.h"

#include "support/clock.h"
#include "support/program.h"
#include "support/proc.h"
#include "support/pty.h"
#include "support/records.h"
#include "support/stats.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifndef VELBRIN_EXECUTABLE
// Used only when the build defines no path of its own; --program overrides either.
#define VELBRIN_EXECUTABLE "velbrin"
#endif

using bench::say;
using soak::Channels;

namespace {

// The defaults here are repeated by hand in the usage() text, so a change to one needs the other.
// main() fills in every field from the command line except quietMs, which has no switch.
struct Options
{
    // A total that run() shares out over the channels. main() refuses 0, and run() divides by this
    // number when it splits the rate.
    uint64_t datagrams = 1000000;
    // Well inside what the program handles with this mix, so that a run
    // shows what is lost when the program keeps up: nothing.
    double rate = 2500; // per second, all channels together; 0: back to back
    int printEvery = 10; // seconds between progress lines
    // Counted only while the serial output drains, from the last change in the byte total. The
    // sending phase has no such limit.
    int quietMs = 3000;  // no progress for this long ends a phase
    std::string program = VELBRIN_EXECUTABLE;
    bool keep = false;
};

std::string mb(int64_t kb)
{
    return bench::megabytes(kb) + " MB";
}

// Compares before subtracting, because the counts are unsigned and a negative difference would
// wrap: 90 of 100 gives "SHORT by 10", 100 of 90 gives "OVER by 10". Equal counts say nothing
// about the content, which report() judges by hash.
std::string verdict(uint64_t got, uint64_t expected)
{
    if (got == expected)
        return "ok";
    if (got < expected)
        return "SHORT by " + std::to_string(expected - got);
    return "OVER by " + std::to_string(got - expected);
}

// One sample of the run, about once a second.
struct Sample
{
    double seconds = 0;
    uint64_t sent = 0;
    uint64_t serialBytes = 0;
    bench::Memory memory;
};

std::string describe(const Sample &s)
{
    return "t=" + bench::fixed(s.seconds, 1) + "s sent=" + std::to_string(s.sent) + " serial bytes="
        + std::to_string(s.serialBytes) + " RSS=" + mb(s.memory.rssKb) + " peak=" + mb(s.memory.hwmKb);
}

// Good for a single run: run() appends to m_senders and report() stops the program and the reader,
// so a second call would not start from a clean state.
class Soak
{
public:
    explicit Soak(const Options &options) : m_options(options), m_program(options.program, {}) {}
    // The exit status: 0 when the run could be made (whatever it found), 1
    // when it could not be set up.
    int run();

private:
    // Prints the reason itself before it returns false, so run() only has to turn that into exit
    // status 1.
    bool setUp();
    Sample sample() const;
    uint64_t totalSent() const;
    uint64_t totalSerial() const;
    void report(const bench::Memory &atStart);

    Options m_options;
    // Declared so that the program ends before the reader and the devices.
    std::array<bench::Pty, Channels> m_ptys;
    // m_reader holds the addresses of these elements from setUp() on, so they must stay in place
    // and outlive it. Members are destroyed in reverse order, so being declared before the reader
    // ensures that.
    std::array<bench::HashSink, Channels> m_drained;
    bench::PtyReader m_reader;
    bench::Program m_program;
    // The index is the channel number, and report() relies on it, so the senders must be added in
    // channel order.
    std::vector<std::unique_ptr<soak::Sender>> m_senders;
    // The three times are monotonic nanoseconds. The two ends are noted by a loop that wakes every
    // 100 ms, so they are no finer than that.
    int64_t m_begin = 0;
    int64_t m_sendEnd = 0;
    int64_t m_serialEnd = 0;
    std::vector<Sample> m_samples;
    std::vector<std::pair<std::string, Sample>> m_milestones;
};

// The order matters: each channel gets its device before the program starts, and the reader
// already drains when the program can first write, so early output finds no full pseudo-terminal.
bool Soak::setUp()
{
    if (!m_program.valid()) {
        say("cannot make a working directory");
        return false;
    }
    if (m_options.keep)
        m_program.keep();
    for (int c = 0; c < Channels; ++c) {
        if (!m_ptys[size_t(c)].valid() || !m_program.assign(c, m_ptys[size_t(c)].slavePath())) {
            say("cannot set up the serial devices: " + m_program.error());
            return false;
        }
        m_reader.add(m_ptys[size_t(c)].masterFd(), &m_drained[size_t(c)]);
    }
    if (!m_reader.start()) {
        say("cannot start the reader thread");
        return false;
    }
    // The start-up ends with the data log's report, after the ports opened.
    if (!m_program.start()) {
        say("cannot start the program: " + m_program.error());
        return false;
    }
    say("program " + m_options.program + " in " + m_program.dir().path() + ", channel c on COM(c+1)");
    return true;
}

// Reads the counters one after another while the senders run, so during the run this is a progress
// figure. The exact counts come from expected() once a sender has finished.
uint64_t Soak::totalSent() const
{
    uint64_t sent = 0;
    for (const auto &sender : m_senders)
        sent += sender->sentSoFar();
    return sent;
}

uint64_t Soak::totalSerial() const
{
    uint64_t bytes = 0;
    for (const auto &sink : m_drained)
        bytes += sink.bytes();
    return bytes;
}

// The figures are read in turn while traffic flows, so serialBytes may already include output for
// datagrams sent after the sent count was taken. The first call comes after a 100 ms sleep and
// m_begin lies only 50 ms ahead, so the time is not negative.
Sample Soak::sample() const
{
    Sample s;
    s.seconds = double(bench::monotonicNs() - m_begin) / 1e9;
    s.sent = totalSent();
    s.serialBytes = totalSerial();
    s.memory = m_program.memory();
    return s;
}

// Starts the program and the senders, then polls until one of three things happens: the program
// ends, all expected serial bytes have come, or the draining output stays quiet too long. Each of
// them leads to a report.
int Soak::run()
{
    if (!setUp())
        return 1;
    // The baseline is read half a second after start-up and before any datagram is sent, so later
    // figures can be compared with an idle program.
    bench::sleepForMs(500);
    const bench::Memory atStart = m_program.memory();
    say("after start-up: RSS=" + mb(atStart.rssKb) + " peak=" + mb(atStart.hwmKb));

    const uint64_t total = m_options.datagrams;
    for (int c = 0; c < Channels; ++c) {
        // The remainder goes to the first channels, one each, so the counts add up to the total:
        // 1000003 datagrams give 200001 to channels 0 to 2 and 200000 to channels 3 and 4.
        const uint64_t count = total / Channels + (uint64_t(c) < total % Channels ? 1 : 0);
        // Each channel gets a share of the rate in proportion to its count, so all of them finish
        // at about the same time. With the defaults that is 2500 * 200000 / 1000000 = 500 per
        // second, or 400 seconds of sending. A rate of 0 is passed on as 0, which a sender takes
        // as no pacing.
        const double rate = m_options.rate > 0 ? m_options.rate * double(count) / double(total) : 0;
        // The two flags shape what the sender expects: a CR after each text on every channel but
        // the bytewise one, and log lines for the data log channel alone.
        m_senders.push_back(std::make_unique<soak::Sender>(c, bench::ChannelPorts[size_t(c)], count, rate,
                                                           c != bench::BytewiseChannel, c == bench::DatalogChannel));
    }
    say("sending " + std::to_string(total) + " datagrams on five channels "
        + (m_options.rate > 0 ? "at " + bench::fixed(m_options.rate) + " per second overall" : "back to back"));

    // Lies 50 ms ahead so that the sender threads can be created before the first datagram is due.
    // All of them share this one starting point.
    m_begin = bench::monotonicNs() + 50000000;
    for (auto &sender : m_senders)
        sender->start(m_begin);
    int nextMilestone = 0;
    int64_t lastSample = m_begin;
    int64_t lastPrint = m_begin;
    int phase = 0; // 0 sending, 1 serial output draining
    // A value the byte total does not reach, so the first draining pass counts as progress and
    // starts the quiet time there. Starting from 0, a run without any output would be measured
    // from before the sending and end at once.
    uint64_t lastProgress = ~uint64_t(0);
    int64_t lastProgressAt = bench::monotonicNs();
    for (;;) {
        bench::sleepForMs(100);
        const int64_t now = bench::monotonicNs();
        static constexpr int MilestonePercent[] = {10, 50, 100};
        const uint64_t sent = totalSent();
        // A loop rather than a single test, because a short run can pass several marks within one
        // 100 ms pass. The percentage is compared in whole numbers: with 1000 datagrams, the 10 %
        // mark is reached at 100 sent, as 100 * 100 >= 1000 * 10.
        while (nextMilestone < 3 && sent * 100 >= total * uint64_t(MilestonePercent[nextMilestone])) {
            m_milestones.emplace_back(std::to_string(MilestonePercent[nextMilestone]) + "% sent", sample());
            say("  " + m_milestones.back().first + ": " + describe(m_milestones.back().second));
            ++nextMilestone;
        }
        // The next second is counted from this pass, not from a fixed grid, so samples lie
        // slightly more than a second apart. Progress lines reuse a sample, so they can only
        // appear when one is taken.
        if (now - lastSample >= 1000000000) {
            lastSample = now;
            m_samples.push_back(sample());
            if (now - lastPrint >= int64_t(m_options.printEvery) * 1000000000) {
                lastPrint = now;
                say("  " + describe(m_samples.back()));
            }
        }
        if (!m_program.running()) {
            say("the program ended during the run");
            break;
        }
        // Draining is not judged while any sender still runs, since the expected byte count is
        // still growing until then.
        if (phase == 0) {
            bool done = true;
            for (const auto &sender : m_senders)
                done = done && sender->finished();
            if (done) {
                m_sendEnd = now;
                phase = 1;
            }
            continue;
        }
        // Draining: over when every byte has come, or nothing has for a while
        // (what is missing by then is reported, not waited for).
        uint64_t expected = 0;
        // Readable here because a sender marks itself finished only after its last change to these
        // figures.
        for (const auto &sender : m_senders)
            expected += sender->expected().serialBytes;
        const uint64_t progress = totalSerial();
        if (progress != lastProgress) {
            lastProgress = progress;
            lastProgressAt = now;
            m_serialEnd = now;
        }
        // If datagrams were lost the total stays below the expected one, and then only the quiet
        // time ends the loop: by default 3000 ms without a new byte.
        if (progress >= expected || now - lastProgressAt >= int64_t(m_options.quietMs) * 1000000)
            break;
    }
    // A sender has no early stop, so if the program ended midway this waits for the rest of the
    // schedule. After it the expected figures are final for report().
    for (auto &sender : m_senders)
        sender->join();
    report(atStart);
    return 0;
}

void Soak::report(const bench::Memory &atStart)
{
    // Memory and socket drop counts belong to the living process, so both are taken before the
    // program is stopped.
    const Sample final = sample();
    std::array<int64_t, Channels> drops{};
    for (int c = 0; c < Channels; ++c)
        drops[size_t(c)] = bench::udpDrops(bench::ChannelPorts[size_t(c)]);
    const std::string log = m_program.dir().file("datalog.txt");
    // Shutdown as on SIGTERM: settings saved, listeners and ports closed.
    const std::string ended = m_program.stop();
    // Stopped after the program, so that output written during the shutdown can still be drained.
    // The sinks are read only below this point.
    m_reader.stop();

    uint64_t sent = 0, oversize = 0, accepted = 0, retries = 0;
    for (const auto &sender : m_senders) {
        sent += sender->expected().sent;
        oversize += sender->expected().oversize;
        accepted += sender->expected().accepted;
        retries += sender->retries();
    }
    const double sendSeconds = double(m_sendEnd - m_begin) / 1e9;
    const double serialSeconds = double(m_serialEnd - m_begin) / 1e9;

    say("");
    say("== datagrams");
    say("sent " + std::to_string(sent) + " in " + bench::fixed(sendSeconds, 1) + " s ("
        + bench::fixed(sendSeconds > 0 ? double(sent) / sendSeconds : 0) + "/s); send retries for a full kernel queue: "
        + std::to_string(retries));
    say("oversize (1025 bytes, to be dropped by the program): " + std::to_string(oversize) + "; accepted: "
        + std::to_string(accepted));
    say("kernel receive-queue drops per channel: " + std::to_string(drops[0]) + "/" + std::to_string(drops[1]) + "/"
        + std::to_string(drops[2]) + "/" + std::to_string(drops[3]) + "/" + std::to_string(drops[4]));
    for (int c = 0; c < Channels; ++c) {
        const soak::Expected &e = m_senders[size_t(c)]->expected();
        // The expected figures of such a sender cover just the datagrams it did send, so the
        // comparisons below still hold for the channel.
        if (m_senders[size_t(c)]->error())
            say("  channel " + std::to_string(c) + ": the sender stopped on errno "
                + std::to_string(m_senders[size_t(c)]->error()));
        say("  channel " + std::to_string(c) + ": sent " + std::to_string(e.sent) + ", oversize "
            + std::to_string(e.oversize) + ", accepted " + std::to_string(e.accepted));
    }

    say("");
    say("== serial output (pseudo-terminals drained as they fill), last byte at " + bench::fixed(serialSeconds, 1)
        + " s");
    for (int c = 0; c < Channels; ++c) {
        const soak::Expected &e = m_senders[size_t(c)]->expected();
        const bench::HashSink &got = m_drained[size_t(c)];
        say("  channel " + std::to_string(c) + " (COM" + std::to_string(c + 1) + ", "
            + (c == bench::BytewiseChannel ? "bytes one by one" : "text+CR") + "): " + std::to_string(got.bytes())
            + " bytes, expected " + std::to_string(e.serialBytes) + " (" + verdict(got.bytes(), e.serialBytes)
            + "), content " + (got.hash() == e.serialHash.value() ? "identical" : "DIFFERS"));
        // Each accepted datagram ends with one CR on these channels, so missing CRs stand for
        // missing texts: 990 of 1000 means about 10. It is only "about" because a text may contain
        // CRs of its own. The std::min keeps the unsigned subtraction from wrapping when more CRs
        // came than expected.
        if (got.bytes() < e.serialBytes && c != bench::BytewiseChannel)
            say("    " + std::to_string(e.serialCrs - std::min(e.serialCrs, got.crs()))
                + " CR bytes short: about that many texts dropped in the kernel (see above) or refused whole at a "
                  "full 4096-byte transmit buffer");
    }
    say("  (a device that keeps up refuses nothing; a shortfall is texts lost on the way)");

    say("");
    say("== data log (channel 2)");
    {
        const soak::Expected &e = m_senders[size_t(bench::DatalogChannel)]->expected();
        const std::string content = bench::readWholeFile(log);
        // The senders' figures do not include the header, so it is cut off with its CR LF before
        // comparing: a header of 20 characters makes the compared part start at offset 22.
        const size_t headerEnd = content.find("\r\n");
        if (content.empty() || headerEnd == std::string::npos) {
            say("  datalog.txt is missing or has no header line");
        } else {
            bench::StreamHash hash;
            hash.add(content.data() + headerEnd + 2, content.size() - headerEnd - 2);
            const uint64_t bytes = content.size() - headerEnd - 2;
            // Counts CRs and not CR LF pairs, because the expected number also includes the CRs
            // inside the texts.
            const auto lineEnds = uint64_t(std::count(content.begin() + long(headerEnd) + 2, content.end(), '\r'));
            say("  header: " + content.substr(0, headerEnd));
            say("  after the header: " + std::to_string(bytes) + " bytes, expected " + std::to_string(e.logBytes) + " ("
                + verdict(bytes, e.logBytes) + "); " + std::to_string(lineEnds) + " lines (CR-ended), expected "
                + std::to_string(e.logLineEnds) + " (" + verdict(lineEnds, e.logLineEnds) + ") for "
                + std::to_string(e.logTexts) + " texts; content "
                + (hash.value() == e.logHash.value() ? "identical" : "DIFFERS"));
        }
    }

    say("");
    say("== memory (the program's)");
    say("  after start-up: RSS=" + mb(atStart.rssKb));
    for (const auto &[name, s] : m_milestones)
        say("  " + name + ": " + describe(s));
    say("  end of run: " + describe(final));
    // The steady part: from a tenth of the way on, once the lists are full.
    int64_t low = -1, high = -1;
    size_t counted = 0;
    for (const Sample &s : m_samples) {
        // With 1000000 datagrams this skips the samples taken before 100000 were sent. Samples
        // from the draining phase are counted too.
        if (s.sent * 10 < m_options.datagrams)
            continue;
        ++counted;
        low = low < 0 ? s.memory.rssKb : std::min(low, s.memory.rssKb);
        high = std::max(high, s.memory.rssKb);
    }
    say("  RSS over " + std::to_string(counted) + " one-second samples from 10 % sent on: " + mb(low) + " to "
        + mb(high) + "; peak over the run (VmHWM) " + mb(final.memory.hwmKb));

    say("");
    say("== shutdown");
    say("  the program ended with " + ended + " on SIGTERM");
    const std::string saved = bench::readWholeFile(m_program.dir().file("velbrink7.dat"));
    std::string shown;
    // Line ends are shown as escapes, so the whole file fits on one line of the report.
    for (const char c : saved)
        shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    say("  velbrink7.dat after it: " + shown);
    if (m_options.keep)
        say("  working directory kept: " + m_program.dir().path());
}

// Returns the exit status for a wrong call, so main() can return it directly; --help prints the
// same text but exits with 0.
int usage()
{
    std::fputs("usage: velbrin_soak [--datagrams N] [--rate R] [--print-every S] [--program PATH] [--keep]\n"
               "  (through bench/run.sh soak: it binds the program's fixed ports)\n"
               "  --datagrams N     datagrams in all (1000000)\n"
               "  --rate R          datagrams per second overall; 0 sends back to back (2500)\n"
               "  --print-every S   seconds between progress lines (10)\n"
               "  --program PATH    the program to run (the one built with the soak)\n"
               "  --keep            keep the working directory\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    // Numbered from 1000 to stay clear of character codes, since getopt_long returns '?' for an
    // option it does not know and that must reach the default case.
    enum { Datagrams = 1000, Rate, PrintEvery, ProgramPath, Keep, Help };
    const option longOptions[] = {
        {"datagrams", required_argument, nullptr, Datagrams},
        {"rate", required_argument, nullptr, Rate},
        {"print-every", required_argument, nullptr, PrintEvery},
        {"program", required_argument, nullptr, ProgramPath},
        {"keep", no_argument, nullptr, Keep},
        {"help", no_argument, nullptr, Help},
        {nullptr, 0, nullptr, 0},
    };
    bool ok = true;
    for (int o; (o = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (o) {
        case Datagrams: options.datagrams = std::strtoull(value.c_str(), nullptr, 10); break;
        case Rate: options.rate = std::atof(value.c_str()); break;
        case PrintEvery: options.printEvery = std::atoi(value.c_str()); break;
        case ProgramPath: options.program = value; break;
        case Keep: options.keep = true; break;
        case Help: usage(); return 0;
        default: ok = false;
        }
    }
    // strtoull and atoi turn text that is no number into 0, which is refused here for --datagrams
    // and --print-every. Arguments left over after the options are refused as well.
    if (!ok || optind != argc || options.datagrams == 0 || options.rate < 0 || options.printEvery < 1)
        return usage();
    // Checked before the Soak object is made, so a refused call opens no devices.
    if (!bench::inPrivateNetwork()) {
        std::fputs("velbrin_soak binds the program's fixed UDP ports, so it runs only in a private network "
                   "namespace: start it with bench/run.sh soak\n",
                   stderr);
        return 2;
    }
    Soak soak(options);
    return soak.run();
}
