// What each system's test support file (testsupport_linux.cpp,
// testsupport_win.cpp) gives the shared part, testsupport.cpp.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

namespace testsupport {

// Readies a program the tests start for this system: its Qt platform, and
// how it takes signals.
void prepareProgram(QProcess &program, QProcessEnvironment &environment);

} // namespace testsupport
