// The built program itself, on its real UDP ports: it relays a datagram to a
// serial device and the data log, and when it is told to end it shuts down
// properly, saving the port choices, and exits with status 0. A special
// file where its files belong does not stop it doing so. Started minimised
// it waits; a second copy only wakes the first; without a window it relays
// all the same. On Windows, "told to end" is a request to close its windows
// (QProcess::terminate()), which runs the same shutdown. What only a POSIX
// system can do to it (a hang-up, a signal while a dialog is up) is in
// test_executable_posix.
#include "capturefixture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <array>

using testsupport::endFromOutside;
using testsupport::endHeadless;
using testsupport::endsCleanly;
using testsupport::ownText;
using testsupport::sendUntilRelayed;

namespace {

const QString SettingsName = QStringLiteral("velbrink7.dat");
const QString LogName = QStringLiteral("datalog.txt");

// Whether `parts` all occur in `bytes`, in this order, apart or not.
bool containsInOrder(const QByteArray &bytes, const QList<QByteArray> &parts)
{
    qsizetype from = 0;
    for (const QByteArray &part : parts) {
        from = bytes.indexOf(part, from);
        if (from < 0)
            return false;
        from += part.size();
    }
    return true;
}



// Reads a device until `parts` have come out of it in this order, or until
// timeoutMs have passed; what was read.
QByteArray readUntil(testsupport::Pty &device, const QList<QByteArray> &parts, int timeoutMs = 10000)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (!containsInOrder(out, parts) && !deadline.hasExpired())
        out += device.readAtLeast(1, 100);
    return out;
}

} // namespace

class TestExecutable : public QObject
{
    Q_OBJECT

private slots:
    void relaysAndEndsCleanly_data();
    void relaysAndEndsCleanly();
    void specialFileInPlace_data();
    void specialFileInPlace();
    void minimisedStartTouchesNothing();
    void secondCopyWakesTheFirstAndEnds();
    void headlessRelaysAndReportsOnStandardError();
    void lfLineEndsAreToldOfOnStandardError();
    void recordsWhatArrivesAndAppends();
    void sendAndReplayReachARunningCopy();
};

void TestExecutable::relaysAndEndsCleanly_data()
{
    QTest::addColumn<int>("signal");
    for (const testsupport::EndingRequest &request : testsupport::endingRequests())
        QTest::newRow(request.name) << request.signal;
}

void TestExecutable::relaysAndEndsCleanly()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    const QByteArray settings("1\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));

    // The data log appears at the end of the start-up, after the listeners.
    const QString log = dir.filePath(QStringLiteral("datalog.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log) && !testsupport::readFile(log).isEmpty(), 15000);

    QVERIFY(testsupport::sendDatagram(29001, "HELLO"));
    QVERIFY(testsupport::sendDatagram(29103, "LAP 12 01:02"));
    QCOMPARE(com1.readAtLeast(6), QByteArray("HELLO\r"));
    QTRY_VERIFY(testsupport::readFile(log).endsWith("\r\nLAP 12 01:02\r\n"));

    QFile::remove(dir.filePath(QStringLiteral("velbrink7.dat")));
    endFromOutside(program, signal);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
}

void TestExecutable::specialFileInPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    for (const QString &name : {SettingsName, LogName}) {
        for (const QString &kind : testsupport::SpecialFile::plainKinds())
            QTest::addRow("%s is a %s", qPrintable(name), qPrintable(kind)) << name << kind;
    }
}

// Something other than a regular file where the settings or the data log
// belong: the program starts without waiting on it, relays on every
// channel, never writes into it, and ends when told to as usual. The settings
// then start on NONE, and the save at the end puts a regular file in place
// of anything but a folder; the log is neither made nor appended to.
void TestExecutable::specialFileInPlace()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);

    QTemporaryDir dir;
    testsupport::Pty com1;
    testsupport::Pty com2;
    QVERIFY(com1.linkAs(dir.path(), 1));
    QVERIFY(com2.linkAs(dir.path(), 2));
    // Channel 0 on COM1 and channel 2 (the logged one) on COM2.
    const QByteArray settings("1\r\n0\r\n2\r\n0\r\n0\r\n");
    const bool specialSettings = name == SettingsName;
    if (!specialSettings)
        QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), settings));
    testsupport::SpecialFile special(dir.filePath(name), kind);
    QVERIFY2(special.error().isEmpty(), qPrintable(special.error()));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    // The listeners are up before the ports are opened and the log is made,
    // and a text relayed before then goes nowhere: wait for the end of the
    // start-up, which the log's creation marks, or, where the log cannot be
    // made, for the ports (COM1 is opened before COM2).
    const QString log = dir.filePath(LogName);
    if (specialSettings)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).isFile(), 15000);
    else
        QVERIFY(sendUntilRelayed(29103, com2, ownText("PROBE")));

    const QByteArray first = ownText("LAP 1");
    const QByteArray second = ownText("LAP 2");
    const QByteArray hello = ownText("HELLO");
    QVERIFY(testsupport::sendDatagram(29103, first));
    QVERIFY(testsupport::sendDatagram(29001, hello));
    QVERIFY(testsupport::sendDatagram(29103, second));
    if (specialSettings) {
        // Every channel on NONE: the log shows the texts were handled.
        QTRY_VERIFY_WITH_TIMEOUT(
            containsInOrder(testsupport::readFile(log), {"\r\n" + first + "\r\n", second + "\r\n"}), 10000);
    } else {
        // Channel 2 writes to its serial port before it logs, so the second
        // text's bytes show that logging the first did not hold it up.
        const QList<QByteArray> onChannel2{first + '\r', second + '\r'};
        QVERIFY(containsInOrder(readUntil(com2, onChannel2), onChannel2));
        QVERIFY(containsInOrder(readUntil(com1, {hello + '\r'}), {hello + '\r'}));
    }

    endFromOutside(program);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    QCOMPARE(special.writtenInto(), QByteArray());
    QVERIFY(testsupport::nullDeviceIntact());
    if (!specialSettings) {
        QVERIFY(special.isInPlace());
        QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)), settings);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(special.isInPlace()); // a folder cannot be replaced
    } else {
        const QFileInfo saved(dir.filePath(SettingsName));
        QVERIFY(!saved.isSymLink());
        QVERIFY(saved.isFile());
        QCOMPARE(testsupport::readFile(saved.filePath()), QByteArray("0\r\n0\r\n0\r\n0\r\n0\r\n"));
    }
    QVERIFY(!QFile::exists(dir.filePath(SettingsName + QStringLiteral(".tmp"))));
}

// Started minimised and closed before the user restored it: no port was
// listened on, no file written, the settings left as they were.
void TestExecutable::minimisedStartTouchesNothing()
{
    QTemporaryDir dir;
    const QByteArray settings("3\r\n0\r\n0\r\n0\r\n5\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));

    // No option: the system asks, where it can (Windows, for a shortcut set
    // to run minimised).
    const QList<QStringList> startsWith{{QStringLiteral("--minimized")}, {QStringLiteral("-iconic")}, {}};
    for (const QStringList &arguments : startsWith) {
        QProcess program;
        if (arguments.isEmpty() && !testsupport::askSystemToStartMinimised(program))
            continue;
        QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path(), arguments));
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        for (const quint16 port : {29001, 29104, 29103, 29105, 29099})
            QVERIFY2(!testsupport::udpPortInUse(port), qPrintable(QString::number(port)));
        const QByteArray started = arguments.isEmpty() ? QByteArray("by the system") : arguments.join(' ').toUtf8();
        QVERIFY2(endsCleanly(program), started.constData());
        QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));
    }
}

// A second start while a copy runs: it asks the first to come to the front
// and ends with status 0, without a port, a device or a file; the first
// copy's saved choices survive it.
void TestExecutable::secondCopyWakesTheFirstAndEnds()
{
    QTemporaryDir firstDir, secondDir;
    testsupport::Pty com3;
    QVERIFY(com3.linkAs(firstDir.path(), 3));
    QVERIFY(com3.linkAs(secondDir.path(), 3));
    const QByteArray settings("3\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(firstDir.filePath(QStringLiteral("velbrink7.dat")), settings));
    QVERIFY(testsupport::writeFile(secondDir.filePath(QStringLiteral("velbrink7.dat")), settings));

    QProcess first;
    {
        const testsupport::InfoLogOnStandardError infoLines;
        QVERIFY(testsupport::startProgram(first, QStringLiteral(VELBRIN_EXECUTABLE), firstDir.path(), {},
                                          QProcess::MergedChannels));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(firstDir.filePath(QStringLiteral("datalog.txt"))), 15000);

    QProcess second;
    QVERIFY(testsupport::startProgram(second, QStringLiteral(VELBRIN_EXECUTABLE), secondDir.path()));
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFile::exists(secondDir.filePath(QStringLiteral("datalog.txt"))));
    QByteArray firstOutput;
    QTRY_VERIFY2((firstOutput += first.readAll()).contains("brought to the front"), firstOutput.constData());

    // The first copy still has its port, and its choices.
    QVERIFY(testsupport::sendDatagram(29001, "still first"));
    QCOMPARE(com3.readAtLeast(12), QByteArray("still first\r"));
    QVERIFY(endsCleanly(first));
    QCOMPARE(testsupport::readFile(firstDir.filePath(QStringLiteral("velbrink7.dat"))), settings);

    // A copy that ended without clearing its socket does not stop the next.
    // (On Windows the copies meet on a named pipe, which goes with its
    // process: nothing is left behind, and the next start finds it free.)
    QVERIFY(testsupport::leaveStaleInstanceSocket());
    QProcess next;
    QVERIFY(testsupport::startProgram(next, QStringLiteral(VELBRIN_EXECUTABLE), secondDir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(secondDir.filePath(QStringLiteral("datalog.txt"))), 15000);
    QVERIFY(endsCleanly(next));
}

// Without a window: the same relay, its messages on standard error, one
// line each; the choices, unchanged, are not written back when it is told
// to end. (On Windows a
// number that no port answers to stands in for COM2, which cannot be a file
// there.)
void TestExecutable::headlessRelaysAndReportsOnStandardError()
{
    QTemporaryDir dir;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    const int unavailablePort = testsupport::unavailablePort(dir.path(), 2);
    QVERIFY(unavailablePort != 0);
    const QByteArray unavailable = QByteArray::number(unavailablePort);
    const QByteArray settings("1\r\n" + unavailable + "\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));

    QProcess program;
    QVERIFY(testsupport::startHeadless(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))), 15000);
    QVERIFY(testsupport::sendDatagram(29001, "HELLO"));
    QVERIFY(testsupport::sendDatagram(29103, "LAP 12 01:02"));
    QCOMPARE(com1.readAtLeast(6), QByteArray("HELLO\r"));
    QTRY_VERIFY(testsupport::readFile(dir.filePath(QStringLiteral("datalog.txt"))).endsWith("\r\nLAP 12 01:02\r\n"));

    // Where it cannot be ended in order (Windows: no window to ask to close,
    // and no console for a control event), it is stopped, and what it does
    // at the end is not looked at.
    QVERIFY(endHeadless(program));
    const QByteArray reports = testsupport::fromTextMode(program.readAllStandardError());
    QList<QByteArray> lines = reports.trimmed().split('\n');
    if (testsupport::headlessEndsInOrder()) {
        // Ended in order, it leaves the channels' status last, one line each
        // (test_guard reads them).
        QCOMPARE(lines.size(), 3 + 5);
        for (int c = 0; c < 5; ++c) {
            const QByteArray &status = lines.at(3 + c);
            QVERIFY2(status.startsWith("channel=" + QByteArray::number(c) + " port="), status.constData());
        }
        lines.resize(3);
    }
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QByteArray("channel 0: opening COM port 1"));
    QCOMPARE(lines.at(1), "channel 1: COM port " + unavailable + " unavailable!");
    QVERIFY2(lines.at(2).startsWith("channel 2: Datalog file datalog.txt created at "), lines.at(2).constData());
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    // The choices did not change during the run: the file is left as it was.
    if (testsupport::headlessEndsInOrder())
        QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
}

// A settings file edited to end its lines with LF alone: read by the file's
// rules all the same (a CR ends a line, so only the first value counts), and
// one line on standard error names the file and the rule.
void TestExecutable::lfLineEndsAreToldOfOnStandardError()
{
    QTemporaryDir dir;
    testsupport::Pty com3;
    QVERIFY(com3.linkAs(dir.path(), 3));
    const QByteArray settings("0\n3\n0\n0\n0\n");
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), settings));

    QProcess program;
    QVERIFY(testsupport::startHeadless(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(LogName)), 15000);
    QVERIFY(endHeadless(program));
    const QByteArray reports = program.readAllStandardError();
    QCOMPARE(
        reports.count("velbrink7.dat: lines end with CR LF; a line that ends with LF alone runs on to the next CR"), 1);
    QVERIFY2(!reports.contains("opening COM port 3"), reports.constData());
    if (testsupport::headlessEndsInOrder())
        QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)), settings);
}

// --record with the window, run twice on one file, read back with libpcap
// (tshark's listing is checked on Linux in test_replay): each run's
// datagrams, the earlier run's kept, each a raw-IPv4 packet from the
// sender's address and port to the channel's port, the payload whole or,
// for one too long, its first 1024 bytes with the real length told.
void TestExecutable::recordsWhatArrivesAndAppends()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("meet.pcap"));
    const QString log = dir.filePath(QStringLiteral("datalog.txt"));
    struct Datagram
    {
        quint16 port;
        QByteArray payload;
    };
    const QList<Datagram> sent{{29001, "HELLO"},
                               {29103, "LAP 12 01:02"},
                               {29099, ""},
                               {29105, QByteArray(1100, 'X')},
                               {29104, QByteArray("8-bit \xe9\0zero", 13)}};
    QList<quint16> senderPorts;
    for (int run = 0; run < 2; ++run) {
        QFile::remove(log);
        QProcess program;
        QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path(),
                                          {QStringLiteral("--record"), file}));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log) && !testsupport::readFile(log).isEmpty(), 15000);
        QUdpSocket socket;
        QVERIFY(socket.bind(QHostAddress::LocalHost, 0));
        senderPorts.append(socket.localPort());
        for (const Datagram &datagram : sent)
            QCOMPARE(socket.writeDatagram(datagram.payload, QHostAddress::LocalHost, datagram.port),
                     qint64(datagram.payload.size()));
        QTRY_VERIFY(testsupport::readFile(log).endsWith("\r\nLAP 12 01:02\r\n"));
        endFromOutside(program);
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    int dlt = 0;
    QList<capturefixture::Record> records;
    QVERIFY(capturefixture::readCapture(file, &dlt, &records));
    QCOMPARE(dlt, int(DLT_RAW));
    QCOMPARE(records.size(), 2 * sent.size());
    const auto number = [](const QByteArray &bytes, int at, int size) {
        quint32 value = 0;
        if (bytes.size() < at + size)
            return value;
        for (int i = 0; i < size; ++i)
            value = value << 8 | quint8(bytes.at(at + i));
        return value;
    };
    std::array<QSet<quint16>, 2> ports;
    // Each run's datagrams come in the order the five listeners were read,
    // which need not be the order they were sent in: found by their port.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const capturefixture::Record &record = records[i];
        const auto it = std::find_if(sent.begin(), sent.end(),
                                     [&](const Datagram &d) { return d.port == number(record.bytes, 22, 2); });
        QVERIFY(it != sent.end());
        const Datagram &datagram = *it;
        const QByteArray kept = datagram.payload.left(1024);
        QCOMPARE(record.bytes.size(), 28 + kept.size());
        QCOMPARE(record.wireLength, 28 + datagram.payload.size());
        QCOMPARE(number(record.bytes, 12, 4), 0x7f000001u); // the sender, 127.0.0.1
        QCOMPARE(number(record.bytes, 20, 2), quint32(senderPorts[i / sent.size()]));
        QCOMPARE(number(record.bytes, 24, 2), quint32(8 + datagram.payload.size())); // UDP length
        QCOMPARE(record.bytes.mid(28), kept);
        QVERIFY(i == 0 || record.timeUs >= records[i - 1].timeUs);
        ports[i / sent.size()].insert(datagram.port);
    }
    // Every datagram of each run, once.
    for (const QSet<quint16> &run : ports)
        QCOMPARE(run.size(), sent.size());
}

// --send and --replay are senders like any other: a running copy relays
// what they send to its device, byte for byte (the escapes decoded, the
// capture's payloads unchanged and in order). The only test of them that
// runs on Windows too.
void TestExecutable::sendAndReplayReachARunningCopy()
{
    QTemporaryDir dir;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), "1\r\n0\r\n0\r\n0\r\n0\r\n"));
    QProcess relay;
    QVERIFY(testsupport::startHeadless(relay, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(LogName)), 15000);
    QVERIFY(sendUntilRelayed(29001, com1, ownText("PROBE")));

    const auto run = [&dir](const QStringList &arguments) {
        QProcess sender;
        sender.setWorkingDirectory(dir.path());
        sender.start(QStringLiteral(VELBRIN_EXECUTABLE), arguments);
        return sender.waitForFinished(30000) && sender.exitStatus() == QProcess::NormalExit && sender.exitCode() == 0;
    };
    QVERIFY(run({QStringLiteral("--send"), QStringLiteral("0"), QStringLiteral("TAB\\there\\x7E\\\\")}));
    // (after any probe that was still on its way)
    const QByteArray sent = readUntil(com1, {"TAB\there~\\\r"});
    QVERIFY2(sent.endsWith("TAB\there~\\\r"), sent.toPercentEncoding().constData());

    // Two datagrams to channel 0 and one to a port that is not a channel,
    // as tcpdump would take them on an Ethernet.
    const QString capture = dir.filePath(QStringLiteral("meet.pcap"));
    const auto frame = [](quint16 port, const char *text) {
        return capturefixture::ethernet(capturefixture::ipv4Packet({.destinationPort = port, .payload = text}));
    };
    QVERIFY(capturefixture::writeCapture(capture, DLT_EN10MB,
                                         {{.timeUs = 1'000'000, .bytes = frame(29001, "R1")},
                                          {.timeUs = 1'010'000, .bytes = frame(5353, "other")},
                                          {.timeUs = 1'020'000, .bytes = frame(29001, "R2")}}));
    QVERIFY(run({QStringLiteral("--replay"), capture, QStringLiteral("--speed"), QStringLiteral("0")}));
    QCOMPARE(readUntil(com1, {"R1\r", "R2\r"}), QByteArray("R1\rR2\r"));

    QVERIFY(endHeadless(relay));
}

QTEST_GUILESS_MAIN(TestExecutable)
#include "test_executable.moc"
