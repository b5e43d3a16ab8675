// Scenario "screen": 20 000 datagrams a second spread over the five channels
// for 10 s, the window shown on Xvfb with no window manager, and a
// screenshot of the whole screen every second (ImageMagick's import). Each
// shot is cut into the five lists' rectangles: a list shows text when its
// rectangle holds enough pixels unlike its background, and it has moved on
// when its rectangle differs from the same one in the shot before.
#include "harness.h"

#include "support/clock.h"
#include "support/files.h"
#include "support/proc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>

namespace bench {

namespace {

constexpr uint64_t ScreenBase = 500000000;
constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 1024;
// The window's client area.
constexpr int ClientWidth = 981;
constexpr int ClientHeight = 613;

struct Rect
{
    int x, y, w, h;
};

// The lists, relative to the client area: panel position plus the list's
// position in its panel.
constexpr std::array<Rect, ChannelCount> ListRects{{
    {4 + 4, 4 + 12, 437, 129},
    {572 + 8, 8 + 12, 389, 125},
    {4 + 4, 228 + 16, 437, 281},
    {572 + 4, 232 + 12, 393, 85},
    {572 + 4, 404 + 16, 393, 97},
}};
// What is looked at inside a list: clear of its frame, and of the vertical
// scroll bar that a full list shows at its right edge.
constexpr int Inset = 3;
constexpr int ScrollBarRoom = 24;
// A list "shows text" with at least this many pixels unlike its background.
constexpr int TextPixels = 40;

struct Image
{
    int width = 0;
    int height = 0;
    std::string rgb; // 3 bytes a pixel, rows top to bottom
    bool valid() const { return width > 0 && rgb.size() == size_t(width) * size_t(height) * 3; }
};

// A binary PPM (P6, 8 or 16 bits a sample), as `import ppm:FILE` writes it.
Image readPpm(const std::string &path)
{
    Image image;
    const std::string data = readWholeFile(path);
    size_t at = 0;
    std::vector<long> header;
    if (data.compare(0, 2, "P6") != 0)
        return image;
    at = 2;
    while (header.size() < 3 && at < data.size()) {
        if (data[at] == '#') {
            at = data.find('\n', at);
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
            continue;
        }
        char *end = nullptr;
        header.push_back(std::strtol(data.c_str() + at, &end, 10));
        at = size_t(end - data.c_str());
    }
    if (header.size() != 3 || (header[2] != 255 && header[2] != 65535) || at >= data.size())
        return image;
    image.width = int(header[0]);
    image.height = int(header[1]);
    if (header[2] == 255) {
        image.rgb = data.substr(at + 1);
    } else {
        // 16 bits a sample, most significant byte first: keep that byte.
        for (size_t i = at + 1; i + 1 < data.size(); i += 2)
            image.rgb.push_back(data[i]);
    }
    return image;
}

// The part of a list that is looked at, in screen coordinates.
Rect lookedAt(int channel, int clientX, int clientY)
{
    const Rect &list = ListRects[size_t(channel)];
    return {clientX + list.x + Inset, clientY + list.y + Inset, list.w - 2 * Inset - ScrollBarRoom,
            list.h - 2 * Inset};
}

uint32_t pixel(const Image &image, int x, int y)
{
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 3;
    return uint32_t(uint8_t(image.rgb[at])) << 16 | uint32_t(uint8_t(image.rgb[at + 1])) << 8
        | uint8_t(image.rgb[at + 2]);
}

// Pixels unlike the most common colour (the list's background).
int textPixels(const Image &image, const Rect &r)
{
    std::map<uint32_t, int> counts;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            ++counts[pixel(image, x, y)];
    int most = 0;
    for (const auto &[colour, count] : counts)
        most = std::max(most, count);
    return r.w * r.h - most;
}

int changedPixels(const Image &a, const Image &b, const Rect &r)
{
    int changed = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            changed += pixel(a, x, y) != pixel(b, x, y);
    return changed;
}

// The window's client area on the screen, from `xwininfo -root -tree`: the
// top-level window of class "velbrin" with the client area's size.
bool findWindow(const std::string &display, const std::string &scratch, int *x, int *y, std::string *error)
{
    const int64_t deadline = monotonicNs() + 10000000000LL;
    while (monotonicNs() < deadline) {
        SpawnOptions options;
        options.argv = {"xwininfo", "-root", "-tree"};
        options.setEnv = {{"DISPLAY", display}};
        options.outputPath = scratch;
        if (!writeFile(scratch, "")) {
            *error = "cannot write " + scratch;
            return false;
        }
        if (!runCommand(options, 5000, error))
            return false;
        std::istringstream lines(readWholeFile(scratch));
        const std::string size = std::to_string(ClientWidth) + "x" + std::to_string(ClientHeight) + "+";
        for (std::string line; std::getline(lines, line);) {
            if (line.find("(\"velbrin\"") == std::string::npos || line.find(size) == std::string::npos)
                continue;
            // "...  981x613+145+190  +145+190": the last pair is absolute.
            const size_t plus = line.rfind(" +");
            if (plus != std::string::npos && std::sscanf(line.c_str() + plus, " +%d+%d", x, y) == 2)
                return true;
        }
        sleepForMs(200);
    }
    *error = "no " + std::to_string(ClientWidth) + "x" + std::to_string(ClientHeight)
        + " window of class velbrin on the display: " + readWholeFile(scratch);
    return false;
}

bool screenshot(const std::string &display, const std::string &path, std::string *error)
{
    SpawnOptions options;
    options.argv = {"import", "-window", "root", "-depth", "8", "ppm:" + path};
    options.setEnv = {{"DISPLAY", display}};
    options.outputPath = path + ".log";
    return runCommand(options, 20000, error);
}

} // namespace

bool runScreen(const Options &options)
{
    say("");
    say("== screen: " + fixed(options.screenRate) + " datagrams/s spread over the five channels for "
        + fixed(options.screenSeconds, 0) + " s under Xvfb (" + std::to_string(ScreenWidth) + "x"
        + std::to_string(ScreenHeight) + ", no window manager), a screenshot every second");
    RunTable table({{"run"}, {"shots", 0}, {"with text L0/1/2/3/4"}, {"changed L0/1/2/3/4"}, {"all lists, every shot"},
                    {"sent", 0}, {"drops ch0/1/2/3/4"}, {"ch2 logged", 0}, {"of", 0}, {"velbrin % of a core", 0},
                    {"Xvfb %", 0}, {"RSS MB"}});
    Notes notes;
    for (int run = 1; run <= options.runs; ++run) {
        Program program(options.program, options.workParent);
        if (options.keep)
            program.keep();
        Xvfb xvfb;
        if (!program.valid() || !xvfb.start(program.dir().file(".xvfb"), ScreenWidth, ScreenHeight)) {
            say("cannot start Xvfb: " + xvfb.error());
            return false;
        }
        if (!program.start(xvfb.display())) {
            say("cannot start the program: " + program.error());
            return false;
        }
        int clientX = 0, clientY = 0;
        std::string error;
        if (!findWindow(xvfb.display(), program.dir().file(".xwininfo"), &clientX, &clientY, &error)) {
            say("cannot find the window: " + error);
            return false;
        }
        if (clientX + ClientWidth > ScreenWidth || clientY + ClientHeight > ScreenHeight) {
            say("the window is not wholly on the screen");
            return false;
        }
        sleepForMs(500); // its first paint
        std::vector<std::string> shots{program.dir().file("shot-00.ppm")};
        if (!screenshot(xvfb.display(), shots[0], &error)) {
            say("cannot take a screenshot: " + error);
            return false;
        }

        std::array<int64_t, ChannelCount> drops0{};
        for (int c = 0; c < ChannelCount; ++c)
            drops0[size_t(c)] = udpDrops(ChannelPorts[size_t(c)]);
        const double cpu0 = program.cpuSeconds();
        const double xcpu0 = xvfb.cpuSeconds();
        const int64_t start = monotonicNs();
        SenderProcess sender;
        std::vector<std::string> arguments{"--spread", "--no-lf", "--rate", fixed(options.screenRate), "--seconds",
                                           fixed(options.screenSeconds, 3), "--size", std::to_string(options.size),
                                           "--first", std::to_string(ScreenBase)};
        for (const uint16_t port : ChannelPorts)
            arguments.insert(arguments.end(), {"--port", std::to_string(port)});
        if (!sender.start(options, arguments, program.dir().file(".sender"))) {
            say("cannot start the sender: " + sender.error());
            return false;
        }
        const int count = int(options.screenSeconds);
        for (int i = 1; i <= count; ++i) {
            sleepUntilNs(start + int64_t(i) * 1000000000LL);
            char name[32];
            std::snprintf(name, sizeof name, "shot-%02d.ppm", i);
            shots.push_back(program.dir().file(name));
            if (!screenshot(xvfb.display(), shots.back(), &error)) {
                notes.add("run " + std::to_string(run) + ": screenshot " + std::to_string(i) + ": " + error);
                shots.pop_back();
            }
        }
        const SendReport send = sender.finish();
        const double wall = double(monotonicNs() - start) / 1e9;
        const double cpu = program.cpuSeconds() - cpu0;
        const double xcpu = xvfb.cpuSeconds() - xcpu0;
        std::vector<int64_t> drops;
        for (int c = 0; c < ChannelCount; ++c) {
            const int64_t d = udpDrops(ChannelPorts[size_t(c)]);
            drops.push_back(d < 0 || drops0[size_t(c)] < 0 ? -1 : d - drops0[size_t(c)]);
        }
        const Memory memory = program.memory();
        const std::string log = program.dir().file("datalog.txt");
        waitUntilStill(log, 300);
        const std::string ended = program.stop();
        xvfb.stop();
        if (ended != "exit 0")
            notes.add("run " + std::to_string(run) + ": the program ended with " + ended);
        if (!send.ok)
            notes.add("run " + std::to_string(run) + ": sender " + send.status);

        // Channel 2's share of the spread: every fifth number from its offset.
        const RecordLog logged = readRecordFile(log, ScreenBase, send.sent, textSize(options.size, false));
        const uint64_t sentToLog = send.sent / 5 + (send.sent % 5 > uint64_t(DatalogChannel) ? 1 : 0);

        std::vector<uint64_t> withText(ChannelCount, 0), changed(ChannelCount, 0);
        Image previous = readPpm(shots[0]);
        if (!previous.valid() || previous.width != ScreenWidth || previous.height != ScreenHeight) {
            say("cannot read the screenshot " + shots[0]);
            return false;
        }
        std::string baseline;
        for (int c = 0; c < ChannelCount; ++c)
            baseline += (c ? "/" : "") + std::to_string(textPixels(previous, lookedAt(c, clientX, clientY)));
        notes.add("run " + std::to_string(run) + ": window client area at +" + std::to_string(clientX) + "+"
                  + std::to_string(clientY) + "; pixels unlike the background before any datagram, lists 0-4: "
                  + baseline);
        size_t taken = 0;
        bool everyOne = true;
        std::array<std::string, ChannelCount> blank; // the shots in which a list showed no text
        for (size_t s = 1; s < shots.size(); ++s) {
            const Image image = readPpm(shots[s]);
            if (!image.valid() || image.width != previous.width || image.height != previous.height) {
                notes.add("run " + std::to_string(run) + ": cannot read " + shots[s]);
                everyOne = false;
                continue;
            }
            ++taken;
            for (int c = 0; c < ChannelCount; ++c) {
                const Rect r = lookedAt(c, clientX, clientY);
                const bool text = textPixels(image, r) >= TextPixels;
                const bool moved = changedPixels(image, previous, r) > 0;
                withText[size_t(c)] += text;
                changed[size_t(c)] += moved;
                if (!text)
                    blank[size_t(c)] += (blank[size_t(c)].empty() ? "" : ",") + std::to_string(s);
                everyOne = everyOne && text && moved;
            }
            previous = image;
        }
        everyOne = everyOne && taken == size_t(count);
        std::string blanks;
        for (int c = 0; c < ChannelCount; ++c) {
            if (!blank[size_t(c)].empty())
                blanks += (blanks.empty() ? "" : "; ") + std::string("list ") + std::to_string(c) + ": "
                    + blank[size_t(c)];
        }
        if (!blanks.empty())
            notes.add("run " + std::to_string(run) + ": shots (numbered from 1, a second apart) in which a list "
                      "showed no text: " + blanks);
        if (!options.keep) {
            for (const std::string &shot : shots)
                ::unlink(shot.c_str());
        }
        table.add({std::to_string(run), uint64_t(taken), joined(withText), joined(changed), everyOne ? "yes" : "NO",
                   send.sent, joined(drops), logged.distinct, sentToLog, cpu / wall * 100, xcpu / wall * 100,
                   megabytes(memory.rssKb)});
        if (!logged.inOrder())
            notes.add("run " + std::to_string(run) + ": datalog.txt out of order: "
                      + std::to_string(logged.duplicates) + " dup, " + std::to_string(logged.outOfOrder)
                      + " late, " + std::to_string(logged.altered) + " altered");
        if (options.keep)
            notes.add("run " + std::to_string(run) + ": screenshots kept in " + program.dir().path());
    }
    table.print();
    say("with text = shots in which the list's rectangle (inside its frame, left of the scroll bar) holds at least "
        + std::to_string(TextPixels) + " pixels unlike its background; changed = shots whose rectangle differs from "
        "the shot before (the first from one taken before any datagram); drops = the kernel's count per port; "
        "% of a core = CPU time over the run's wall time.");
    notes.print();
    return true;
}

} // namespace bench
