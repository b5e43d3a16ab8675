/*
 * Turns the program's arguments into one CommandLine result: options to run with, or an exit
 * status with the text to print. Nothing is printed and the process is not ended here; that is
 * left to the caller. parseCommandLine reads the arguments from left to right and returns at the
 * first bad one. Once the loop is through, it checks which options may stand together, so their
 * order on the line does not matter for that. Help, version and the check for a desktop come last,
 * in that order.
 */
#include "app/commandline.h"

#include "app/commandline_p.h"
#include "app/textescapes.h"
#include "common/channeltable.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace app {

namespace {

// Starts from a fresh CommandLine, so options parsed before the ending are dropped and the caller
// gets only the status and the two texts.
CommandLine endNow(int exitCode, std::string out, std::string err)
{
    CommandLine result;
    result.exitCode = exitCode;
    result.standardOutput = std::move(out);
    result.standardError = std::move(err);
    return result;
}

// A value the user gave that the program cannot take: a one-line reason
// and the usage status, without the whole help.
CommandLine badValue(const std::string &reason)
{
    return endNow(ExitUsage, {}, "velbrin: " + reason + "\n");
}

// Takes plain decimal digits only: a sign, a space, a point or a 0x prefix gives nullopt, as does
// a value outside least to most. Both bounds are themselves allowed.
std::optional<long long> wholeNumber(const std::string &text, long long least, long long most)
{
    // The length limit keeps std::stoll from throwing: 12 digits reach 999999999999 at most, which
    // fits a long long. It counts leading zeros too, so thirteen characters are refused even when
    // they spell 1.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12)
        return std::nullopt;
    const long long value = std::stoll(text);
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

// CHANNEL of --send: the channel's number, or its port.
std::optional<int> channelNamed(const std::string &text)
{
    if (const auto number = wholeNumber(text, 0, 65535)) {
        // Small numbers are channel indexes and are tried first: "2" gives channel 2 at once,
        // while "29104" is no index and goes on to the search by port. A number that is neither
        // ends in nullopt.
        if (*number < velbrin::ChannelCount)
            return int(*number);
        for (int c = 0; c < velbrin::ChannelCount; ++c) {
            if (velbrin::ChannelTable[c].udpPort == *number)
                return c;
        }
    }
    return std::nullopt;
}

std::string portList()
{
    std::string list;
    // The separator goes in front of each port but the first, so the list has no trailing comma.
    // It is built from the table, so the error messages that use it follow a changed port.
    for (const velbrin::Channel &channel : velbrin::ChannelTable)
        list += (list.empty() ? "" : ", ") + std::to_string(channel.udpPort);
    return list;
}

} // namespace

std::string usageText()
{
    // The pieces that vary come from helpWords; the rest is fixed text. The ports, the channel
    // range and the defaults are written out in it, so a change to the channel table or to a
    // default has to be made here as well.
    const detail::HelpWords words = detail::helpWords();
    return std::string("Usage: velbrin [OPTION]...\n"
                       "Show the UDP text messages that arrive on five fixed ports (29001, 29104,\n"
                       "29103, 29105, 29099) and relay each one to the serial port chosen for its\n")
           + words.ports
           + "\n"
             "  --minimized, -iconic  start with the window minimized\n"
             "  --maximized           start with the window maximized\n"
           + words.headless + words.service
           + "  --status              print how the running copy's channels are doing, one\n"
             "                        line of key=value fields per channel, and exit\n"
             "  --send CHANNEL TEXT   send TEXT once as a UDP datagram to the port of\n"
             "                        CHANNEL (0 to 4, or the port itself), as any sender\n"
             "                        on the network does, and exit; TEXT takes the\n"
             "                        escapes \\r \\n \\t \\\\ \\xHH\n"
             "    --repeat N          send it N times,\n"
             "    --interval MS       MS milliseconds apart (default 1000)\n"
             "  --replay FILE         send the UDP datagrams to the five ports in a capture\n"
             "                        file (pcap or pcapng, as tcpdump and Wireshark\n"
             "                        write) again, with the capture's timing, and exit\n"
             "    --speed X           X times as fast (default 1); 0 sends them back to\n"
             "                        back, each once the system has taken the last\n"
             "    --only-port P       only those to port P (may be given again)\n"
             "  --to HOST             where --send and --replay send (default 127.0.0.1)\n"
             "  --record FILE         also write every datagram received on the five\n"
             "                        ports (too long ones too) to the pcap capture FILE,\n"
             "                        with its arrival time and sender, for tcpdump,\n"
             "                        Wireshark or --replay; an existing FILE is appended\n"
             "                        to (only a raw-IPv4 capture that --record wrote)\n"
             "  -h, --help            print this help and exit\n"
             "  --version             print the version and exit\n"
             "\n"
           + words.ending
           + "\n"
             "Exit status of --status: 0 with the five lines printed; 3 when no copy runs\n"
             "for this user; 4 when a copy runs but does not answer within 2 seconds\n"
             "(stopped, or too busy); 5 when the place where the copies meet cannot be\n"
             "used (it belongs to another user), so whether a copy runs is not known.\n"
             "A run with --record whose FILE cannot be recorded to exits with status 7.\n"
           + words.refused;
}

// A bad value returns at once, even when --help was given before it: "--help --speed x" ends with
// the usage status and no help text.
CommandLine parseCommandLine(int argc, const char *const argv[], const EnvironmentLookup &lookup)
{
    CommandLine result;
    bool help = false;
    bool version = false;
    // --send and --replay, and the options that only they take, with the
    // first place each was given, for the checks at the end.
    std::vector<std::string> senderOptions;
    // Options about the window, the relay or --status, in the order given. --send and --replay
    // refuse them and name the first; --service goes through them all.
    std::vector<std::string> windowOptions;
    sender::SendRequest send;
    sender::ReplayRequest replay;
    bool sending = false;
    bool replaying = false;
    bool hostGiven = false;
    bool recordGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        // The values an option takes: the next arguments, or for one value
        // also --option=value.
        std::vector<std::string> values;
        // Fills values and moves the parse on: "--speed=2" yields "2" and cuts arg to "--speed",
        // while "--speed 2" steps i over the "2". Only the first '=' splits, so a value may hold
        // more of them. The next argument is taken whatever it looks like, so in "--to --help" the
        // host is "--help".
        const auto takeValues = [&](int count) -> bool {
            if (const size_t equals = arg.find('='); equals != std::string_view::npos && count == 1) {
                values.emplace_back(arg.substr(equals + 1));
                arg = arg.substr(0, equals);
                return true;
            }
            // The last value would be argv[i + count], which must lie below argc. With argc 3 and
            // the option at i = 2, one value would need argv[3], so it is refused.
            if (i + count >= argc)
                return false;
            for (int k = 1; k <= count; ++k)
                values.emplace_back(argv[i + k]);
            i += count;
            return true;
        };
        // The name without "=value" serves only to find how many values are wanted. An option that
        // takes none is still compared with its '=' part, so "--help=1" ends up as an unknown
        // option.
        const std::string name(arg.substr(0, arg.find('=')));
        const int wanted = name == "--send" ? 2
                           : (name == "--replay" || name == "--record" || name == "--speed" || name == "--to"
                              || name == "--only-port" || name == "--repeat" || name == "--interval"
                              || name == "--service-socket")
                               ? 1
                               : 0;
        // Must come before takeValues, which for two values ignores the '=': "--send=0 a b" would
        // otherwise take "a" and "b" and silently lose the 0.
        if (wanted == 2 && arg.find('=') != std::string_view::npos)
            return badValue(name + " takes CHANNEL and TEXT as two arguments, not after '='");
        if (wanted > 0) {
            if (!takeValues(wanted))
                return badValue(name + (wanted == 2 ? " needs two values, CHANNEL and TEXT" : " needs a value"));
            arg = name;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--minimized" || arg == "-iconic") {
            // Of several --minimized and --maximized the last one wins; they are not treated as a
            // conflict.
            result.options.windowState = WindowState::Minimized;
            windowOptions.emplace_back(arg);
        } else if (arg == "--maximized") {
            result.options.windowState = WindowState::Maximized;
            windowOptions.emplace_back(arg);
        } else if (arg == "--headless") {
            result.options.headless = true;
            windowOptions.emplace_back(arg);
        } else if (arg == "--status") {
            result.options.status = true;
            windowOptions.emplace_back(arg);
        } else if (arg == "--service") {
            result.options.service = true;
            windowOptions.emplace_back(arg);
        } else if (arg == "--service-socket") {
            // Where this option is not taken, the answer is worded like that for any unknown
            // option.
            if (!detail::takesServiceSocket())
                return endNow(ExitUsage, {}, "velbrin: unknown option '--service-socket'\n" + usageText());
            if (values[0].empty())
                return badValue("--service-socket needs a path");
            result.options.serviceSocket = QString::fromLocal8Bit(values[0].c_str());
        } else if (arg == "--send") {
            const std::optional<int> channel = channelNamed(values[0]);
            if (!channel)
                return badValue("--send: '" + values[0] + "' is not a channel: give 0 to 4, or one of the ports "
                                + portList());
            std::string why;
            const std::optional<std::string> text = decodeEscapes(values[1], &why);
            if (!text)
                return badValue("--send TEXT: " + why);
            send.channel = *channel;
            send.text = QByteArray::fromStdString(*text);
            sending = true;
        } else if (arg == "--replay") {
            if (values[0].empty())
                return badValue("--replay needs a file name");
            replay.file = QString::fromLocal8Bit(values[0].c_str());
            replaying = true;
        } else if (arg == "--record") {
            if (values[0].empty())
                return badValue("--record needs a file name");
            result.options.recordFile = QString::fromLocal8Bit(values[0].c_str());
            recordGiven = true;
        } else if (arg == "--speed") {
            char *end = nullptr;
            // strtod sets errno on a range error but does not clear it on success, so an old value
            // would make a good number look bad.
            errno = 0;
            const double speed = std::strtod(values[0].c_str(), &end);
            // The empty test is needed because strtod gives 0 for "" with end at the terminator,
            // and "--speed=" would then mean back to back. *end refuses trailing text as in "2x",
            // and isfinite refuses "inf" and "nan", which strtod accepts.
            if (values[0].empty() || *end != '\0' || errno != 0 || !std::isfinite(speed) || speed < 0)
                return badValue("--speed needs a number of 0 or more (1 keeps the capture's timing), not '" + values[0]
                                + "'");
            replay.speed = speed;
            senderOptions.emplace_back("--speed");
        } else if (arg == "--only-port") {
            const std::optional<long long> port = wholeNumber(values[0], 0, 65535);
            // port is tested first, so it is not dereferenced when wholeNumber refused the text.
            const bool known = port
                               && std::any_of(velbrin::ChannelTable.begin(), velbrin::ChannelTable.end(),
                                              [&](const velbrin::Channel &c) { return c.udpPort == *port; });
            if (!known)
                return badValue("--only-port: '" + values[0] + "' is not one of the ports " + portList());
            // A port given twice is kept once. The cast loses nothing, as wholeNumber held the
            // value to 65535.
            if (!replay.onlyPorts.contains(quint16(*port)))
                replay.onlyPorts.append(quint16(*port));
            senderOptions.emplace_back("--only-port");
        } else if (arg == "--to") {
            if (values[0].empty())
                return badValue("--to needs a host");
            // Stored in both requests because --to may stand before the --send or --replay it
            // belongs to.
            send.host = replay.host = QString::fromLocal8Bit(values[0].c_str());
            hostGiven = true;
        } else if (arg == "--repeat") {
            const std::optional<long long> repeat = wholeNumber(values[0], 1, 1000000000);
            if (!repeat)
                return badValue("--repeat needs a count of 1 or more, not '" + values[0] + "'");
            send.repeat = int(*repeat);
            senderOptions.emplace_back("--repeat");
        } else if (arg == "--interval") {
            const std::optional<long long> interval = wholeNumber(values[0], 0, 86400000);
            if (!interval)
                return badValue("--interval needs milliseconds, 0 to 86400000, not '" + values[0] + "'");
            send.intervalMs = int(*interval);
            senderOptions.emplace_back("--interval");
        } else {
            // A lone "-" and an empty argument count as unexpected arguments, not as options.
            const std::string what = arg.size() > 1 && arg.front() == '-' ? "unknown option" : "unexpected argument";
            return endNow(ExitUsage, {}, "velbrin: " + what + " '" + std::string(arg) + "'\n" + usageText());
        }
    }
    if (sending && replaying)
        return badValue("--send and --replay cannot be given together");
    if ((sending || replaying) && !windowOptions.empty())
        return badValue(std::string(sending ? "--send" : "--replay") + " runs without a window or relay; it takes no "
                        + windowOptions.front());
    for (const std::string &option : senderOptions) {
        const bool forSend = option == "--repeat" || option == "--interval";
        // --repeat and --interval need --send; the others in the list, --speed and --only-port,
        // need --replay. Both being given was refused above, so one flag settles it.
        if (forSend ? !sending : !replaying)
            return badValue(option + " goes with " + (forSend ? "--send" : "--replay"));
    }
    if (hostGiven && !sending && !replaying)
        return badValue("--to goes with --send or --replay");
    // --service is not refused here, since it runs the relay too.
    if (recordGiven && (sending || replaying || result.options.status))
        return badValue(std::string("--record goes with the relay (the window or --headless), not with ")
                        + (sending     ? "--send"
                           : replaying ? "--replay"
                                       : "--status"));
    // With --status beside it, --service is not held to this rule. Otherwise --headless is refused
    // as well as the window states.
    if (result.options.service && !result.options.status) {
        // The service is the relay without a window, and one copy of it.
        for (const std::string &option : windowOptions) {
            if (option != "--service")
                return badValue("--service runs the relay without a window; it takes no " + option);
        }
    }
    if (!result.options.serviceSocket.isEmpty() && !result.options.service)
        return badValue("--service-socket goes with --service");
    // A request is handed over only when its option was given, so a host stored by --to alone does
    // not look like a request.
    if (sending)
        result.options.send = send;
    if (replaying)
        result.options.replay = replay;
    // Reached only when the rest of the line is valid. With both --help and --version, help wins.
    if (help)
        return endNow(0, usageText(), {});
    if (version)
        return endNow(0, "velbrin " VELBRIN_VERSION "\n", {});
    const bool windowless = 
        result.options.headless || result.options.status || result.options.service || sending || replaying;
    // Checked last, so that --help, --version and the runs without a window work where there is no
    // desktop. A non-empty text from desktopMissing is the message for standard error; argv[0] may
    // be null or absent, and an empty name then stands in for it.
    if (!windowless) {
        if (std::string missing = detail::desktopMissing(lookup, argc > 0 && argv[0] ? argv[0] : "");
            !missing.empty())
            return endNow(ExitNoDesktop, {}, std::move(missing));
    }
    return result;
}

} // namespace app
