// The command line on Windows: serial ports named COMN, the console's
// control events, and a desktop that is always there.
#include "app/commandline_p.h"

namespace app::detail {

HelpWords helpWords()
{
    return {"channel. The settings file velbrink7.dat and the data log datalog.txt are\n"
            "in the working directory; port number N is the serial port COMN.\n",
            "  --headless            run without a window, reporting in the console;\n"
            "                        a serial port missing at start is looked for every\n"
            "                        second and stays chosen in velbrink7.dat (the window\n"
            "                        puts its channel back to NONE and saves 0)\n",
            "",
            "Closing the window ends the program, saving the port choices; with\n"
            "--headless, Ctrl+C, Ctrl+Break or closing the console ends it the same way.\n",
            ""};
}

bool takesServiceSocket()
{
    return false;
}

std::string desktopMissing(const EnvironmentLookup &, const char *)
{
    return {};
}

} // namespace app::detail
