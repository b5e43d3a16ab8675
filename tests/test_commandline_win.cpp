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
    // None without a desktop: a run with no desktop named would show its
    // window here. Only the service manager runs the service; from a prompt
    // it says so.
    QTest::newRow("--service from the command line")
        << QStringList{"--service"} << QStringList{} << 2 << QByteArray()
        << QByteArray("velbrin: --service is for Windows' service manager");
    QTest::newRow("--status --service with no service running")
        << QStringList{"--status", "--service"} << QStringList{} << 3 << QByteArray()
        << QByteArray("velbrin: the Velbrin service is not running (nothing listens at velbrin-service).\n");
}

// None: Windows' service has its pipe, and no --service-socket.
void addServiceRows() {}

void addSenderUsageErrorRows() {}

QStringList helpWordsPresent()
{
    return {"serial port COMN",
            "Closing the window ends the program",
            "reporting in the console",
            "Ctrl+C",
            "closing the console",
            "--service             the relay as the Windows service",
            "%ProgramData%\\Velbrin",
            "paramchange",
            "6 when it does not answer",
            "Administrators"};
}

QStringList helpWordsAbsent()
{
    return {"xvfb-run",       "SIGTERM", "SIGINT",           "SIGHUP",   "velbrin(1)",
            "links",          "standard error", "desktop", "--service-socket", "group adm"};
}

} // namespace commandlinetest
