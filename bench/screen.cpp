// The screenshot measure: the window on Xvfb with no window manager, and a
// shot of the whole screen every second (ImageMagick's import). Each shot is
// cut into the five lists' rectangles: a list shows text when its rectangle
// holds enough pixels unlike its background, and it has moved on when its
// rectangle differs from the same one in the shot before.
#include "screen.h"

#include "support/clock.h"
#include "support/files.h"
#include "support/proc.h"
#include "support/process.h"
#include "support/program.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <unistd.h>

namespace bench {

namespace {

// How the window's title begins: with the class, it tells the program's
// window from any other on the display.
constexpr const char *WindowTitleStart = "v1.10 Halvig's Ormwork";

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
    return {clientX + list.x + Inset, clientY + list.y + Inset, list.w - 2 * Inset - ScrollBarRoom, list.h - 2 * Inset};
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
// top-level window of class "velbrin" with the program's title, whatever its
// size (the window grows when it needs room, for a status block say).
bool findWindow(const std::string &display, const std::string &scratch, int *x, int *y, int *width, int *height,
                std::string *error)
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
        for (std::string line; std::getline(lines, line);) {
            if (line.find("(\"velbrin\"") == std::string::npos || line.find(WindowTitleStart) == std::string::npos)
                continue;
            // "... (\"velbrin\" \"velbrin\")  989x644+0+0  +145+190": the size
            // follows the class, and the last pair is absolute.
            const size_t afterClass = line.find(')', line.find("(\"velbrin\""));
            const size_t plus = line.rfind(" +");
            if (afterClass == std::string::npos || plus == std::string::npos)
                continue;
            if (std::sscanf(line.c_str() + afterClass + 1, " %dx%d", width, height) == 2
                && std::sscanf(line.c_str() + plus, " +%d+%d", x, y) == 2)
                return true;
        }
        sleepForMs(200);
    }
    *error = "no window of class velbrin titled \"" + std::string(WindowTitleStart)
             + "...\" on the display: " + readWholeFile(scratch);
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

bool ScreenWatch::begin(const std::string &display, const TempDir &dir, std::string *error)
{
    m_display = display;
    m_dir = &dir;
    int width = 0;
    int height = 0;
    if (!findWindow(display, dir.file(".xwininfo"), &m_x, &m_y, &width, &height, error))
        return false;
    if (m_x + width > ScreenWidth || m_y + height > ScreenHeight) {
        *error = "the window is not wholly on the screen";
        return false;
    }
    sleepForMs(500); // its first paint
    m_shots = {dir.file("shot-00.ppm")};
    return screenshot(display, m_shots[0], error);
}

void ScreenWatch::shoot(int number, Figures *figures)
{
    char name[32];
    std::snprintf(name, sizeof name, "shot-%02d.ppm", number);
    m_shots.push_back(m_dir->file(name));
    std::string error;
    if (!screenshot(m_display, m_shots.back(), &error)) {
        figures->note("screenshot " + std::to_string(number) + ": " + error);
        m_shots.pop_back();
    }
}

void ScreenWatch::finish(int expected, bool keep, Figures *figures)
{
    std::vector<uint64_t> withText(ChannelCount, 0), changed(ChannelCount, 0);
    Image previous = readPpm(m_shots[0]);
    if (!previous.valid() || previous.width != ScreenWidth || previous.height != ScreenHeight) {
        figures->note("cannot read the screenshot " + m_shots[0]);
        return;
    }
    std::string baseline;
    for (int c = 0; c < ChannelCount; ++c)
        baseline += (c ? "/" : "") + std::to_string(textPixels(previous, lookedAt(c, m_x, m_y)));
    figures->note("window client area at +" + std::to_string(m_x) + "+" + std::to_string(m_y)
                  + "; pixels unlike the background before any datagram, lists 0-4: " + baseline);
    size_t taken = 0;
    bool everyOne = true;
    std::array<std::string, ChannelCount> blank; // the shots in which a list showed no text
    for (size_t s = 1; s < m_shots.size(); ++s) {
        const Image image = readPpm(m_shots[s]);
        if (!image.valid() || image.width != previous.width || image.height != previous.height) {
            figures->note("cannot read " + m_shots[s]);
            everyOne = false;
            continue;
        }
        ++taken;
        for (int c = 0; c < ChannelCount; ++c) {
            const Rect r = lookedAt(c, m_x, m_y);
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
    everyOne = everyOne && taken == size_t(expected);
    std::string blanks;
    for (int c = 0; c < ChannelCount; ++c) {
        if (!blank[size_t(c)].empty())
            blanks += (blanks.empty() ? "" : "; ") + std::string("list ") + std::to_string(c) + ": " + blank[size_t(c)];
    }
    if (!blanks.empty())
        figures->note("shots (numbered from 1, a second apart) in which a list showed no text: " + blanks);
    if (keep)
        figures->note("screenshots kept in " + m_dir->path());
    else
        for (const std::string &shot : m_shots)
            ::unlink(shot.c_str());
    figures->add("shots", uint64_t(taken));
    figures->add("with text L0/1/2/3/4", joined(withText));
    figures->add("changed L0/1/2/3/4", joined(changed));
    figures->add("all lists, every shot", everyOne ? "yes" : "NO");
}

} // namespace bench
