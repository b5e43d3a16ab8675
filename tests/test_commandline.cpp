// The command line: what the options ask for, and the built program's answer
// to help, version, a wrong option and a missing desktop, which it gives on
// the right stream with the right exit status, before it opens anything.
#include "app/commandline.h"
#include "test_commandline_platform.h"
#include "app/textescapes.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>
#include <vector>

using app::WindowState;

Q_DECLARE_METATYPE(app::WindowState)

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
    void executableAnswersAndOpensNothing_data();
    void executableAnswersAndOpensNothing();
    void helpSpeaksOfItsSystem();
    void executableGivesThisSystemsHelp();
    void serviceOptions_data();
    void serviceOptions();
    void senderOptions_data();
    void senderOptions();
    void senderUsageErrors_data();
    void senderUsageErrors();
    void escapes_data();
    void escapes();
    void badEscapes_data();
    void badEscapes();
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
    QTest::newRow("the later window state wins")
        << QStringList{"--maximized", "-iconic"} << WindowState::Minimized << false;
    QTest::newRow("headless and a window state")
        << QStringList{"--headless", "--maximized"} << WindowState::Maximized << true;
    QTest::newRow("--status") << QStringList{"--status"} << WindowState::Normal << false;
    QTest::newRow("--record with the window") << QStringList{"--record", "meet 1.pcap"} << WindowState::Normal << false;
    QTest::newRow("--record headless") << QStringList{"--headless", "--record", "m.pcap"} << WindowState::Normal
                                       << true;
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
    const qsizetype record = args.indexOf(QStringLiteral("--record"));
    QCOMPARE(line.options.recordFile, record >= 0 ? args.value(record + 1) : QString());
    QVERIFY(line.standardOutput.empty());
    QVERIFY(line.standardError.empty());
}

// Whether a window can be shown: where it cannot, the program ends with a
// message that names it as it was started, ready to paste after xvfb-run.
void TestCommandLine::desktopCheck_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("command"); // in the message; empty: the program starts

    const QString velbrin = QStringLiteral("velbrin");
    QTest::newRow("X11") << QStringList{} << QStringList{"DISPLAY=:0"} << velbrin << QString();
    QTest::newRow("Wayland") << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << velbrin << QString();
    QTest::newRow("platform chosen by the user")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << velbrin << QString();
    QTest::newRow("no window wanted") << QStringList{"--headless"} << QStringList{} << velbrin << QString();
    QTest::newRow("only a question to the running copy")
        << QStringList{"--status"} << QStringList{} << velbrin << QString();
    QTest::newRow("the service") << QStringList{"--service"} << QStringList{} << velbrin << QString();
    commandlinetest::addDesktopRows();
}

void TestCommandLine::desktopCheck()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QString, program);
    QFETCH(QString, command);

    const app::CommandLine line = parse(args, environment, program);
    if (command.isEmpty()) {
        QVERIFY(!line.exitCode);
        QVERIFY(line.standardError.empty());
    } else {
        QCOMPARE(line.exitCode, std::optional<int>(1));
        const QString message = QString::fromStdString(line.standardError);
        QVERIFY2(message.startsWith(QStringLiteral("velbrin: no graphical desktop")), qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral("\n    ") + command + u'\n'), qPrintable(message));
    }
    QVERIFY(line.standardOutput.empty());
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
    QTest::newRow("--help with a desktop")
        << QStringList{"--help"} << QStringList{"DISPLAY=:0"} << 0 << usage << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--bogus"} << QStringList{} << 2 << QByteArray()
                                    << QByteArray("velbrin: unknown option '--bogus'\nUsage: velbrin");
    QTest::newRow("unknown option beats --help")
        << QStringList{"--help", "-x"} << QStringList{} << 2 << QByteArray() << QByteArray("unknown option '-x'");
    QTest::newRow("Qt's own options are not taken") << QStringList{"-platform", "offscreen"} << QStringList{} << 2
                                                    << QByteArray() << QByteArray("unknown option '-platform'");
    QTest::newRow("--status with no copy running")
        << QStringList{"--status"} << QStringList{} << 3 << QByteArray()
        << QByteArray("velbrin: no copy of velbrin is running for this user.\n");
    QTest::newRow("--send with a bad escape")
        << QStringList{"--send", "0", "A\\q"} << QStringList{} << 2 << QByteArray()
        << QByteArray("velbrin: --send TEXT: unknown escape '\\q' at byte 2; the escapes are");
    QTest::newRow("--replay of a file that is not there")
        << QStringList{"--replay", "meet.pcap"} << QStringList{} << 1 << QByteArray()
        << QByteArray("velbrin: meet.pcap: no such file\n");
    QTest::newRow("argument") << QStringList{"datalog.txt"} << QStringList{} << 2 << QByteArray()
                              << QByteArray("unexpected argument 'datalog.txt'");
    commandlinetest::addExecutableRows();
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
    // On Windows the C library's text mode ends lines with CR LF.
    out.replace("\r\n", "\n");
    err.replace("\r\n", "\n");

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

// The help names every option, the exit statuses of --status, and this
// system's ports and ways of ending the program, none of the other's.
void TestCommandLine::helpSpeaksOfItsSystem()
{
    const QString help = QString::fromStdString(app::usageText());
    QVERIFY2(help.startsWith(QStringLiteral("Usage: velbrin [OPTION]...\n")), qPrintable(help));
    for (const char *option : {"--minimized, -iconic", "--maximized", "--headless", "-h, --help", "--version",
                               "--send CHANNEL TEXT", "--repeat N", "--interval MS", "--replay FILE", "--speed X",
                               "--only-port P", "--to HOST", "\\r \\n \\t \\\\ \\xHH"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // The exit statuses that tell a script why --status printed nothing.
    for (const char *status : {"0 with the five lines", "3 when no copy runs", "4 when a copy runs but does not answer",
                               "5 when the place where the copies meet"})
        QVERIFY2(help.simplified().contains(QLatin1String(status)), status);
    for (const QString &words : commandlinetest::helpWordsPresent())
        QVERIFY2(help.contains(words), qPrintable(words + QStringLiteral(" missing from:\n") + help));
    for (const QString &words : commandlinetest::helpWordsAbsent())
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
    QCOMPARE(out, QByteArray::fromStdString(app::usageText()));
}

// --send and --replay with their values: what the sender is asked to do.
// They need no desktop.
void TestCommandLine::serviceOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("status");
    QTest::addColumn<QString>("socket"); // empty: the system's place

    QTest::newRow("run as the service") << QStringList{"--service"} << false << QString();
    QTest::newRow("ask the service") << QStringList{"--status", "--service"} << true << QString();
    QTest::newRow("ask it, the other order") << QStringList{"--service", "--status"} << true << QString();
    commandlinetest::addServiceRows();
}

void TestCommandLine::serviceOptions()
{
    QFETCH(QStringList, args);
    QFETCH(bool, status);
    QFETCH(QString, socket);

    // No desktop needed: it has no window.
    const app::CommandLine line = parse(args, {});
    QVERIFY2(!line.exitCode, line.standardError.c_str());
    QVERIFY(line.options.service);
    QCOMPARE(line.options.status, status);
    QVERIFY(!line.options.headless);
    QCOMPARE(line.options.serviceSocket, socket);
}

void TestCommandLine::senderOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("channel"); // -1: not a send
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QString>("file"); // empty: not a replay
    QTest::addColumn<double>("speed");
    QTest::addColumn<QList<quint16>>("onlyPorts");
    QTest::addColumn<QString>("host");

    const QString local = QStringLiteral("127.0.0.1");
    QTest::newRow("send by channel") << QStringList{"--send", "2", "LAP 1"} << 2 << QByteArray("LAP 1") << 1 << 1000
                                     << QString() << 1.0 << QList<quint16>{} << local;
    QTest::newRow("send by port, escapes read") << QStringList{"--send", "29099",
                                                               "\\x02"
                                                               "A\\r"}
                                                << 4
                                                << QByteArray("\x02"
                                                              "A\r")
                                                << 1 << 1000 << QString() << 1.0 << QList<quint16>{} << local;
    QTest::newRow("send repeated, elsewhere")
        << QStringList{"--to", "scoreboard.local", "--send", "0", "", "--repeat", "5", "--interval=250"} << 0
        << QByteArray() << 5 << 250 << QString() << 1.0 << QList<quint16>{} << "scoreboard.local";
    QTest::newRow("replay") << QStringList{"--replay", "meet.pcap"} << -1 << QByteArray() << 1 << 1000 << "meet.pcap"
                            << 1.0 << QList<quint16>{} << local;
    QTest::newRow("replay fast, two ports, elsewhere")
        << QStringList{"--replay=meet.pcapng", "--speed", "2.5",     "--only-port", "29103",
                       "--only-port=29001",    "--to",    "10.0.0.7"}
        << -1 << QByteArray() << 1 << 1000 << "meet.pcapng" << 2.5 << QList<quint16>{29103, 29001} << "10.0.0.7";
    QTest::newRow("replay back to back") << QStringList{"--speed", "0", "--replay", "a b.pcap"} << -1 << QByteArray()
                                         << 1 << 1000 << "a b.pcap" << 0.0 << QList<quint16>{} << local;
}

void TestCommandLine::senderOptions()
{
    QFETCH(QStringList, args);
    QFETCH(int, channel);
    QFETCH(QByteArray, text);
    QFETCH(int, repeat);
    QFETCH(int, intervalMs);
    QFETCH(QString, file);
    QFETCH(double, speed);
    QFETCH(QList<quint16>, onlyPorts);
    QFETCH(QString, host);

    const app::CommandLine line = parse(args, {});
    QVERIFY2(!line.exitCode, line.standardError.c_str());
    QCOMPARE(line.options.send.has_value(), channel >= 0);
    QCOMPARE(line.options.replay.has_value(), !file.isEmpty());
    if (line.options.send) {
        QCOMPARE(line.options.send->channel, channel);
        QCOMPARE(line.options.send->text, text);
        QCOMPARE(line.options.send->repeat, repeat);
        QCOMPARE(line.options.send->intervalMs, intervalMs);
        QCOMPARE(line.options.send->host, host);
    } else {
        QCOMPARE(line.options.replay->file, file);
        QCOMPARE(line.options.replay->speed, speed);
        QCOMPARE(line.options.replay->onlyPorts, onlyPorts);
        QCOMPARE(line.options.replay->host, host);
    }
}

// A value the program cannot take is a usage error: status 2 and one line
// that says why, without the whole help.
void TestCommandLine::senderUsageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no such channel") << QStringList{"--send", "5", "X"} << "'5' is not a channel: give 0 to 4";
    QTest::newRow("a port of no channel") << QStringList{"--send", "29002", "X"} << "'29002' is not a channel";
    QTest::newRow("send without its text") << QStringList{"--send", "1"} << "--send needs two values";
    QTest::newRow("send with '='") << QStringList{"--send=1", "X", "Y"} << "--send takes CHANNEL and TEXT as two";
    QTest::newRow("bad escape") << QStringList{"--send", "1", "\\e[2J"} << "unknown escape '\\e' at byte 1";
    QTest::newRow("short hex escape") << QStringList{"--send", "1", "A\\x4"} << "'\\x' at byte 2 needs two hex";
    QTest::newRow("lone backslash") << QStringList{"--send", "1", "A\\"} << "a lone backslash ends the text";
    QTest::newRow("repeat of none") << QStringList{"--send", "1", "X", "--repeat", "0"}
                                    << "--repeat needs a count of 1 or more";
    QTest::newRow("negative interval") << QStringList{"--send", "1", "X", "--repeat", "2", "--interval", "-5"}
                                       << "--interval needs milliseconds";
    QTest::newRow("replay without a file") << QStringList{"--replay"} << "--replay needs a value";
    QTest::newRow("negative speed") << QStringList{"--replay", "a.pcap", "--speed", "-1"}
                                    << "--speed needs a number of 0 or more";
    QTest::newRow("speed in words") << QStringList{"--replay", "a.pcap", "--speed", "fast"} << "not 'fast'";
    QTest::newRow("endless speed") << QStringList{"--replay", "a.pcap", "--speed", "inf"} << "not 'inf'";
    QTest::newRow("port of no channel") << QStringList{"--replay", "a.pcap", "--only-port", "53"}
                                        << "'53' is not one of the ports 29001, 29104, 29103, 29105, 29099";
    QTest::newRow("both at once") << QStringList{"--send", "1", "X", "--replay", "a.pcap"}
                                  << "--send and --replay cannot be given together";
    QTest::newRow("with a window option")
        << QStringList{"--replay", "a.pcap", "--minimized"} << "it takes no --minimized";
    QTest::newRow("with --headless") << QStringList{"--headless", "--send", "1", "X"} << "it takes no --headless";
    QTest::newRow("speed without replay")
        << QStringList{"--send", "1", "X", "--speed", "2"} << "--speed goes with --replay";
    QTest::newRow("repeat without send") << QStringList{"--replay", "a.pcap", "--repeat", "2"}
                                         << "--repeat goes with --send";
    QTest::newRow("host alone") << QStringList{"--to", "10.0.0.7"} << "--to goes with --send or --replay";
    QTest::newRow("service with a window") << QStringList{"--service", "--minimized"}
                                           << "--service runs the relay without a window; it takes no --minimized";
    QTest::newRow("service and headless") << QStringList{"--headless", "--service"} << "it takes no --headless";
    QTest::newRow("service sends nothing") << QStringList{"--service", "--send", "1", "X"} << "it takes no --service";
    commandlinetest::addSenderUsageErrorRows();
    QTest::newRow("record without a file") << QStringList{"--headless", "--record"} << "--record needs a value";
    QTest::newRow("record an empty name") << QStringList{"--record="} << "--record needs a file name";
    QTest::newRow("record while replaying")
        << QStringList{"--replay", "a.pcap", "--record", "b.pcap"}
        << "--record goes with the relay (the window or --headless), not with --replay";
    QTest::newRow("record while sending") << QStringList{"--record", "b.pcap", "--send", "1", "X"} << "not with --send";
    QTest::newRow("record while asking") << QStringList{"--status", "--record", "b.pcap"} << "not with --status";
}

void TestCommandLine::senderUsageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);

    const app::CommandLine line = parse(args, {QStringLiteral("DISPLAY=:0")});
    QCOMPARE(line.exitCode, std::optional<int>(app::ExitUsage));
    const QString message = QString::fromStdString(line.standardError);
    QVERIFY2(message.startsWith(QStringLiteral("velbrin: ")), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    QCOMPARE(message.count(u'\n'), 1);
    QVERIFY(line.standardOutput.empty());
}

void TestCommandLine::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << "LAP 12 01:02" << QByteArray("LAP 12 01:02");
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("line ends and tab") << "A\\r\\nB\\tC" << QByteArray("A\r\nB\tC");
    QTest::newRow("backslash") << "C:\\\\TIMING" << QByteArray("C:\\TIMING");
    QTest::newRow("hex, either case") << "\\x1b[2J\\xFf\\x00" << QByteArray("\x1b[2J\xff\0", 6);
    QTest::newRow("hex takes two digits only") << "\\x414" << QByteArray("A4");
    QTest::newRow("escape at the end") << "END\\r" << QByteArray("END\r");
}

void TestCommandLine::escapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    std::string error;
    const std::optional<std::string> decoded = app::decodeEscapes(text.toStdString(), &error);
    QVERIFY2(decoded, error.c_str());
    QCOMPARE(QByteArray::fromStdString(*decoded), bytes);
}

void TestCommandLine::badEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown letter") << "AB\\q"
                                    << "unknown escape '\\q' at byte 3";
    QTest::newRow("octal is not taken") << "\\033"
                                        << "unknown escape '\\0' at byte 1";
    QTest::newRow("quote is not taken") << "\\\""
                                        << "unknown escape '\\\"' at byte 1";
    QTest::newRow("hex without digits") << "\\xZZ"
                                        << "'\\x' at byte 1 needs two hex digits";
    QTest::newRow("hex cut by the end") << "A\\xF"
                                        << "'\\x' at byte 2 needs two hex digits";
    QTest::newRow("lone backslash") << "ABC\\"
                                    << "a lone backslash ends the text";
}

void TestCommandLine::badEscapes()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);

    std::string error;
    QVERIFY(!app::decodeEscapes(text.toStdString(), &error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    QVERIFY(error.find('\n') == std::string::npos);
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
