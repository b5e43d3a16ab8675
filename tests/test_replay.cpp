// --replay and --send on the built program, with the field's own tools:
// a known mix of datagrams goes to a running copy while tcpdump, dumpcap
// and tshark capture it; each capture (and ones rewritten with VLAN tags, a
// BSD loopback header or raw IP) replayed into a fresh copy must give the
// same bytes on every serial device and in the data log. Files that are no
// capture, cut short or hold nothing to send are refused in one line before
// anything is sent. --send's escapes reach the device byte for byte.
// --record: what tshark lists of a recording, in the window and headless and
// appended to an earlier one; a recording replays to the same outputs; files
// that cannot be recorded to are refused; a full disk stops the recording
// alone.
// Runs in a private network namespace: the copies bind the fixed ports.
#include "capturefixture.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <array>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr std::array<quint16, 5> Ports = {29001, 29104, 29103, 29105, 29099};
const QByteArray Settings("1\r\n2\r\n3\r\n4\r\n5\r\n"); // channel c on COM(c + 1)
const QByteArray LogStart("File created at 00:00:00\r\n");
const QByteArray Marker("END OF RUN");

// The mix a timing console and its neighbours might send: every channel,
// control codes, a zero byte, 8-bit text, an empty datagram, one too long
// for the relay, a burst, and datagrams to ports that are not the
// program's. Each row: milliseconds to wait before it, port, payload.
struct Sent
{
    int pauseMs;
    quint16 port;
    QByteArray payload;
};

QList<Sent> knownMix()
{
    QList<Sent> mix{
        {0, 29001, "HELLO"},
        {20, 29103, "LAP 1 00:12.34"},
        {5, 29104, "Commentator: 100 m final"},
        {40, 29105, "\x1b[2J\x1bH1 10.23"},
        {0, 29099,
         "\x02"
         "1 10.23\x03"},
        {30, 29103, ""},
        {10, 29001, QByteArray("with\0zero", 9)},
        {60, 29104, "8-bit \xe9\xfc\xff"},
        {5, 29103, "CR inside\r\nLAP 2"},
        {25, 29105, QByteArray(1100, 'X')},
        {0, 29002, "not for us"},
        {15, 53, "not for us either"},
        {120, 29099, "SEIKO\r"},
    };
    for (int i = 0; i < 20; ++i)
        mix.append({0, Ports[size_t(i % 5)], "burst " + QByteArray::number(i)});
    mix.append({80, 29103, "LAP 3 01:02.03"});
    return mix;
}

qint64 datagramsForTheProgram()
{
    qint64 n = 0;
    for (const Sent &sent : knownMix())
        n += std::find(Ports.begin(), Ports.end(), sent.port) != Ports.end() ? 1 : 0;
    return n;
}

// What a run left on the five devices and in the data log, and what it
// reported on standard error after its start-up.
struct Outputs
{
    std::array<QByteArray, 5> devices;
    QByteArray datalog;
    QByteArray reports;
};

// `velbrin --status` as a test's copies are asked (they meet in the tests'
// runtime folder).
QByteArray askStatus()
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), testsupport::runtimeDirectory());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELBRIN_EXECUTABLE), {QStringLiteral("--status")});
    if (!program.waitForFinished(10000) || program.exitCode() != 0)
        return {};
    return program.readAllStandardOutput();
}

// A fresh copy of the program, headless (or with its window, on the
// offscreen platform), each channel on a pseudo-terminal of its own, the
// data log already there (so that its first line has no time in it).
class Relay
{
public:
    enum class Mode { Headless, Window };

    bool start(const QStringList &options = {}, Mode mode = Mode::Headless)
    {
        if (!m_dir.isValid())
            return false;
        for (int c = 0; c < 5; ++c) {
            if (!m_devices[size_t(c)].linkAs(m_dir.path(), c + 1))
                return false;
        }
        if (!testsupport::writeFile(m_dir.filePath(QStringLiteral("velbrink7.dat")), Settings)
            || !testsupport::writeFile(logPath(), LogStart))
            return false;
        const QStringList arguments =
            (mode == Mode::Headless ? QStringList{QStringLiteral("--headless")} : QStringList{}) + options;
        if (!testsupport::startProgram(m_program, QStringLiteral(VELBRIN_EXECUTABLE), m_dir.path(), arguments,
                                       QProcess::SeparateChannels))
            return false;
        if (mode == Mode::Window) {
            // The window reports on its lists: started once every device is open.
            QDeadlineTimer deadline(20000);
            while (askStatus().count("device_state=open") < 5 && !deadline.hasExpired())
                QThread::msleep(100);
            return !deadline.hasExpired();
        }
        // The data log's count is the start-up's last report.
        QByteArray reports;
        QDeadlineTimer deadline(15000);
        while (!reports.contains("lines in datalog file") && !deadline.hasExpired()) {
            m_program.waitForReadyRead(100);
            reports += m_program.readAllStandardError();
        }
        return reports.contains("lines in datalog file");
    }

    // Sends the marker to every port (not part of any capture), reads each
    // device up to it and the log up to it, and ends the program. `markers`:
    // how many markers to wait for, when a replay brought one already.
    Outputs finish(int markers = 1)
    {
        Outputs outputs;
        for (const quint16 port : Ports)
            testsupport::sendDatagram(port, Marker);
        for (int c = 0; c < 5; ++c) {
            QByteArray &out = outputs.devices[size_t(c)];
            out = m_readEarly[size_t(c)];
            QDeadlineTimer deadline(10000);
            while (out.count(Marker) < markers && !deadline.hasExpired())
                out += m_devices[size_t(c)].readAtLeast(1, 100);
            out += m_devices[size_t(c)].read(200, 50); // channel 0's CR after it
        }
        QDeadlineTimer deadline(10000);
        while (testsupport::readFile(logPath()).count(Marker + "\r\n") < markers && !deadline.hasExpired())
            QThread::msleep(20);
        outputs.datalog = testsupport::readFile(logPath());
        ::kill(pid_t(m_program.processId()), SIGTERM);
        m_program.waitForFinished(15000);
        outputs.reports = m_program.readAllStandardError();
        return outputs;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Takes what the devices have got so far, so that a long run does not
    // fill their queues; finish() hands it back.
    void readDevices()
    {
        for (int c = 0; c < 5; ++c)
            m_readEarly[size_t(c)] += m_devices[size_t(c)].read(20, 5);
    }

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("datalog.txt")); }

    QTemporaryDir m_dir;
    std::array<testsupport::Pty, 5> m_devices;
    std::array<QByteArray, 5> m_readEarly;
    QProcess m_program;
};

// A capture tool running until stop(); ready once it says it listens.
class Capturing
{
public:
    Capturing(const QString &tool, const QStringList &arguments, QByteArray readyText)
        : m_readyText(std::move(readyText))
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(tool, arguments);
    }
    bool waitUntilReady()
    {
        QDeadlineTimer deadline(20000);
        while (!m_said.contains(m_readyText) && !deadline.hasExpired()) {
            m_process.waitForReadyRead(100);
            m_said += m_process.readAllStandardError();
        }
        return m_said.contains(m_readyText);
    }
    bool stop()
    {
        ::kill(pid_t(m_process.processId()), SIGINT);
        return m_process.waitForFinished(20000) && m_process.exitStatus() == QProcess::NormalExit;
    }
    QByteArray said() { return m_said + m_process.readAllStandardError(); }
    const QString &file() const { return m_file; }
    void setFile(const QString &file) { m_file = file; }

private:
    QProcess m_process;
    QByteArray m_readyText;
    QByteArray m_said;
    QString m_file;
};

// Sends `probe` to the discard port until every tool's file holds it: the
// tools have seen everything sent before it (a tool may say it listens a
// little before it does, and writes its file in its own time).
bool probeUntilWritten(const std::vector<std::unique_ptr<Capturing>> &tools, const QByteArray &probe)
{
    QUdpSocket socket;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        socket.writeDatagram(probe, QHostAddress::LocalHost, 9);
        const bool seen = std::all_of(tools.begin(), tools.end(), [&probe](const auto &tool) {
            return testsupport::readFile(tool->file()).contains(probe);
        });
        if (seen)
            return true;
        QThread::msleep(100);
    }
    return false;
}

struct Replayed
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Replayed runProgram(const QStringList &arguments)
{
    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(VELBRIN_EXECUTABLE), arguments);
    Replayed result;
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = program.exitCode();
    result.out = program.readAllStandardOutput();
    result.err = program.readAllStandardError();
    return result;
}

// Sends the known mix from `socket`, with its pauses.
bool sendKnownMix(QUdpSocket &socket)
{
    for (const Sent &sent : knownMix()) {
        if (sent.pauseMs > 0)
            QThread::msleep(sent.pauseMs);
        if (socket.writeDatagram(sent.payload, QHostAddress::LocalHost, sent.port) != sent.payload.size())
            return false;
    }
    return true;
}

// What tshark lists of a capture, one line per frame with the fields
// below, and what it complained of (beyond its warning that it runs as root).
struct Listing
{
    int exitCode = -1;
    QList<QByteArray> lines;
    QByteArray complaints;
};

enum Field { FrameLength, KeptLength, Sender, SenderPort, Port, ChecksumStatus, Payload, FieldCount };

Listing tsharkList(const QString &file)
{
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"),
                 {"-r", file,          "-o", "ip.check_checksum:TRUE", "-T", "fields",     "-E", "separator=/t",
                  "-e", "frame.len",   "-e", "frame.cap_len",          "-e", "ip.src",     "-e", "udp.srcport",
                  "-e", "udp.dstport", "-e", "ip.checksum.status",     "-e", "udp.payload"});
    Listing listing;
    if (!tshark.waitForFinished(60000) || tshark.exitStatus() != QProcess::NormalExit)
        return listing;
    listing.exitCode = tshark.exitCode();
    listing.lines = tshark.readAllStandardOutput().split('\n');
    if (listing.lines.last().isEmpty())
        listing.lines.removeLast();
    for (const QByteArray &line : tshark.readAllStandardError().split('\n')) {
        if (!line.isEmpty() && !line.startsWith("Running as user"))
            listing.complaints += line + '\n';
    }
    return listing;
}

// Whether tshark's lines are the known mix as the program received it from
// `senderPort` on 127.0.0.1, each port's datagrams in the order sent, then
// the marker that ended the run: right ports, sender, payload (what was
// kept of one too long), lengths and a good IPv4 header checksum. Empty
// when they are; otherwise what is wrong.
QString checkRecordedMix(const QList<QByteArray> &lines, quint16 senderPort)
{
    std::map<quint16, QList<Sent>> expected;
    for (const Sent &sent : knownMix()) {
        if (std::find(Ports.begin(), Ports.end(), sent.port) != Ports.end())
            expected[sent.port].append(sent);
    }
    for (const quint16 port : Ports)
        expected[port].append({0, port, Marker});
    std::map<quint16, qsizetype> next;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != FieldCount)
            return QStringLiteral("not a UDP datagram: ") + QString::fromLatin1(line);
        const quint16 port = fields[Port].toUShort();
        const QList<Sent> &forPort = expected[port];
        const qsizetype index = next[port]++;
        if (index >= forPort.size())
            return QStringLiteral("one more than was sent: ") + QString::fromLatin1(line);
        const QByteArray &payload = forPort[index].payload;
        const bool marker = index == forPort.size() - 1;
        const QByteArray kept = payload.left(1024);
        const bool right = fields[Sender] == "127.0.0.1" && (marker || fields[SenderPort].toUShort() == senderPort)
                           && fields[ChecksumStatus] == "1" && QByteArray::fromHex(fields[Payload]) == kept
                           && fields[FrameLength].toInt() == 28 + payload.size()
                           && fields[KeptLength].toInt() == 28 + kept.size();
        if (!right)
            return QStringLiteral("port %1, datagram %2 (%3): %4")
                .arg(port)
                .arg(index)
                .arg(QString::fromLatin1(payload.left(20).toHex()), QString::fromLatin1(line.left(200)));
    }
    for (const auto &[port, sent] : expected) {
        if (next[port] != sent.size())
            return QStringLiteral("port %1: %2 of %3 listed").arg(port).arg(next[port]).arg(sent.size());
    }
    return {};
}

// A small tmpfs mounted for one test, undone at its end; mounting needs
// privileges a machine may not grant, and `error` then says why.
class SmallDisk
{
public:
    bool mount(const QString &target, const char *options)
    {
        if (!QDir().mkpath(target))
            return false;
        if (::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", 0, options) != 0) {
            error = QStringLiteral("mount -t tmpfs not permitted here: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        m_target = target;
        return true;
    }
    ~SmallDisk()
    {
        if (!m_target.isEmpty())
            ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
    }
    QString error;

private:
    QString m_target;
};

// The IPv4 packets of an Ethernet capture of the loopback interface, with
// their times, under another link layer.
QList<capturefixture::Record> rewrap(const QList<capturefixture::Record> &records,
                                     const std::function<QByteArray(const QByteArray &)> &wrap)
{
    QList<capturefixture::Record> out;
    for (const capturefixture::Record &record : records)
        out.append({record.timeUs, wrap(record.bytes.mid(14)), -1});
    return out;
}

// The capture cut inside the block that holds two thirds of its length, so
// that it is cut short whatever its blocks' sizes: a cut that happened to
// fall between two blocks would leave a whole, shorter capture.
QByteArray pcapngCutShort(const QByteArray &pcapng)
{
    const qsizetype target = pcapng.size() * 2 / 3;
    qsizetype block = 0;
    for (;;) {
        quint32 length = 0;
        std::memcpy(&length, pcapng.constData() + block + 4, sizeof length); // written on this machine
        if (length < 12 || block + qsizetype(length) > target)
            return pcapng.left(block + qMax<qsizetype>(length / 2, 8));
        block += length;
    }
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replayGivesTheSameOutputs_data();
    void replayGivesTheSameOutputs();
    void refusedInOneLine_data();
    void refusedInOneLine();
    void sendReachesTheDevice_data();
    void sendReachesTheDevice();
    void recordListsEveryDatagram_data();
    void recordListsEveryDatagram();
    void recordingReplays_data();
    void recordingReplays();
    void recordRefused_data();
    void recordRefused();
    void recordingStopsOnAFullDisk();

private:
    QTemporaryDir m_captures;
    Outputs m_original;
    quint16 m_senderPort = 0; // the known mix's, in the recording
};

// One run of the known mix into a copy of the program, captured by every
// tool at once; the rewritten captures are made from tcpdump's.
void TestReplay::initTestCase()
{
    for (const char *tool : {"tcpdump", "dumpcap", "tshark"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is missing: run tools/install-deps.sh").arg(QLatin1String(tool))));
    }
    QVERIFY(m_captures.isValid());
    const auto path = [this](const char *name) { return m_captures.filePath(QString::fromLatin1(name)); };
    // Recorded by the program itself too (record.pcap).
    Relay relay;
    QVERIFY(relay.start({QStringLiteral("--record"), path("record.pcap")}));

    const QString filter = QStringLiteral("udp");
    std::vector<std::unique_ptr<Capturing>> tools;
    tools.push_back(std::make_unique<Capturing>(
        QStringLiteral("tcpdump"), QStringList{"-i", "lo", "-U", "-w", path("lo.pcap"), filter}, "listening on"));
    tools.push_back(std::make_unique<Capturing>(
        QStringLiteral("tcpdump"), QStringList{"-i", "any", "-U", "-w", path("any.pcap"), filter}, "listening on"));
    tools.push_back(std::make_unique<Capturing>(
        QStringLiteral("tcpdump"), QStringList{"-i", "any", "-y", "LINUX_SLL2", "-U", "-w", path("any2.pcap"), filter},
        "listening on"));
    tools.push_back(std::make_unique<Capturing>(QStringLiteral("dumpcap"),
                                                QStringList{"-i", "lo", "-w", path("dumpcap.pcapng"), "-f", filter},
                                                "Capturing on"));
    tools.push_back(std::make_unique<Capturing>(
        QStringLiteral("tshark"), QStringList{"-i", "lo", "-F", "pcapng", "-w", path("tshark.pcapng"), "-f", filter},
        "Capturing on"));
    const QStringList files{path("lo.pcap"), path("any.pcap"), path("any2.pcap"), path("dumpcap.pcapng"),
                            path("tshark.pcapng")};
    for (size_t i = 0; i < tools.size(); ++i) {
        tools[i]->setFile(files[qsizetype(i)]);
        QVERIFY2(tools[i]->waitUntilReady(), tools[i]->said().constData());
    }
    QVERIFY(probeUntilWritten(tools, "velbrin test: capture started"));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    m_senderPort = socket.localPort();
    QVERIFY(sendKnownMix(socket));
    QVERIFY(probeUntilWritten(tools, "velbrin test: capture ends"));
    for (auto &tool : tools)
        QVERIFY2(tool->stop(), tool->said().constData());
    m_original = relay.finish();
    QVERIFY2(m_original.devices[0].startsWith("HELLO\r"), m_original.devices[0].toHex().constData());
    const QString recorded = checkRecordedMix(tsharkList(path("record.pcap")).lines, m_senderPort);
    QVERIFY2(recorded.isEmpty(), qPrintable(recorded));
    QVERIFY2(m_original.datalog.startsWith(LogStart + "LAP 1 00:12.34\r\n"), m_original.datalog.constData());

    int dlt = 0;
    QList<capturefixture::Record> records;
    QVERIFY(capturefixture::readCapture(path("lo.pcap"), &dlt, &records));
    QCOMPARE(dlt, int(DLT_EN10MB));
    QVERIFY(capturefixture::writeCapture(path("qinq.pcap"), DLT_EN10MB, rewrap(records, [](const QByteArray &ip) {
                                             return capturefixture::ethernet(ip, {0x88a8, 0x8100});
                                         })));
    QVERIFY(capturefixture::writeCapture(path("null.pcap"), DLT_NULL, rewrap(records, [](const QByteArray &ip) {
                                             return capturefixture::bsdLoopback(ip, false);
                                         })));
    QVERIFY(capturefixture::writeCapture(path("loop.pcap"), DLT_LOOP, rewrap(records, [](const QByteArray &ip) {
                                             return capturefixture::bsdLoopback(ip, true);
                                         })));
    QVERIFY(capturefixture::writeCapture(path("raw.pcap"), DLT_RAW,
                                         rewrap(records, [](const QByteArray &ip) { return ip; })));
}

void TestReplay::replayGivesTheSameOutputs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("speed");

    const QList<std::pair<const char *, const char *>> captures{
        {"tcpdump -i lo (pcap, Ethernet)", "lo.pcap"},
        {"tcpdump -i any (Linux cooked v1)", "any.pcap"},
        {"tcpdump -i any -y LINUX_SLL2", "any2.pcap"},
        {"dumpcap (pcapng)", "dumpcap.pcapng"},
        {"tshark -F pcapng", "tshark.pcapng"},
        {"QinQ VLAN tags", "qinq.pcap"},
        {"BSD loopback, little-endian", "null.pcap"},
        {"BSD loopback, network order", "loop.pcap"},
        {"raw IP", "raw.pcap"},
    };
    for (const char *speed : {"1", "0"}) {
        for (const auto &[name, file] : captures)
            QTest::addRow("%s, speed %s", name, speed) << QString::fromLatin1(file) << QString::fromLatin1(speed);
    }
}

void TestReplay::replayGivesTheSameOutputs()
{
    QFETCH(QString, file);
    QFETCH(QString, speed);

    Relay relay;
    QVERIFY(relay.start());
    const Replayed run = runProgram({"--replay", m_captures.filePath(file), "--speed", speed});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData()); // no terminal: no progress line
    const qint64 n = datagramsForTheProgram();
    QVERIFY2(run.out.contains("replayed " + QByteArray::number(n) + " of " + QByteArray::number(n) + " datagrams"),
             run.out.constData());
    // The mix's two, and the probes that started and ended the capture.
    QVERIFY2(QRegularExpression(QStringLiteral("\n  skipped: [0-9]+ to other ports\n$"))
                 .match(QString::fromLatin1(run.out))
                 .hasMatch(),
             run.out.constData());
    if (speed == QLatin1String("1")) {
        // Deadlines are never early: at speed 1 the replay lasts at least
        // as long as the capture.
        const QRegularExpression times(QStringLiteral("in ([0-9.]+) s \\(the capture spans ([0-9.]+) s"));
        const QRegularExpressionMatch match = times.match(QString::fromLatin1(run.out));
        QVERIFY2(match.hasMatch(), run.out.constData());
        QVERIFY2(match.captured(1).toDouble() >= match.captured(2).toDouble(), run.out.constData());
        QVERIFY(match.captured(2).toDouble() > 0.3);
    }
    const Outputs replayed = relay.finish();
    for (int c = 0; c < 5; ++c)
        QCOMPARE(replayed.devices[size_t(c)], m_original.devices[size_t(c)]);
    QCOMPARE(replayed.datalog, m_original.datalog);
}

void TestReplay::refusedInOneLine_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("tcpdump's capture cut short") << "cut.pcap" << QByteArray("is cut short or damaged after frame");
    QTest::newRow("dumpcap's capture cut short") << "cut.pcapng" << QByteArray("is cut short or damaged after frame");
    QTest::newRow("empty file") << "empty.pcap" << QByteArray("is an empty file, not a capture");
    QTest::newRow("capture without frames")
        << "noframes.pcap" << QByteArray("holds nothing to replay: the capture is empty");
    QTest::newRow("text file") << "notes.txt" << QByteArray("is not a capture file (pcap or pcapng)");
    QTest::newRow("fragments only") << "fragments.pcap"
                                    << QByteArray("holds nothing to replay: none of its 3 frames "
                                                  "is an IPv4 UDP datagram to the ports asked "
                                                  "for (3 IP fragments)");
    QTest::newRow("other ports only") << "elsewhere.pcap" << QByteArray("(2 to other ports)");
    QTest::newRow("no such file") << "missing.pcap" << QByteArray("no such file");
}

// Nothing is sent for a file that is refused, not even the datagrams before
// the place where it is cut short.
void TestReplay::refusedInOneLine()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, reason);

    QTemporaryDir dir;
    const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    const QByteArray lo = testsupport::readFile(m_captures.filePath(QStringLiteral("lo.pcap")));
    const QByteArray pcapng = testsupport::readFile(m_captures.filePath(QStringLiteral("dumpcap.pcapng")));
    QVERIFY(testsupport::writeFile(path("cut.pcap"), lo.left(lo.size() - 7)));
    QVERIFY(testsupport::writeFile(path("cut.pcapng"), pcapngCutShort(pcapng)));
    QVERIFY(testsupport::writeFile(path("empty.pcap"), {}));
    QVERIFY(capturefixture::writeCapture(path("noframes.pcap"), DLT_EN10MB, {}));
    QVERIFY(testsupport::writeFile(path("notes.txt"), "LAP 1 00:12.34\r\n"));
    capturefixture::Ipv4Udp piece;
    piece.destinationPort = 29103;
    piece.payload = QByteArray(1472, 'F');
    piece.flagsAndOffset = 0x2000;
    QList<capturefixture::Record> fragments{{1000, capturefixture::ipv4Packet(piece)}};
    piece.flagsAndOffset = 0x2000 | 185;
    fragments.append({2000, capturefixture::ipv4Packet(piece)});
    piece.flagsAndOffset = 370;
    fragments.append({3000, capturefixture::ipv4Packet(piece)});
    QVERIFY(capturefixture::writeCapture(path("fragments.pcap"), DLT_RAW, fragments));
    capturefixture::Ipv4Udp other;
    other.destinationPort = 29002;
    other.payload = "X";
    QVERIFY(capturefixture::writeCapture(
        path("elsewhere.pcap"), DLT_RAW,
        {{0, capturefixture::ipv4Packet(other)}, {10, capturefixture::ipv4Packet(other)}}));

    std::vector<std::unique_ptr<QUdpSocket>> listeners;
    for (const quint16 port : Ports) {
        listeners.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(listeners.back()->bind(QHostAddress::AnyIPv4, port));
    }
    const Replayed run = runProgram({"--replay", dir.filePath(file), "--speed", "0"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("velbrin: " + dir.filePath(file).toLocal8Bit()), run.err.constData());
    QVERIFY2(run.err.contains(reason), run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.endsWith('\n'));
    QTest::qWait(200);
    for (auto &listener : listeners)
        QVERIFY(!listener->hasPendingDatagrams());
}

void TestReplay::sendReachesTheDevice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("device"); // what comes out of the channel's device

    QTest::newRow("line ends") << QStringList{"--send", "0", "HELLO\\r\\n"} << 0 << QByteArray("HELLO\r\n\r");
    QTest::newRow("control codes, one by one on channel 4") << QStringList{"--send", "4",
                                                                           "\\x02"
                                                                           "1\\t10.23\\\\\\x03"}
                                                            << 4
                                                            << QByteArray("\x02"
                                                                          "1\t10.23\\\x03");
    QTest::newRow("8-bit bytes, by port")
        << QStringList{"--send", "29105", "\\xE9\\xfc\\xFF"} << 3 << QByteArray("\xe9\xfc\xff\r");
    QTest::newRow("a zero byte ends the text") << QStringList{"--send", "1", "AB\\x00CD"} << 1 << QByteArray("AB\r");
    QTest::newRow("repeated") << QStringList{"--send", "3", "X", "--repeat", "3", "--interval", "20"} << 3
                              << QByteArray("X\rX\rX\r");
    QTest::newRow("to a host by name") << QStringList{"--send", "1", "by name", "--to", "localhost"} << 1
                                       << QByteArray("by name\r");
    QTest::newRow("logged channel") << QStringList{"--send", "2", "LAP\\x201"} << 2 << QByteArray("LAP 1\r");
}

void TestReplay::sendReachesTheDevice()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, channel);
    QFETCH(QByteArray, device);

    Relay relay;
    QVERIFY(relay.start());
    const Replayed run = runProgram(arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.out.startsWith("velbrin: sent "), run.out.constData());
    QVERIFY2(run.out.contains(":" + QByteArray::number(Ports[size_t(channel)]) + " (channel "
                              + QByteArray::number(channel) + ")"),
             run.out.constData());
    const Outputs outputs = relay.finish();
    for (int c = 0; c < 5; ++c) {
        const QByteArray expected = (c == channel ? device : QByteArray()) + Marker + (c == 4 ? "" : "\r");
        QCOMPARE(outputs.devices[size_t(c)], expected);
    }
    const QByteArray logged = channel == 2 ? QByteArray("LAP 1\r\n") : QByteArray();
    QCOMPARE(outputs.datalog, LogStart + logged + Marker + "\r\n");
}

void TestReplay::recordListsEveryDatagram_data()
{
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("appended"); // to the recording initTestCase made

    QTest::newRow("headless") << false << false;
    QTest::newRow("window") << true << false;
    QTest::newRow("headless, appended to an earlier recording") << false << true;
}

// What tshark lists of a recording is what was sent, sender and ports
// included; the status tells the file's size while it runs; a stop leaves
// the file whole.
void TestReplay::recordListsEveryDatagram()
{
    QFETCH(bool, window);
    QFETCH(bool, appended);

    Relay relay;
    const QString file = relay.path(QStringLiteral("run 1.pcap"));
    const QString earlier = m_captures.filePath(QStringLiteral("record.pcap"));
    if (appended)
        QVERIFY(QFile::copy(earlier, file));
    QVERIFY(relay.start({QStringLiteral("--record"), file}, window ? Relay::Mode::Window : Relay::Mode::Headless));
    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
    QVERIFY(sendKnownMix(socket));
    // The status line follows the file's size once the writes are out.
    const auto recordingLine = [] {
        const QByteArray status = askStatus();
        return status.mid(status.indexOf("\nrecording=") + 1);
    };
    const QByteArray mixRecorded = QByteArray::number(datagramsForTheProgram());
    QTRY_COMPARE_WITH_TIMEOUT(recordingLine(),
                              "recording=on bytes=" + QByteArray::number(QFileInfo(file).size())
                                  + " recorded=" + mixRecorded + " dropped=0 file=" + file.toUtf8() + "\n",
                              10000);
    relay.finish();

    const Listing listing = tsharkList(file);
    QCOMPARE(listing.exitCode, 0);
    QVERIFY2(listing.complaints.isEmpty(), listing.complaints.constData());
    QList<QByteArray> lines = listing.lines;
    if (appended) {
        const QList<QByteArray> before = tsharkList(earlier).lines;
        QVERIFY(!before.isEmpty());
        QCOMPARE(lines.first(before.size()), before);
        lines = lines.sliced(before.size());
    }
    const QString problem = checkRecordedMix(lines, socket.localPort());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestReplay::recordingReplays_data()
{
    QTest::addColumn<QString>("speed");
    QTest::newRow("speed 1") << QStringLiteral("1");
    QTest::newRow("speed 0") << QStringLiteral("0");
}

// The recording made beside tcpdump's capture replays to the same outputs.
// It holds the marker that ended that run, so the devices and the log get
// it once more; the datagram too long for the relay was kept in part, and
// the replay skips it as cut short, as the relay dropped it.
void TestReplay::recordingReplays()
{
    QFETCH(QString, speed);

    Relay relay;
    QVERIFY(relay.start());
    const Replayed run = runProgram({"--replay", m_captures.filePath(QStringLiteral("record.pcap")), "--speed", speed});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const qint64 n = datagramsForTheProgram() - 1 + 5;
    QVERIFY2(run.out.contains("replayed " + QByteArray::number(n) + " of " + QByteArray::number(n) + " datagrams"),
             run.out.constData());
    QVERIFY2(run.out.contains("\n  skipped: 1 cut short by the capture's snap length\n"), run.out.constData());
    const Outputs replayed = relay.finish(2);
    for (int c = 0; c < 5; ++c)
        QCOMPARE(replayed.devices[size_t(c)], m_original.devices[size_t(c)] + Marker + (c == 4 ? "" : "\r"));
    QCOMPARE(replayed.datalog, m_original.datalog + Marker + "\r\n");
}

void TestReplay::recordRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("text file") << "text" << QByteArray("it is not a pcap capture file");
    QTest::newRow("text shorter than a capture's header")
        << "short text" << QByteArray("it is not a pcap capture file");
    QTest::newRow("pcapng (tshark -F pcapng)") << "pcapng" << QByteArray("it is not a pcap capture file");
    QTest::newRow("Ethernet capture (tcpdump -i lo)") << "ethernet" << QByteArray("another link layer");
    QTest::newRow("folder") << "folder" << QByteArray("it is a folder");
    QTest::newRow("named pipe") << "fifo" << QByteArray("it is a named pipe");
    QTest::newRow("link to another user's file")
        << "foreign link" << QByteArray("a symbolic link to a file of another user's");
}

// A file that cannot be recorded to ends the run before it starts, in one
// line, and is left as it was.
void TestReplay::recordRefused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("record.pcap"));
    const auto capture = [this](const char *name) {
        return testsupport::readFile(m_captures.filePath(QString::fromLatin1(name)));
    };
    if (kind == QLatin1String("text"))
        QVERIFY(testsupport::writeFile(file, QByteArray("LAP 1 00:12.34\r\n").repeated(10)));
    else if (kind == QLatin1String("short text"))
        QVERIFY(testsupport::writeFile(file, "LAP 1 00:12.34\r\n"));
    else if (kind == QLatin1String("pcapng"))
        QVERIFY(testsupport::writeFile(file, capture("tshark.pcapng")));
    else if (kind == QLatin1String("ethernet"))
        QVERIFY(testsupport::writeFile(file, capture("lo.pcap")));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(file));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    if (kind == QLatin1String("foreign link")) {
        if (!testsupport::runsAsRoot())
            QSKIP("Only root can give a file to another user");
        const QString target = dir.filePath(QStringLiteral("theirs.pcap"));
        QVERIFY(testsupport::writeFile(target, {}));
        QVERIFY(testsupport::giveToOtherUser(target));
        QVERIFY(QFile::link(target, file));
    }
    const QByteArray before = QFileInfo(file).isFile() ? testsupport::readFile(file) : QByteArray();

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path(),
                                      {QStringLiteral("--headless"), QStringLiteral("--record"), file},
                                      QProcess::SeparateChannels));
    QVERIFY(program.waitForFinished(15000));
    const QByteArray err = program.readAllStandardError();
    QCOMPARE(program.exitCode(), 7);
    QVERIFY2(err.startsWith("velbrin: cannot record to " + file.toLocal8Bit() + ": "), err.constData());
    QVERIFY2(err.contains(reason), err.constData());
    QCOMPARE(err.count('\n'), 1);
    if (QFileInfo(file).isFile())
        QCOMPARE(testsupport::readFile(file), before);
    // Nothing else was made: no data log.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("datalog.txt"))));
}

// A recording on a disk that fills up stops with one report, the file cut
// back to its last whole datagram (tshark reads it without complaint), and
// the relay goes on with every text.
void TestReplay::recordingStopsOnAFullDisk()
{
    Relay relay;
    SmallDisk disk;
    const QString small = relay.path(QStringLiteral("small"));
    if (!disk.mount(small, "size=64k,mode=0755"))
        QSKIP(qPrintable(disk.error));
    const QString file = small + QStringLiteral("/record.pcap");
    QVERIFY(relay.start({QStringLiteral("--record"), file}));

    // 150 KB for a 64 KB disk, in datagrams whose sizes vary, so that the
    // disk fills in the middle of one.
    constexpr int Count = 150;
    QList<QByteArray> sent;
    QByteArray expected;
    QUdpSocket socket;
    for (int i = 0; i < Count; ++i) {
        sent.append(QByteArray::number(i).rightJustified(4, '0') + QByteArray(600 + (i * 37) % 400, 'x'));
        expected += sent.last() + '\r';
        QCOMPARE(socket.writeDatagram(sent.last(), QHostAddress::LocalHost, Ports[0]), qint64(sent.last().size()));
        relay.readDevices();
        if (i % 25 == 24)
            QTRY_VERIFY_WITH_TIMEOUT(askStatus().startsWith("channel=0 port=29001 listening=yes received="
                                                            + QByteArray::number(i + 1) + ' '),
                                     10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(askStatus().contains("\nrecording=stopped "), 10000);
    const Outputs outputs = relay.finish();
    QCOMPARE(outputs.devices[0], expected + Marker + '\r');
    QCOMPARE(outputs.reports.count("recording to"), 1);
    QVERIFY2(
        outputs.reports.contains("error: recording to " + file.toLocal8Bit() + " stopped: No space left on device"),
        outputs.reports.constData());

    const Listing listing = tsharkList(file);
    QCOMPARE(listing.exitCode, 0);
    QVERIFY2(listing.complaints.isEmpty(), listing.complaints.constData());
    QVERIFY2(listing.lines.size() > 10 && listing.lines.size() < Count,
             qPrintable(QString::number(listing.lines.size())));
    for (qsizetype i = 0; i < listing.lines.size(); ++i)
        QCOMPARE(QByteArray::fromHex(listing.lines[i].split('\t').value(Payload)), sent[i]);
}

QTEST_GUILESS_MAIN(TestReplay)
#include "test_replay.moc"
