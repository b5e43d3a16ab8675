// The command line on Linux: serial ports behind COMN links, signals, and
// windows that go to X11 or Wayland, which may be missing.
#include "app/commandline_p.h"

#include <string_view>

namespace app::detail {

namespace {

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

} // namespace

HelpWords helpWords()
{
    return {"channel. The settings file velbrink7.dat, the data log datalog.txt and the\n"
            "COMN links to serial devices are in the working directory.\n",
            "  --headless            run without a window, reporting on standard error;\n"
            "                        a serial port missing at start is looked for every\n"
            "                        second and stays chosen in velbrink7.dat (the window\n"
            "                        puts its channel back to NONE and saves 0)\n",
            "  --service             the relay as the system runs it (velbrin.service):\n"
            "                        as --headless, and it answers --status --service\n"
            "                        from root and members of group adm; with --status,\n"
            "                        ask that service instead of this user's copy\n"
            "    --service-socket PATH  where the service listens and is asked\n"
            "                        (default " VELBRIN_SERVICE_SOCKET ")\n",
            "The window needs a graphical desktop; on a machine without one, run\n"
            "'xvfb-run velbrin'. Closing the window, SIGTERM, SIGINT and SIGHUP end the\n"
            "program, saving the port choices; with --headless, SIGHUP reads velbrink7.dat\n"
            "again instead. See velbrin(1).\n",
            "With --service the same for the service, and 6 when it does not answer this\n"
            "user: it answers root and members of group adm only.\n"};
}

bool takesServiceSocket()
{
    return true;
}

// Qt aborts when it finds no platform to draw on: here when neither X11 nor
// Wayland is named in the environment, unless the user picked a platform
// (offscreen, vnc, ...) on purpose.
std::string desktopMissing(const EnvironmentLookup &lookup, const char *program)
{
    const auto isSet = [&lookup](const char *name) {
        const char *value = lookup(name);
        return value != nullptr && *value != '\0';
    };
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"))
        return {};
    return "velbrin: no graphical desktop to show the window on (neither DISPLAY nor\n"
           "WAYLAND_DISPLAY is set). Start it from a desktop session, or on a machine\n"
           "without a screen under a virtual X server (Debian package xvfb):\n"
           "    xvfb-run "
           + shellWord(program) + "\n";
}

} // namespace app::detail
