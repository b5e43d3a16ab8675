// The program with its window: a QApplication, the MonitorWindow shown in
// the state asked for, and runSession().
#pragma once

#include "app/commandline.h"

namespace app {

// `requested`: the state the command line asked for (Normal: the
// desktop's show command decides); `recordFile`: --record's file, or empty.
int runWindow(int argc, char *argv[], WindowState requested, const QString &recordFile);

} // namespace app
