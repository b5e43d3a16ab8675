// The screenshot measure: a shot of the whole X screen every second, and
// which of the window's five lists showed text and moved on in each.
#pragma once

#include "harness.h"
#include "support/files.h"

#include <string>
#include <vector>

namespace bench {

inline constexpr int ScreenWidth = 1280;
inline constexpr int ScreenHeight = 1024;

class ScreenWatch
{
public:
    // Finds the window on `display` and takes the shot before any datagram.
    bool begin(const std::string &display, const TempDir &dir, std::string *error);
    // Shot number `number` (from 1).
    void shoot(int number, Figures *figures);
    // Compares the shots and adds what they showed; `expected` shots were due.
    void finish(int expected, bool keep, Figures *figures);

private:
    std::string m_display;
    const TempDir *m_dir = nullptr;
    int m_x = 0;
    int m_y = 0;
    std::vector<std::string> m_shots;
};

} // namespace bench
