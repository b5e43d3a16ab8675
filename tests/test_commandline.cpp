// The command line: what the options ask for, and the built program's answer
// to help, version, a wrong option and a missing desktop, which it gives on
// the right stream with the right exit status, before it opens anything.
#include "app/commandline.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>
#include <vector>

using app::WindowState;

Q_DECLARE_METATYPE(app::WindowState)
Q_DECLARE_METATYPE(app::HelpSystem)

namespace {

// Parses args as the program's argv[1...] would be, in an environment that
// holds exactly the given NAME=value entries.
app::CommandLine parse(const QStringList &args, const QStringList &environment,
                       const QString &program = QStringLiteral("velbrin"))
{
    std::map<std::string, std::string> variables;
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(u'=');
        variables[entry.left(equals).toStdString()] = entry.mid(equals + 1).toStdString();
    }
    std::vector<std::string> storage{program.toStdString()};
    for (const QString &arg : args)
        storage.push_back(arg.toStdString());
    std::vector<const char *> argv;
    for (const std::string &arg : storage)
        argv.push_back(arg.c_str());
    return app::parseCommandLine(int(argv.size()), argv.data(), [&variables](const char *name) -> const char * {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    });
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void optionsArePassedOn_data();
    void optionsArePassedOn();
    void desktopCheck_data();
    void desktopCheck();
    void desktopMessageNamesTheProgramAsStarted_data();
    void desktopMessageNamesTheProgramAsStarted();
    void executableAnswersAndOpensNothing_data();
    void executableAnswersAndOpensNothing();
    void helpSpeaksOfItsSystem_data();
    void helpSpeaksOfItsSystem();
    void executableGivesThisSystemsHelp();
};

void TestCommandLine::optionsArePassedOn_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<WindowState>("windowState");
    QTest::addColumn<bool>("headless");

    QTest::newRow("none") << QStringList{} << WindowState::Normal << false;
    QTest::newRow("--minimized") << QStringList{"--minimized"} << WindowState::Minimized << false;
    QTest::newRow("-iconic") << QStringList{"-iconic"} << WindowState::Minimized << false;
    QTest::newRow("--maximized") << QStringList{"--maximized"} << WindowState::Maximized << false;
    QTest::newRow("--headless") << QStringList{"--headless"} << WindowState::Normal << true;
    QTest::newRow("the later window state wins") << QStringList{"--maximized", "-iconic"} << WindowState::Minimized << false;
    QTest::newRow("headless and a window state") << QStringList{"--headless", "--maximized"} << WindowState::Maximized << true;
    QTest::newRow("--status") << QStringList{"--status"} << WindowState::Normal << false;
}

void TestCommandLine::optionsArePassedOn()
{
    QFETCH(QStringList, args);
    QFETCH(WindowState, windowState);
    QFETCH(bool, headless);

    const app::CommandLine line = parse(args, {QStringLiteral("DISPLAY=:0")});
    QVERIFY(!line.exitCode);
    QCOMPARE(line.options.windowState, windowState);
    QCOMPARE(line.options.headless, headless);
    QCOMPARE(line.options.status, args.contains(QStringLiteral("--status")));
    QVERIFY(line.standardOutput.empty());
    QVERIFY(line.standardError.empty());
}

void TestCommandLine::desktopCheck_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("starts");

    QTest::newRow("X11") << QStringList{} << QStringList{"DISPLAY=:0"} << true;
    QTest::newRow("Wayland") << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << true;
    QTest::newRow("platform chosen by the user") << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << true;
    QTest::newRow("no window wanted") << QStringList{"--headless"} << QStringList{} << true;
    QTest::newRow("only a question to the running copy") << QStringList{"--status"} << QStringList{} << true;
#ifdef Q_OS_WIN
    // Windows always has its desktop: nothing in the environment names it.
    QTest::newRow("nothing") << QStringList{} << QStringList{"HOME=/root"} << true;
#else
    // Only where windows go to X11 or Wayland can the desktop be missing.
    QTest::newRow("nothing") << QStringList{} << QStringList{"HOME=/root"} << false;
    QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY=", "WAYLAND_DISPLAY="} << false;
    QTest::newRow("empty platform") << QStringList{"--minimized"} << QStringList{"QT_QPA_PLATFORM="} << false;
#endif
}

void TestCommandLine::desktopCheck()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(bool, starts);

    const app::CommandLine line = parse(args, environment);
    if (starts) {
        QVERIFY(!line.exitCode);
        QVERIFY(line.standardError.empty());
    } else {
        QCOMPARE(line.exitCode, std::optional<int>(1));
        QVERIFY(QByteArray::fromStdString(line.standardError).contains("xvfb-run velbrin"));
    }
    QVERIFY(line.standardOutput.empty());
}

void TestCommandLine::desktopMessageNamesTheProgramAsStarted_data()
{
#ifdef Q_OS_WIN
    QSKIP("Windows always has its desktop: this message is never given there");
#endif
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("command");

    QTest::newRow("from the PATH") << "velbrin" << "xvfb-run velbrin";
    QTest::newRow("from the build folder") << "./build-release/velbrin" << "xvfb-run ./build-release/velbrin";
    QTest::newRow("path with a space") << "/opt/my tools/velbrin" << "xvfb-run '/opt/my tools/velbrin'";
    QTest::newRow("path with a quote") << "/home/o'neil/velbrin" << "xvfb-run '/home/o'\\''neil/velbrin'";
    QTest::newRow("no name at all") << "" << "xvfb-run velbrin";
}

void TestCommandLine::desktopMessageNamesTheProgramAsStarted()
{
    QFETCH(QString, program);
    QFETCH(QString, command);

    const app::CommandLine line = parse({}, {}, program);
    QCOMPARE(line.exitCode, std::optional<int>(1));
    const QString message = QString::fromStdString(line.standardError);
    QVERIFY2(message.endsWith(QStringLiteral("\n    ") + command + u'\n'), qPrintable(message));
}

// Each row runs the built program in an empty folder with no desktop in its
// environment: a window, had it tried one, would end it with Qt's abort.
void TestCommandLine::executableAnswersAndOpensNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("standardOutput"); // what it starts with
    QTest::addColumn<QByteArray>("standardError"); // what it holds

    const QByteArray usage("Usage: velbrin [OPTION]...\n");
    const QByteArray version("velbrin " VELBRIN_VERSION "\n");
    QTest::newRow("--help") << QStringList{"--help"} << QStringList{} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << QStringList{} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << QStringList{} << 0 << version << QByteArray();
    QTest::newRow("--version after a window option")
        << QStringList{"--maximized", "--version"} << QStringList{} << 0 << version << QByteArray();
    QTest::newRow("--help with a desktop") << QStringList{"--help"} << QStringList{"DISPLAY=:0"} << 0 << usage
                                           << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QStringList{} << 2 << QByteArray()
                                    << QByteArray("velbrin: unknown option '--bogus'\nUsage: velbrin");
    QTest::newRow("unknown option beats --help") << QStringList{"--help", "-x"} << QStringList{} << 2
                                                 << QByteArray() << QByteArray("unknown option '-x'");
    QTest::newRow("Qt's own options are not taken")
        << QStringList{"-platform", "offscreen"} << QStringList{} << 2 << QByteArray()
        << QByteArray("unknown option '-platform'");
    QTest::newRow("--status with no copy running")
        << QStringList{"--status"} << QStringList{} << 3 << QByteArray()
        << QByteArray("velbrin: no copy of velbrin is running for this user.\n");
    QTest::newRow("argument") << QStringList{"datalog.txt"} << QStringList{} << 2 << QByteArray()
                              << QByteArray("unexpected argument 'datalog.txt'");
#ifndef Q_OS_WIN // the desktop is never missing there
    QTest::newRow("no desktop") << QStringList{} << QStringList{} << 1 << QByteArray()
                                << QByteArray("velbrin: no graphical desktop to show the window on");
    QTest::newRow("no desktop, empty DISPLAY") << QStringList{"--maximized"} << QStringList{"DISPLAY="} << 1
                                               << QByteArray() << QByteArray(VELBRIN_EXECUTABLE);
#endif
}

void TestCommandLine::executableAnswersAndOpensNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, standardOutput);
    QFETCH(QByteArray, standardError);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // A runtime folder of its own: no copy the user runs is ever asked.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const QString &entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));

    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELBRIN_EXECUTABLE), args);
    QVERIFY(program.waitForFinished(15000));
    QByteArray out = program.readAllStandardOutput();
    QByteArray err = program.readAllStandardError();
#ifdef Q_OS_WIN
    // The C library's text mode ends lines with CR LF.
    out.replace("\r\n", "\n");
    err.replace("\r\n", "\n");
#endif

    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    if (standardOutput.isEmpty())
        QVERIFY2(out.isEmpty(), out.constData());
    else
        QVERIFY2(out.startsWith(standardOutput), out.constData());
    if (args == QStringList{QStringLiteral("--help")})
        QVERIFY2(out.contains("\n  --status "), out.constData());
    if (standardError.isEmpty())
        QVERIFY2(err.isEmpty(), err.constData());
    else
        QVERIFY2(err.contains(standardError), err.constData());
    // No settings file, data log or anything else was made.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

// Each system's help names that system's ports and ways of ending the
// program, and none of the other's. Both texts are checked on either system.
void TestCommandLine::helpSpeaksOfItsSystem_data()
{
    QTest::addColumn<app::HelpSystem>("system");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("Linux") << app::HelpSystem::Linux
                           << QStringList{"COMN links to serial devices", "xvfb-run velbrin", "SIGTERM", "SIGHUP",
                                          "standard error", "velbrin(1)"}
                           << QStringList{"console", "Ctrl+C", "serial port COMN"};
    QTest::newRow("Windows") << app::HelpSystem::Windows
                             << QStringList{"serial port COMN", "Closing the window ends the program",
                                            "reporting in the console", "Ctrl+C", "closing the console"}
                             << QStringList{"xvfb-run", "SIGTERM", "SIGINT", "SIGHUP", "velbrin(1)", "links",
                                            "standard error", "desktop"};
}

void TestCommandLine::helpSpeaksOfItsSystem()
{
    QFETCH(app::HelpSystem, system);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);

    const QString help = QString::fromStdString(app::usageText(system));
    QVERIFY2(help.startsWith(QStringLiteral("Usage: velbrin [OPTION]...\n")), qPrintable(help));
    for (const char *option : {"--minimized, -iconic", "--maximized", "--headless", "-h, --help", "--version"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // The exit statuses that tell a script why --status printed nothing.
    for (const char *status : {"0 with the five lines", "3 when no copy runs", "4 when a copy runs but does not answer",
                               "5 when the place where the copies meet"})
        QVERIFY2(help.simplified().contains(QLatin1String(status)), status);
    for (const QString &words : present)
        QVERIFY2(help.contains(words), qPrintable(words + QStringLiteral(" missing from:\n") + help));
    for (const QString &words : absent)
        QVERIFY2(!help.contains(words), qPrintable(words + QStringLiteral(" in:\n") + help));
    for (const QString &line : help.split(u'\n'))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

// The built program prints its own system's help, whole.
void TestCommandLine::executableGivesThisSystemsHelp()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(VELBRIN_EXECUTABLE), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(15000));
    QByteArray out = program.readAllStandardOutput();
    out.replace("\r\n", "\n"); // Windows' text mode
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(out, QByteArray::fromStdString(app::usageText(app::ThisHelpSystem)));
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
