// The command line on Windows: serial ports named COMN, the console's
// control events, and a desktop that is always there.
#include "app/commandline_p.h"

namespace app::detail {

// Filled by position: ports, headless, service, ending, refused. All five are plain C strings, so
// two swapped texts would still compile and appear in the wrong place.
HelpWords helpWords()
{
    // These are string literals, so the pointers stay valid after the return. The percent signs
    // print as they stand because main() writes the help with fputs, not as a format.
    return {"channel. The settings file velbrink7.dat and the data log datalog.txt are\n"
            "in the working directory; port number N is the serial port COMN.\n",
            "  --headless            run without a window, reporting in the console;\n"
            "                        a serial port missing at start is looked for every\n"
            "                        second and stays chosen in velbrink7.dat (the window\n"
            "                        puts its channel back to NONE and saves 0)\n",
            "  --service             the relay as the Windows service \"Velbrin\": for the\n"
            "                        service manager, which starts it so once the\n"
            "                        installer's service feature is chosen; its files are\n"
            "                        in %ProgramData%\\Velbrin, its messages in the Event\n"
            "                        Log; sc control Velbrin paramchange reads\n"
            "                        velbrink7.dat again. With --status, ask that service\n"
            "                        instead of this user's copy\n",
            "Closing the window ends the program, saving the port choices; with\n"
            "--headless, Ctrl+C, Ctrl+Break or closing the console ends it the same way.\n",
            "With --service the same for the service, and 6 when it does not answer this\n"
            "user: it answers Administrators and the users logged in at this computer.\n"};
}

// Agrees with the --service text above, which offers no --service-socket; change the two together.
bool takesServiceSocket()
{
    return false;
}

std::string desktopMissing(const EnvironmentLookup &, const char *)
{
    // Empty means a window can be shown; the environment is not consulted.
    return {};
}

} // namespace app::detail
