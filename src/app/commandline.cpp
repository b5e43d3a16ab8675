#include "app/commandline.h"

#include <QtGlobal>

#include <string_view>

namespace app {

namespace {

// Qt aborts when it finds no platform to draw on. On the systems that use
// X11 or Wayland that means neither is named in the environment, unless the
// user picked a platform (offscreen, vnc, ...) on purpose.
bool desktopMissing(const EnvironmentLookup &lookup)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    const auto isSet = [](const EnvironmentLookup &lookup, const char *name) {
        const char *value = lookup(name);
        return value != nullptr && *value != '\0';
    };
    return !isSet(lookup, "DISPLAY") && !isSet(lookup, "WAYLAND_DISPLAY") && !isSet(lookup, "QT_QPA_PLATFORM");
#else
    Q_UNUSED(lookup);
    return false;
#endif
}

// The program as the user started it, fit to paste into a shell.
std::string shellWord(std::string_view word)
{
    if (word.empty())
        return "velbrin";
    const bool plain = word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-")
                       == std::string_view::npos;
    if (plain)
        return std::string(word);
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

CommandLine endNow(int exitCode, std::string out, std::string err)
{
    CommandLine result;
    result.exitCode = exitCode;
    result.standardOutput = std::move(out);
    result.standardError = std::move(err);
    return result;
}

// The lines of the help that differ between the systems: where the serial
// ports come from, and what ends the program.
struct HelpWords
{
    const char *ports;
    const char *headless;
    const char *ending;
};

HelpWords helpWords(HelpSystem system)
{
    switch (system) {
    case HelpSystem::Windows:
        return {"channel. The settings file velbrink7.dat and the data log datalog.txt are\n"
                "in the working directory; port number N is the serial port COMN.\n",
                "  --headless            run without a window, reporting in the console;\n"
                "                        a serial port missing at start is looked for every\n"
                "                        second and stays chosen in velbrink7.dat (the window\n"
                "                        puts its channel back to NONE and saves 0)\n",
                "Closing the window ends the program, saving the port choices; with\n"
                "--headless, Ctrl+C, Ctrl+Break or closing the console ends it the same way.\n"};
    case HelpSystem::Linux:
        break;
    }
    return {"channel. The settings file velbrink7.dat, the data log datalog.txt and the\n"
            "COMN links to serial devices are in the working directory.\n",
            "  --headless            run without a window, reporting on standard error;\n"
            "                        a serial port missing at start is looked for every\n"
            "                        second and stays chosen in velbrink7.dat (the window\n"
            "                        puts its channel back to NONE and saves 0)\n",
            "The window needs a graphical desktop; on a machine without one, run\n"
            "'xvfb-run velbrin'. Closing the window, SIGTERM, SIGINT and SIGHUP end the\n"
            "program, saving the port choices; with --headless, SIGHUP reads velbrink7.dat\n"
            "again instead. See velbrin(1).\n"};
}

} // namespace

std::string usageText(HelpSystem system)
{
    const HelpWords words = helpWords(system);
    return std::string("Usage: velbrin [OPTION]...\n"
                       "Show the UDP text messages that arrive on five fixed ports (29001, 29104,\n"
                       "29103, 29105, 29099) and relay each one to the serial port chosen for its\n")
           + words.ports
           + "\n"
             "  --minimized, -iconic  start with the window minimized\n"
             "  --maximized           start with the window maximized\n"
           + words.headless
           + "  --status              print how the running copy's channels are doing, one\n"
             "                        line of key=value fields per channel, and exit\n"
             "  -h, --help            print this help and exit\n"
             "  --version             print the version and exit\n"
             "\n"
           + words.ending
           + "\n"
             "Exit status of --status: 0 with the five lines printed; 3 when no copy runs\n"
             "for this user; 4 when a copy runs but does not answer within 2 seconds\n"
             "(stopped, or too busy); 5 when the place where the copies meet cannot be\n"
             "used (it belongs to another user), so whether a copy runs is not known.\n";
}

std::string usageText()
{
    return usageText(ThisHelpSystem);
}

CommandLine parseCommandLine(int argc, const char *const argv[], const EnvironmentLookup &lookup)
{
    CommandLine result;
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--minimized" || arg == "-iconic") {
            result.options.windowState = WindowState::Minimized;
        } else if (arg == "--maximized") {
            result.options.windowState = WindowState::Maximized;
        } else if (arg == "--headless") {
            result.options.headless = true;
        } else if (arg == "--status") {
            result.options.status = true;
        } else {
            const std::string what = arg.size() > 1 && arg.front() == '-' ? "unknown option" : "unexpected argument";
            return endNow(ExitUsage, {}, "velbrin: " + what + " '" + std::string(arg) + "'\n" + usageText());
        }
    }
    if (help)
        return endNow(0, usageText(), {});
    if (version)
        return endNow(0, "velbrin " VELBRIN_VERSION "\n", {});
    if (!result.options.headless && !result.options.status && desktopMissing(lookup)) {
        return endNow(ExitNoDesktop, {},
                      "velbrin: no graphical desktop to show the window on (neither DISPLAY nor\n"
                      "WAYLAND_DISPLAY is set). Start it from a desktop session, or on a machine\n"
                      "without a screen under a virtual X server (Debian package xvfb):\n"
                      "    xvfb-run "
                          + shellWord(argc > 0 && argv[0] ? argv[0] : "") + "\n");
    }
    return result;
}

} // namespace app
