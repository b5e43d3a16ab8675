// What the command line's tests expect differently on each system: rows for
// their tables and the words of the help. test_commandline_posix.cpp or
// test_commandline_win.cpp, picked by CMake.
#pragma once

#include <QStringList>

namespace commandlinetest {

// Rows of desktopCheck (args, environment, program, command) that only this
// system has.
void addDesktopRows();
// Rows of executableAnswersAndOpensNothing (args, environment, exit code,
// standard output, standard error) that only this system has.
void addExecutableRows();
// Rows of serviceOptions (args, status, socket) that only this system has.
void addServiceRows();
// Rows of senderUsageErrors (args, message) that only this system has.
void addSenderUsageErrorRows();
// Words this system's help holds, and words of the other system's help.
QStringList helpWordsPresent();
QStringList helpWordsAbsent();

} // namespace commandlinetest
