// How the desktop asked for the program to be shown when it started it, and
// the console its reports go to, and whether that is a terminal. On Windows a shortcut or another program
// can ask for a minimised or maximised start without any option on the
// command line; a program without a console of its own writes to the one it
// was started from, if any. Elsewhere the command line says it all.
#pragma once

#include <cstdio>

namespace platform {

enum class StartShow { Default, Minimized, Maximized };

// The show command the program was started with (Windows), or Default.
StartShow startShow();

// Windows: when standard output and error lead nowhere, sends them to the
// console of the program that started this one (a command prompt), so that
// help, version and the relay's reports are seen there. Elsewhere nothing.
void useParentConsole();

// Whether `stream` leads to a terminal (a console) that a person watches,
// rather than to a file or a pipe: a progress line is for the former only.
bool isTerminal(std::FILE *stream);

} // namespace platform
