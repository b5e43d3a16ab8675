// The benchmark's harness: a table of scenario rows, a function per measure,
// and run(), which sets up what every row shares and hands it to the row's
// measure. A run starts the built program as its users run it (a process of
// its own, in a fresh working directory, on its five fixed UDP ports, its
// serial devices pseudo-terminals), starts the yardstick relays beside it on
// devices of the same kind, feeds them all from a sender process, and the
// measure takes its figures from outside: the devices' output, /proc, the
// kernel's UDP counters, screenshots, `velbrin --status`.
#pragma once

#include "support/stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// What a row measures beside what every fed run reports; each has a
// function of its own in harness.cpp.
enum class Measure {
    Latency, // datagram sent -> text readable on the device, p50/p99
    Cpu, // processor time per datagram, idle cost, memory at the end
    Burst, // drops, relayed and logged texts, their order, time to clear
    Screen, // a screenshot a second: does every list show text and move on
    Memory, // RSS after start-up, its peak during the traffic and after
    Count, // how long the start-up takes (counting a large data log)
    Soak, // what came out of every device and the log, against what was sent
    SlowLine, // lag and refused texts on a slow line, and the program's backlog
    OwnerWait, // the longest the window's thread waited on the relay thread, a stop with a stalled device included
};

// The relays measured beside the program.
enum Yardstick : unsigned { Socat = 1 << 0, CRelay = 1 << 1 };

// How the datagrams go out.
enum class Feed {
    None, // no traffic: the start-up alone
    Together, // every datagram to the program and to each yardstick, a fraction of an interval apart
    InTurn, // the whole stream to the program, then again to each yardstick
    Spread, // datagram i to channel i mod 5, the program alone
    Mixed, // the soak's seeded mix of sizes and bytes on all five channels, the program alone
};

// Bytes a datagram unless a row says otherwise: 29 characters and an LF.
inline constexpr size_t DatagramSize = 30;

// A row names only what differs from these defaults (main.cpp's table).
struct Row
{
    const char *name = "";
    const char *what = "";
    Measure measure = Measure::Latency;
    Feed feed = Feed::None;
    int channel = 1; // the program channel driven; -1: all five
    double rate = 0; // datagrams a second per stream (all channels together for Spread/Mixed); 0: back to back
    double seconds = 0; // how long the stream lasts (0: until count is sent)
    uint64_t count = 0; // datagrams per stream (0: as many as fit in `seconds`)
    size_t size = DatagramSize; // bytes per datagram (Mixed: the soak's own sizes, 0 here)
    unsigned yardsticks = 0; // Yardstick bits
    bool display = false; // the window on an X server of its own (Xvfb); else the offscreen platform
    int busyCores = 0; // spinning processes that keep cores busy meanwhile
    double lineBytes = 0; // each device drained at this many bytes a second; 0: as fast as it fills
    int deviceBuffer = 0; // on a slow line: bytes the device holds; 0: what the pseudo-terminal holds
    int64_t logBytes = 0; // a data log of this size is there before the start-up
    bool record = false; // the program runs with --record (a capture file in its working directory)
    bool headless = false; // the program runs with --headless (no window at all)
    bool diagnostics = false; // the program's diagnostics category on (its lines in its output)
};

// The text of a record on the device or in the log for datagrams of `size`
// bytes: the LF that ends a record (when there is one) is not part of it.
inline size_t textSize(size_t size, bool lf = true)
{
    return lf ? size - 1 : size;
}

// The rows `velbrin_bench --list` shows; main.cpp holds the table.
const std::vector<Row> &scenarios();

struct Options
{
    int runs = 1;
    // Overrides for the chosen rows (negative: the row's own).
    double seconds = -1;
    double rate = -1;
    int64_t count = -1;
    int64_t size = -1;
    int64_t logBytes = -1;
    int settleMs = 1500; // no progress for this long ends a wait
    double afterSeconds = 5; // Memory: wait after the traffic before the last reading
    int statusEveryMs = 250; // SlowLine: how often `velbrin --status` is asked
    int64_t relayRcvbuf = 4194304; // receive queue socat and the C relay ask for; 0: the system's default
    std::string program; // the built velbrin
    std::string self; // this executable, which is also the sender
    std::string crelay; // velbrin_crelay
    std::string workParent; // where working directories go; empty: $TMPDIR or /tmp
    bool keep = false; // keep the working directories (and screenshots)
};

// One run's figures, in the order they are printed.
struct Figures
{
    std::vector<Column> columns;
    std::vector<Cell> cells;
    std::vector<std::string> notes; // printed under the row's table
    void add(const std::string &name, Cell cell, int decimals = 0)
    {
        columns.push_back({name, decimals});
        cells.push_back(std::move(cell));
    }
    void note(const std::string &line) { notes.push_back(line); }
};

// One run of a row with the options applied. False (error says why) when
// it could not be set up; what it measured is in figures either way.
bool run(const Row &row, const Options &options, Figures *figures, std::string *error);

// The sender: `velbrin_bench send ...` in a process of its own.
struct SendPlan
{
    std::vector<uint16_t> ports;
    bool spread = false;
    uint64_t count = 0; // 0: no limit
    double seconds = 0; // 0: no limit
    double rate = 0; // per stream; 0: back to back
    size_t size = 30;
    uint64_t first = 0;
    bool lf = true;
};
int sendMain(const SendPlan &plan);

} // namespace bench
