// Serial relay: a datagram in, its text readable on the device. Channel 1
// relays to a pseudo-terminal opened as COM1 at start-up; a thread reads the
// master side and timestamps every record. The same datagrams then go through
// socat to a second pseudo-terminal, as the yardstick.
#include "scenarios.h"

#include "reception/channellist.h"

#include <QProcess>
#include <QStandardPaths>

namespace bench {

namespace {

// Chooses the port, the list and the probe. The settings text in measureProgram must agree with
// it: there the second of the five lines is the one that is not 0.
constexpr int RelayChannel = 1;
// Each payload is a 9-digit sequence number and LF: the LF ends the record on
// socat's side, where nothing is added; the program adds its CR after it.
constexpr int Digits = 9;
// Keeps the runs' numbers apart, as one reader serves them all: the runs start at 10, 20 and 30
// million, so a late record of one run cannot be taken for the next one's. This holds while a run
// has no more than 10 million datagrams, and the numbers then still fit in nine digits.
constexpr quint64 RunSpacing = 10'000'000;

// One run: count datagrams numbered from base upwards, at rate per second, or back to back when
// rate is 0.
struct RunPlan
{
    QString name;
    int count = 0;
    double rate = 0;
    quint64 base = 0;
};

std::vector<Datagram> records(quint16 port, const RunPlan &plan)
{
    std::vector<Datagram> datagrams;
    datagrams.reserve(std::size_t(plan.count));
    for (int i = 0; i < plan.count; ++i)
        datagrams.push_back({port, sequencePayload(plan.base + quint64(i), Digits, "\n")});
    return datagrams;
}

// Median of the times from a line in the list to its record on the device.
double medianListToDevice(const LineWatcher &watcher, const RecordReader::Result &arrived)
{
    // Index i means the same datagram on both sides, counted from the run's base. A default time
    // point marks one that was never seen, and a pair lacking either time is left out. A line
    // added at 1000 us whose record arrives at 1350 us contributes 350.
    std::vector<double> micros;
    for (std::size_t i = 0; i < arrived.arrivals.size(); ++i) {
        const Clock::time_point added = watcher.addedAt(i);
        if (added != Clock::time_point{} && arrived.arrivals[i] != Clock::time_point{})
            micros.push_back(std::chrono::duration<double, std::micro>(arrived.arrivals[i] - added).count());
    }
    return percentile(micros, 50);
}

// What only the program's side has.
struct ProgramExtras
{
    // The two medians start at -1, meaning not measured, so that they cannot be mistaken for a
    // latency of zero.
    quint64 handled = 0;
    double toListP50 = -1;
    double listToDeviceP50 = -1;
    bool alive = false;
};

// Sends one run to port and waits until the reader has every record, or
// nothing more comes. The GUI thread runs the program's events meanwhile.
// For the program, watcher times the lines the window adds and extra takes
// the figures drawn from them.
Latency measure(quint16 port, const RunPlan &plan, RecordReader &reader, const Options &options,
                QStringList &notes, const QString &who, LineWatcher *watcher = nullptr, ProgramExtras *extra = nullptr)
{
    // Reader and watcher are told the run's number range before anything is sent. The reader is
    // reused from run to run, so without this it would still be expecting the previous range.
    reader.expect(plan.base, quint64(plan.count));
    if (watcher)
        watcher->reset(quint64(plan.count), plan.base);
    const qint64 drops0 = udpSocketDrops(port);
    Sender sender;
    sender.start(records(port, plan), plan.rate);
    // Progress is judged by records reaching the device, not by the window's handled count, so the
    // same wait serves socat, which has no window.
    settle([&] { return reader.received(); }, quint64(plan.count), [&] { return sender.finished(); },
           options.settleMs);
    // The sender's times go into the latencies below, so its thread must have ended first.
    sender.join();
    const RecordReader::Result arrived = reader.result();
    Latency latency = latencyOf(sender, arrived);
    const qint64 drops1 = udpSocketDrops(port);
    // The socket's counter is a running total, hence the difference; -1 means that it could not be
    // read before or after the run.
    latency.kernelDrops = drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0;
    // The socat runs pass neither pointer and skip these figures.
    if (watcher && extra) {
        extra->toListP50 = medianToList(sender, *watcher);
        extra->listToDeviceP50 = medianListToDevice(*watcher, arrived);
    }
    const QString name = who + QLatin1Char(' ') + plan.name;
    if (!sender.error().isEmpty())
        notes << name + QStringLiteral(": sender stopped: ") + sender.error();
    if (sender.retries() > 0)
        notes << name + QStringLiteral(": %1 sends retried for a full queue").arg(sender.retries());
    if (arrived.duplicates || arrived.outOfOrder || arrived.stray)
        notes << name + QStringLiteral(": %1 duplicate, %2 out of order, %3 stray records")
                            .arg(arrived.duplicates).arg(arrived.outOfOrder).arg(arrived.stray);
    return latency;
}

// Seven cells in the order of the seven columns that runSerial adds for each program. The loss is
// signed, so a surplus of received records shows as negative.
QStringList cells(const Latency &l)
{
    return {QString::number(l.sent), QString::number(l.received), QString::number(qint64(l.sent) - qint64(l.received)),
            l.kernelDrops < 0 ? QStringLiteral("?") : QString::number(l.kernelDrops),
            fixed(l.p50), fixed(l.p99), fixed(l.max)};
}

// Fills the socat columns when socat could not be run. The count must match cells(), or the
// columns after them would shift to the left.
QStringList noCells()
{
    QStringList none;
    for (int i = 0; i < 7; ++i)
        none << QStringLiteral("-");
    return none;
}

// The program's half: for every run a fresh window whose channel 1 opens
// COM1 (the pty) at start-up, at the channel's own 9600 baud.
bool measureProgram(const std::vector<RunPlan> &plans, const Options &options, std::vector<Latency> &out,
                    std::vector<ProgramExtras> &extras, QStringList &notes)
{
    // One device serves all the runs. It is declared before the reader, which uses its master
    // descriptor, and so outlives it.
    Pty pty;
    if (!pty.isValid()) {
        say(QStringLiteral("no pseudo-terminal"));
        return false;
    }
    RecordReader reader(pty.masterFd());
    for (const RunPlan &plan : plans) {
        // This window is destroyed at the end of each pass, before the next one is built on the
        // same device.
        BenchWindow window("0\r\n1\r\n0\r\n0\r\n0\r\n", {{1, pty.slavePath()}});
        if (!window.isValid()) {
            say(QStringLiteral("cannot start the window: ") + window.error());
            return false;
        }
        const QStringList lines = window.form().list(RelayChannel)->lines();
        // Without this check a port that failed to open would look like a run in which every
        // record was lost.
        if (!lines.contains(QStringLiteral("opening COM port 1"))) {
            say(QStringLiteral("COM1 did not open: channel 1 shows ") + lines.join(QStringLiteral(" | ")));
            return false;
        }
        LineWatcher watcher(window.form());
        ProgramExtras extra;
        // Results and extras get one entry per plan, in plan order; runSerial pairs them up by
        // index.
        out.push_back(measure(window.port(RelayChannel), plan, reader, options, notes, QStringLiteral("velbrin"),
                              &watcher, &extra));
        // Read before the probe below, which sends a datagram of its own.
        extra.handled = window.form().handledCount();
        extra.alive = window.handlesProbe(RelayChannel, options.settleMs);
        extras.push_back(extra);
        for (const QString &dialog : window.dialogs())
            notes << QStringLiteral("the window showed a dialog: ") + dialog;
    }
    return true;
}

// socat's half: UDP4-RECV on a free port relaying to a second pty.
bool measureSocat(const std::vector<RunPlan> &plans, const Options &options, std::vector<Latency> &out,
                  QStringList &notes)
{
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    // Being without socat is not fatal: runSerial carries on and prints dashes in its columns.
    if (socat.isEmpty()) {
        say(QStringLiteral("socat not installed"));
        return false;
    }
    Pty pty;
    const quint16 port = freeUdpPort();
    if (!pty.isValid() || port == 0) {
        say(QStringLiteral("no pseudo-terminal or no free port for socat"));
        return false;
    }
    QProcess process;
    // -u makes socat copy one way only, from the UDP socket to the device. raw and echo=0 keep the
    // terminal layer from altering the bytes or echoing them back.
    const QStringList arguments{QStringLiteral("-u"), QStringLiteral("UDP4-RECV:%1").arg(port),
                                pty.slavePath() + QStringLiteral(",raw,echo=0")};
    process.start(socat, arguments);
    // A started process is not yet a listening one, and datagrams sent before the port is bound
    // would be lost. The wait also ends early if socat exits, so the state is checked once more at
    // the end to tell the two cases apart.
    const bool listening = process.waitForStarted(5000)
        && runEventsUntil([&] { return udpPortBound(port) || process.state() != QProcess::Running; }, 5000)
        && process.state() == QProcess::Running;
    if (!listening) {
        say(QStringLiteral("socat did not start listening: ") + QString::fromLocal8Bit(process.readAllStandardError()));
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    notes << QStringLiteral("socat command: socat ") + arguments.join(QLatin1Char(' '));
    RecordReader reader(pty.masterFd());
    for (const RunPlan &plan : plans)
        out.push_back(measure(port, plan, reader, options, notes, QStringLiteral("socat")));
    // socat is asked to end and gets two seconds before it is killed. Its error output is read
    // after that, so that it includes anything said on the way out.
    process.terminate();
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    const QByteArray errors = process.readAllStandardError().trimmed();
    if (!errors.isEmpty())
        notes << QStringLiteral("socat said: ") + QString::fromLocal8Bit(errors);
    return true;
}

} // namespace

int runSerial(const Options &options)
{
    say(QString());
    say(QStringLiteral("== serial: datagram in -> record readable on the pty (latency in microseconds)"));
    const std::vector<RunPlan> plans{
        {QStringLiteral("100/s"), int(100 * options.seconds), 100, 1 * RunSpacing},
        {QStringLiteral("1000/s"), int(1000 * options.seconds), 1000, 2 * RunSpacing},
        {QStringLiteral("burst"), options.burst, 0, 3 * RunSpacing},
    };

    QStringList notes;
    std::vector<Latency> program, relay;
    std::vector<ProgramExtras> extras;
    // The program's half is required, while socat is only the yardstick, so a failure there just
    // clears haveSocat. The relay vector may then be empty and must not be indexed.
    if (!measureProgram(plans, options, program, extras, notes))
        return 1;
    const bool haveSocat = measureSocat(plans, options, relay, notes);

    QStringList header{QStringLiteral("run")};
    // The suffixes follow the order of the values in cells().
    for (const QString &who : {QStringLiteral("velbrin"), QStringLiteral("socat")}) {
        for (const char *column : {" sent", " recv", " lost", " drops", " p50", " p99", " max"})
            header << who + QLatin1String(column);
    }
    header << QStringLiteral("velbrin handled") << QStringLiteral("to list p50") << QStringLiteral("list to pty p50")
           << QStringLiteral("alive after");
    Table table(header);
    for (std::size_t i = 0; i < plans.size(); ++i) {
        QStringList row{plans[i].name};
        row << cells(program[i]) << (haveSocat ? cells(relay[i]) : noCells()) << QString::number(extras[i].handled)
            << fixed(extras[i].toListP50) << fixed(extras[i].listToDeviceP50) << (extras[i].alive ? QStringLiteral("yes") : QStringLiteral("NO"));
        table.add(row);
    }
    table.print();
    // Index 1 is the 1000/s plan and index 2, used further down, is the burst, so reordering the
    // plans means changing these too. The tests avoid a division by zero and a ratio from a
    // negative median. 180 us against 150 us prints 1.20.
    if (haveSocat && relay[1].p50 > 0 && program[1].p50 >= 0) {
        say(QStringLiteral("p50 at 1000/s, velbrin / socat: %1 (target: at most 1.5)")
                .arg(program[1].p50 / relay[1].p50, 0, 'f', 2));
    }
    say(QStringLiteral("velbrin burst loss: %1 of %2 (target: 0)")
            .arg(qint64(program[2].sent) - qint64(program[2].received))
            .arg(program[2].sent));
    say(QStringLiteral("latency = from just before sendto to the read that brought the record's end; lost = sent - "
                       "received after %1 ms without progress; drops = dropped at the listening socket (queue full); "
                       "velbrin handled = the window's handledCount; to list p50 = send to the line in channel 1's "
                       "list (inside the handler, before the serial write), list to pty p50 = from there to the record "
                       "on the pty; alive after = a datagram sent after the "
                       "run was handled.")
            .arg(options.settleMs));
    for (const QString &note : std::as_const(notes))
        say(QStringLiteral("note: ") + note);
    // A missed target or a missing socat still returns 0.
    return 0;
}

} // namespace bench
