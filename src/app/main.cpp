// Program entry: the command line, then the window, or the relay alone.
#include "app/commandline.h"
#include "app/runsession.h"
#include "app/runwindow.h"
#include "app/servicerun.h"
#include "platform/service.h"
#include "platform/singleinstance.h"
#include "platform/startmode.h"
#include "relay/statusreport.h"
#include "sender/sender.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// `velbrin --status` (or `--status --service`): the running copy's (or the
// service's) five lines on standard output and status 0, or one line on
// standard error that says why not, with a status of its own for each
// reason (see commandline.h), so that a script can tell a copy that is not
// there from one that does not answer.
int askForStatus(int argc, char *argv[], const app::StartOptions &options)
{
    QCoreApplication application(argc, argv);
    const QString serviceAddress = options.serviceSocket.isEmpty() ? platform::serviceAddress() : options.serviceSocket;
    const velbrin::Result<QByteArray> answer = options.service
                                                   ? platform::SingleInstance::askService("status", serviceAddress)
                                                   : platform::SingleInstance::ask("status");
    const char *who = options.service ? "the Velbrin service" : "a copy of velbrin";
    if (answer.ok()) {
        const QByteArray &text = answer.value();
        if (relay::isStatusReport(text)) {
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            return 0;
        }
        std::fprintf(stderr, "velbrin: the answer of %s was not its status; it may be ending.\n",
                     options.service ? "the Velbrin service" : "the running copy");
        return app::ExitNoAnswer;
    }
    switch (answer.kind()) {
    case velbrin::ErrorKind::NoAnswer:
        std::fprintf(stderr, "velbrin: %s runs but did not answer within %d s (stopped, or too busy).\n", who,
                     platform::SingleInstance::AskMilliseconds / 1000);
        return app::ExitNoAnswer;
    case velbrin::ErrorKind::Refused:
        std::fprintf(stderr, "velbrin: the Velbrin service did not answer this user: %s.\n",
                     qPrintable(answer.message()));
        return app::ExitRefused;
    case velbrin::ErrorKind::NotFound:
        break;
    case velbrin::ErrorKind::Unusable: // something in the way, or another user's program
    case velbrin::ErrorKind::InUse:
    case velbrin::ErrorKind::Failed:
        std::fprintf(stderr, "velbrin: cannot ask %s: %s.\n",
                     options.service ? "the Velbrin service" : "a running copy", qPrintable(answer.message()));
        return app::ExitCannotAsk;
    }
    if (options.service)
        std::fprintf(stderr, "velbrin: the Velbrin service is not running (nothing listens at %s).\n",
                     qPrintable(serviceAddress));
    else
        std::fputs("velbrin: no copy of velbrin is running for this user.\n", stderr);
    return app::ExitNotRunning;
}

// `velbrin --send` and `velbrin --replay`: a plain QCoreApplication (for
// the host name look-up), no window, no relay, no one-copy guard: they are
// senders like any other on the network, and a running copy is their
// receiver.
int sendFromCommandLine(int argc, char *argv[], const app::StartOptions &options)
{
    QCoreApplication application(argc, argv);
    sender::Console console;
    console.progress = platform::isTerminal(stderr);
    if (options.send)
        return sender::sendText(*options.send, console);
    return sender::replay(*options.replay, console);
}

} // namespace

int main(int argc, char *argv[])
{
    platform::useParentConsole();
    // Help, version, a wrong option or no desktop: answered before Qt starts,
    // so nothing is opened.
    const app::CommandLine commandLine =
        app::parseCommandLine(argc, argv, [](const char *name) { return std::getenv(name); });
    if (commandLine.exitCode) {
        std::fputs(commandLine.standardOutput.c_str(), stdout);
        std::fputs(commandLine.standardError.c_str(), stderr);
        return *commandLine.exitCode;
    }
    // Qt's own event loop in every thread, not GLib's: the relay thread wakes
    // once for each datagram that comes alone, and through GLib's loop that
    // wake-up costs a text some 10 µs on its way to the device
    // (docs/benchmark.md). A QT_NO_GLIB the user set is left as it is.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    if (commandLine.options.status)
        return askForStatus(argc, argv, commandLine.options);
    if (commandLine.options.send || commandLine.options.replay)
        return sendFromCommandLine(argc, argv, commandLine.options);
    if (commandLine.options.service) {
        const QString &socket = commandLine.options.serviceSocket;
        const QString address = socket.isEmpty() ? platform::serviceAddress() : socket;
        return app::runService(argc, argv, address,
                               [&commandLine](int argc, char *argv[], const QString &address,
                                              platform::ServiceControl *control) {
                                   return app::runHeadless(argc, argv, commandLine.options.recordFile, address,
                                                           control);
                               });
    }
    if (commandLine.options.headless)
        return app::runHeadless(argc, argv, commandLine.options.recordFile);
    return app::runWindow(argc, argv, commandLine.options.windowState, commandLine.options.recordFile);
}
