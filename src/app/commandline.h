// The command line, read before any Qt application object exists: the few
// options the program takes (among them --send and --replay with their
// values), help and version, and the check that a window
// can be shown at all (without it Qt would abort with a message of its own).
#pragma once

#include "sender/requests.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace app {

enum class WindowState { Normal, Minimized, Maximized };

// How the program is to run.
struct StartOptions
{
    WindowState windowState = WindowState::Normal;
    bool headless = false; // the relay alone, with no window
    bool status = false; // only ask the running copy how its channels are doing
    // Run as the system's service (the relay without a window, answering
    // --status --service); with status, ask the service instead.
    bool service = false;
    // Where the service listens and is asked; empty for the system's place
    // (platform::serviceAddress()). Linux only.
    QString serviceSocket;
    // The capture file every datagram received is recorded to (--record);
    // empty for none. With the window or --headless.
    QString recordFile;
    // Send one text, or replay a capture, and exit: no window, no relay.
    std::optional<sender::SendRequest> send;
    std::optional<sender::ReplayRequest> replay;
};

struct CommandLine
{
    StartOptions options;
    // Set when the program is to end at once, without starting: help,
    // version, a wrong option, no desktop to show the window on. What to print
    // first is in the two texts.
    std::optional<int> exitCode;
    std::string standardOutput;
    std::string standardError;
};

// Exit statuses of a program that never started.
inline constexpr int ExitNoDesktop = 1;
inline constexpr int ExitUsage = 2;
// What `velbrin --status` found, when it did not print the five lines (0):
// no copy of the program running for this user;
inline constexpr int ExitNotRunning = 3;
// a copy that did not answer within 2 s (stopped, or too busy), or whose
// answer was not its status (it may be ending);
inline constexpr int ExitNoAnswer = 4;
// no way to ask: the place where the copies meet belongs to another user, or
// something else stands in the way, or asking failed, so whether a copy
// runs cannot be told.
inline constexpr int ExitCannotAsk = 5;
// With --service: the service runs but does not answer this user (on Linux
// only root and members of group adm are answered).
inline constexpr int ExitRefused = 6;
// The file given to --record cannot be recorded to (not a capture this
// program appends to, a link to someone else's file, no permission).
inline constexpr int ExitCannotRecord = 7;

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char *(const char *)>;

// Reads argv[1] to argv[argc - 1]. A run that shows a window is checked for a
// desktop through lookup. Qt's own options are not taken.
[[nodiscard]] CommandLine parseCommandLine(int argc, const char *const argv[], const EnvironmentLookup &lookup);

// What --help prints: this system's help (commandline_posix.cpp,
// commandline_win.cpp tell what differs).
std::string usageText();

} // namespace app
