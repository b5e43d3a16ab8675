// What the command line says and checks differently on each system: the
// lines of the help about serial ports, the run without a window and the
// ways the program ends, and whether a window can be shown at all. Built
// from commandline_posix.cpp or commandline_win.cpp, picked by CMake.
#pragma once

#include "app/commandline.h"

#include <string>

namespace app::detail {

// The lines of the help that differ between the systems, each ending in a
// line feed.
struct HelpWords
{
    const char *ports; // where the serial ports and the program's files are
    const char *headless; // the --headless option
    const char *service; // the --service options, where the system runs the relay as a service
    const char *ending; // what ends the program
    const char *refused; // the exit status of a --status the service refuses
};
HelpWords helpWords();

// Whether --service-socket is an option here (Windows' service answers at a
// named pipe of its own).
bool takesServiceSocket();

// The message for a run that would show a window where there is no desktop
// to show it on (Qt would abort with one of its own), naming the program as
// `program` (argv[0]) was given; empty when a window can be shown.
std::string desktopMissing(const EnvironmentLookup &lookup, const char *program);

} // namespace app::detail
