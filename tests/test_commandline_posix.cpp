// The command line on Linux: only where windows go to X11 or Wayland can the
// desktop be missing, and the help speaks of links, signals and the manual.
#include "test_commandline_platform.h"

#include <QTest>

namespace commandlinetest {

// Supplies this system's test cases to shared data-driven tests. The add functions append rows to
// the table of the test being prepared, so the caller must already have declared the columns, and
// each row streams its values in column order and type. The two help functions touch no table and
// just return word lists.
void addDesktopRows()
{
    QTest::newRow("nothing") << QStringList{} << QStringList{"HOME=/root"} << "velbrin" << "xvfb-run velbrin";
    // A variable that is set but empty counts the same as one that is missing, so the virtual
    // display is still suggested.
    QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << "velbrin"
                                   << "xvfb-run velbrin";
    QTest::newRow("empty platform") << QStringList{"--minimized"} << QStringList{"QT_QPA_PLATFORM="} << "velbrin"
                                    << "xvfb-run velbrin";
    // The program named as the user started it.
    QTest::newRow("from the build folder") << QStringList{} << QStringList{} << "./build-release/velbrin"
                                           << "xvfb-run ./build-release/velbrin";
    // The suggested command is meant for a shell, so a path with a space comes back in single
    // quotes.
    QTest::newRow("path with a space") << QStringList{} << QStringList{} << "/opt/my tools/velbrin"
                                       << "xvfb-run '/opt/my tools/velbrin'";
    // A single quote cannot stand inside single quotes: the expected text closes them, adds an
    // escaped quote and opens them again, giving 'o'\''neil' for that part.
    QTest::newRow("path with a quote") << QStringList{} << QStringList{} << "/home/o'neil/velbrin"
                                       << "xvfb-run '/home/o'\\''neil/velbrin'";
    // With an empty program name the suggestion falls back to plain velbrin.
    QTest::newRow("no name at all") << QStringList{} << QStringList{} << "" << "xvfb-run velbrin";
}

void addExecutableRows()
{
    // QByteArray is spelled out because Qt Test turns a bare string literal into a QString, which
    // would not match a QByteArray column.
    QTest::newRow("no desktop") << QStringList{} << QStringList{} << 1 << QByteArray()
                                << QByteArray("velbrin: no graphical desktop to show the window on");
    QTest::newRow("no desktop, empty DISPLAY") << QStringList{"--maximized"} << QStringList{"DISPLAY="} << 1
                                               << QByteArray() << QByteArray(VELBRIN_EXECUTABLE);
    // The socket's folder does not exist, so a service running on the test machine cannot answer
    // and change the result.
    QTest::newRow("--status --service with no service running")
        << QStringList{"--status", "--service", "--service-socket", "/nonexistent/velbrin.socket"} << QStringList{}
        << 3 << QByteArray()
        << QByteArray("velbrin: the Velbrin service is not running (nothing listens at "
                      "/nonexistent/velbrin.socket).\n");
    QTest::newRow("--service-socket on its own")
        << QStringList{"--service-socket", "/tmp/s"} << QStringList{} << 2 << QByteArray()
        << QByteArray("velbrin: --service-socket goes with --service\n");
}

// The service's socket may be put elsewhere (Windows' service has its pipe).
void addServiceRows()
{
    QTest::newRow("at a socket of one's own") << QStringList{"--service", "--service-socket", "/srv/v/s.socket"}
                                              << false << "/srv/v/s.socket";
    // The path is joined with an equals sign here and given as a separate argument above, so both
    // spellings are covered.
    QTest::newRow("ask there") << QStringList{"--status", "--service", "--service-socket=/srv/v/s.socket"} << true
                               << "/srv/v/s.socket";
}

void addSenderUsageErrorRows()
{
    QTest::newRow("service socket alone") << QStringList{"--service-socket", "/tmp/s"}
                                          << "--service-socket goes with --service";
    // An equals sign with nothing after it counts as a missing path, even though --service is
    // present.
    QTest::newRow("service socket of no name") << QStringList{"--service", "--service-socket="}
                                               << "--service-socket needs a path";
}

QStringList helpWordsPresent()
{
    return {"COMN links to serial devices", "xvfb-run velbrin", "SIGTERM", "SIGHUP", "standard error", "velbrin(1)",
            "--service", "--service-socket PATH", "members of group adm", "6 when it does not answer"};
}

QStringList helpWordsAbsent()
{
    return {"console", "Ctrl+C", "serial port COMN", "Windows service", "paramchange"};
}

} // namespace commandlinetest
