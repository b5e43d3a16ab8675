// What each system's test support file (testsupport_linux.cpp,
// testsupport_win.cpp) gives the shared part, testsupport.cpp.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>

#include <utility>

namespace testsupport {

// Readies a program the tests start for this system: its Qt platform, and
// how it takes signals.
void prepareProgram(QProcess &program, QProcessEnvironment &environment);

// The variables that make a program log its info lines on standard error.
QList<std::pair<QByteArray, QByteArray>> infoLoggingEnvironment();

} // namespace testsupport
