// The command line on Windows: the desktop is always there, whatever the
// environment says, and the help speaks of COM ports and the console.
#include "test_commandline_platform.h"

#include <QTest>

namespace commandlinetest {

void addDesktopRows()
{
    QTest::newRow("nothing") << QStringList{} << QStringList{"HOME=/root"} << "velbrin" << QString();
    QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << "velbrin"
                                   << QString();
}

void addExecutableRows()
{
    // None: a run with no desktop named would show its window here.
}

QStringList helpWordsPresent()
{
    return {"serial port COMN", "Closing the window ends the program", "reporting in the console", "Ctrl+C",
            "closing the console"};
}

QStringList helpWordsAbsent()
{
    return {"xvfb-run", "SIGTERM", "SIGINT", "SIGHUP", "velbrin(1)", "links", "standard error", "desktop"};
}

} // namespace commandlinetest
