// The one-copy guard of the built program, from outside: `velbrin --status`
// asks a running copy (with a window or without) and prints its five lines;
// the guard holds against a flood of connections, against whatever lies
// where its socket goes and against another user's socket there; without a
// runtime folder it makes a private one; and a copy told to end while raise
// requests keep arriving ends, leaving the place to the next start.
// Linux only: it plays other users (setpriv) and floods a local socket.
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::endsCleanly;
using testsupport::sendUntilRelayed;

namespace {

const QString Executable = QStringLiteral(VELBRIN_EXECUTABLE);
const QString SocketName = QStringLiteral("velbrin.socket");
// An ordinary user's id for tests run as root ("nobody" on Debian).
constexpr uid_t OtherUser = 65534;
// The service's user: one of its own, with no name and no groups, as
// systemd's DynamicUser= gives it (from 61184 up).
constexpr uid_t ServiceUser = 61234;
// setpriv's options that make a program run as OtherUser.
const QStringList AsOtherUser{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")};

// What the program's environment differs in: XDG_RUNTIME_DIR (unset when
// empty) and whatever else is named.
using Environment = QMap<QString, QString>;

// Starts the built program in dir, on the offscreen platform, with the
// signals at their defaults. With an identity (setpriv's options), as the
// user and groups it names; with a descriptor limit, held to that many open
// files.
bool start(QProcess &program, const QString &dir, const QStringList &arguments, const Environment &environment,
           const QStringList &identity = {}, rlim_t descriptorLimit = 0)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (!it.value().isEmpty())
            env.insert(it.key(), it.value());
    }
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir);
    program.setChildProcessModifier([descriptorLimit] {
        for (const int signal : {SIGHUP, SIGINT, SIGTERM})
            ::signal(signal, SIG_DFL);
        if (descriptorLimit > 0) {
            const rlimit limit{descriptorLimit, descriptorLimit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    if (!identity.isEmpty())
        program.start(QStringLiteral("setpriv"), identity + QStringList{QStringLiteral("--"), Executable} + arguments);
    else
        program.start(Executable, arguments);
    return program.waitForStarted();
}

Environment runtimeIn(const QString &folder)
{
    return {{QStringLiteral("XDG_RUNTIME_DIR"), folder}};
}

// Whether the program (started with the data log in dir) has started up.
bool startedUp(QProcess &program, const QString &dir)
{
    return QTest::qWaitFor(
               [&] {
                   return program.state() != QProcess::Running || QFile::exists(dir + QStringLiteral("/datalog.txt"));
               },
               15000)
           && program.state() == QProcess::Running;
}

// The rows of a test that runs the program with its window and without:
// its arguments.
void addWindowAndHeadlessRows()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("window") << QStringList{};
    QTest::newRow("headless") << QStringList{QStringLiteral("--headless")};
}

struct StatusRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

StatusRun askStatus(const Environment &environment, const QStringList &arguments = {QStringLiteral("--status")},
                    const QStringList &identity = {})
{
    QTemporaryDir dir;
    // Whoever asks may enter it.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    QProcess program;
    StatusRun run;
    if (!start(program, dir.path(), arguments, environment, identity) || !program.waitForFinished(15000))
        return run;
    run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = program.readAllStandardOutput();
    run.err = program.readAllStandardError();
    return run;
}

// A status line as key → value, its keys in order in `keys`.
QMap<QByteArray, QByteArray> fields(const QByteArray &line, QList<QByteArray> *keys = nullptr)
{
    QMap<QByteArray, QByteArray> map;
    for (const QByteArray &field : line.split(' ')) {
        const qsizetype equals = field.indexOf('=');
        if (equals <= 0)
            return {};
        map.insert(field.left(equals), field.mid(equals + 1));
        if (keys)
            keys->append(field.left(equals));
    }
    return map;
}

const QList<QByteArray> StatusKeys{"channel",       "port",       "listening",        "received", "relayed",
                                   "refused",       "too_long",   "logged",           "device",   "device_state",
                                   "backlog_bytes", "backlog_ms", "last_received_ms", "cut", "superseded"};

// Checks five status lines: the keys in order, the channels and their
// ports, numbers where numbers belong. Empty when they hold; otherwise what
// is wrong.
QString checkStatusLines(const QList<QByteArray> &lines)
{
    if (lines.size() != 5)
        return QStringLiteral("%1 lines").arg(lines.size());
    const quint16 ports[] = {29001, 29104, 29103, 29105, 29099};
    for (int c = 0; c < 5; ++c) {
        QList<QByteArray> keys;
        const QMap<QByteArray, QByteArray> line = fields(lines.at(c), &keys);
        if (keys != StatusKeys)
            return QStringLiteral("keys of line %1: %2").arg(c).arg(QString::fromLatin1(lines.at(c)));
        if (line["channel"] != QByteArray::number(c) || line["port"] != QByteArray::number(ports[c]))
            return QStringLiteral("line %1 names another channel: %2").arg(c).arg(QString::fromLatin1(lines.at(c)));
        for (const char *key : {"received", "relayed", "refused", "too_long", "logged", "backlog_bytes", "backlog_ms",
                                "last_received_ms", "cut", "superseded"}) {
            bool number = false;
            if (line[key].toLongLong(&number) < -1 || !number)
                return QStringLiteral("%1 on line %2 is not a count").arg(QLatin1String(key)).arg(c);
        }
    }
    return {};
}

// The five status lines of the copy that meets at `runtime`, each as
// key → value; empty when it did not answer or its lines are not right.
QList<QMap<QByteArray, QByteArray>> statusTable(const QString &runtime)
{
    const StatusRun run = askStatus(runtimeIn(runtime));
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    if (run.exitCode != 0 || !checkStatusLines(lines).isEmpty())
        return {};
    QList<QMap<QByteArray, QByteArray>> table;
    for (const QByteArray &line : lines)
        table.append(fields(line));
    return table;
}

qint64 number(const QMap<QByteArray, QByteArray> &line, const char *key)
{
    return line.value(key).toLongLong();
}

// One channel's line, for a failure message.
QByteArray shown(const QMap<QByteArray, QByteArray> &line)
{
    QByteArray text;
    for (auto it = line.begin(); it != line.end(); ++it)
        text += ' ' + it.key() + '=' + it.value();
    return text;
}


// A connection to the socket at path, made without waiting; -1 when it
// cannot be made.
int connectTo(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What comes back on a connection until the other side closes it, or
// until timeoutMs have passed (then `closed` is false).
QByteArray readUntilClosed(int fd, int timeoutMs, bool *closed)
{
    QByteArray answer;
    *closed = false;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, int(deadline.remainingTime())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            answer.append(buffer, got);
        } else if (got == 0 || errno != EAGAIN) {
            *closed = true;
            break;
        }
    }
    return answer;
}

bool chown(const QString &path, uid_t user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
}

} // namespace

class TestGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusOfARunningCopy_data();
    void statusOfARunningCopy();
    void statusCountsAKnownMix_data();
    void statusCountsAKnownMix();
    void statusOfAMinimisedStartWaitsForTheRestore();
    void statusAnswersOrSaysWhyNot_data();
    void statusAnswersOrSaysWhyNot();
    void somethingElseWhereTheSocketGoes_data();
    void somethingElseWhereTheSocketGoes();
    void anotherUsersSocketIsNoCopy();
    void privateFolderWithoutRuntimeFolder();
    void requestsAreShortAndSoonOver();
    void floodOfConnectionsLeavesTheGuard();
    void outOfDescriptorsTheGuardStays();
    void stopEndsWhileRaiseRequestsArrive();
    void startWhileTheCopyEndsTakesItsPlace_data();
    void startWhileTheCopyEndsTakesItsPlace();
    void serviceAnswersRootAndAdm_data();
    void serviceAnswersRootAndAdm();
};

void TestGuard::initTestCase()
{
    // A peer that hangs up on a raise request must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
}

void TestGuard::statusOfARunningCopy_data()
{
    addWindowAndHeadlessRows();
}

// Five lines of key=value fields that tell what the copy has done: the text
// relayed on channel 0 through COM1, nothing on the others. A headless copy
// leaves the same lines on standard error when it ends.
void TestGuard::statusOfARunningCopy()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir, runtime;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), "1\r\n0\r\n0\r\n0\r\n0\r\n"));

    QProcess program;
    QVERIFY(start(program, dir.path(), arguments, runtimeIn(runtime.path())));
    QVERIFY(startedUp(program, dir.path()));
    QVERIFY(sendUntilRelayed(29001, com1, "HELLO"));

    const StatusRun status = askStatus(runtimeIn(runtime.path()));
    QCOMPARE(status.exitCode, 0);
    QVERIFY2(status.err.isEmpty(), status.err.constData());
    QVERIFY(status.out.endsWith('\n'));
    const QList<QByteArray> lines = status.out.trimmed().split('\n');
    const QString wrong = checkStatusLines(lines);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral("\n") + QString::fromLatin1(status.out)));
    QMap<QByteArray, QByteArray> first = fields(lines.at(0));
    QCOMPARE(first["listening"], QByteArray("yes"));
    QCOMPARE(first["device"], QByteArray("COM1"));
    QCOMPARE(first["device_state"], QByteArray("open"));
    QVERIFY(first["received"].toInt() >= 1);
    QVERIFY(first["relayed"].toInt() >= 1);
    QCOMPARE(first["refused"], QByteArray("0"));
    for (int c = 1; c < 5; ++c) {
        const QMap<QByteArray, QByteArray> other = fields(lines.at(c));
        QCOMPARE(other["listening"], QByteArray("yes"));
        QCOMPARE(other["device"], QByteArray("none"));
        QCOMPARE(other["device_state"], QByteArray("none"));
        QCOMPARE(other["received"], QByteArray("0"));
    }

    QVERIFY(endsCleanly(program));
    if (arguments.contains(QStringLiteral("--headless"))) {
        const QList<QByteArray> err = program.readAllStandardError().trimmed().split('\n');
        QVERIFY(err.size() >= 5);
        const QList<QByteArray> last = err.mid(err.size() - 5);
        const QString wrongAtEnd = checkStatusLines(last);
        QVERIFY2(wrongAtEnd.isEmpty(), qPrintable(wrongAtEnd));
        QVERIFY(fields(last.at(0))["relayed"].toInt() >= 1);
    }
    // Gone, it is no longer found.
    const StatusRun after = askStatus(runtimeIn(runtime.path()));
    QCOMPARE(after.exitCode, 3);
    QCOMPARE(after.out, QByteArray());
    QVERIFY2(after.err.contains("no copy of velbrin is running"), after.err.constData());
}

void TestGuard::statusCountsAKnownMix_data()
{
    addWindowAndHeadlessRows();
}

// The counts against traffic the test knows: datagrams too long for channel
// 3, texts for the logged channel 2 (no device), and a burst for channel 1
// whose device (COM1) does not read until the burst is over, so that its
// 4096-byte transmit buffer fills and texts are refused. Channels 0 and 4
// get nothing. Each field is checked against what came out: the texts read
// from COM1, byte for byte, and the lines appended to the data log.
void TestGuard::statusCountsAKnownMix()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir, runtime;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), "0\r\n1\r\n0\r\n0\r\n0\r\n"));
    QProcess program;
    QVERIFY(start(program, dir.path(), arguments, runtimeIn(runtime.path())));
    QVERIFY(startedUp(program, dir.path()));
    const QString logPath = dir.filePath(QStringLiteral("datalog.txt"));
    QTRY_VERIFY(testsupport::readFile(logPath).endsWith("\r\n"));
    const QByteArray header = testsupport::readFile(logPath);

    const QList<int> tooLongSizes{1025, 1500, 9000};
    for (const int size : tooLongSizes)
        QVERIFY(testsupport::sendDatagram(29105, QByteArray(size, 'x')));
    QElapsedTimer sinceChannel3;
    sinceChannel3.start();
    // A second apart, so that the ages of the last datagrams differ by that.
    QTest::qWait(1000);

    constexpr int Logged = 25;
    QByteArray logLines;
    for (int i = 0; i < Logged; ++i) {
        const QByteArray text = "LAP " + QByteArray::number(i).rightJustified(3, '0');
        QVERIFY(testsupport::sendDatagram(29103, text));
        logLines += text + "\r\n";
    }
    QElapsedTimer sinceChannel2;
    sinceChannel2.start();

    // 150 KB: far more than the terminal and the transmit buffer hold.
    constexpr int Burst = 300;
    QList<QByteArray> burst;
    QUdpSocket sender;
    for (int i = 0; i < Burst; ++i) {
        burst.append("B" + QByteArray::number(i).rightJustified(4, '0') + QByteArray(495, '.'));
        while (sender.writeDatagram(burst.last(), QHostAddress::LocalHost, 29104) < 0)
            QThread::usleep(50);
        if (i % 20 == 19)
            QThread::msleep(2); // the pace of a busy network, not a flood
    }
    QElapsedTimer sinceChannel1;
    sinceChannel1.start();

    // The burst is over once channel 1's count stops growing (the system may
    // have dropped a few datagrams, which the program never saw).
    QList<QMap<QByteArray, QByteArray>> during;
    qint64 lastCount = -1;
    QDeadlineTimer settle(20000);
    for (;;) {
        QTest::qWait(300);
        during = statusTable(runtime.path());
        QVERIFY(!during.isEmpty());
        const qint64 count = number(during[1], "received");
        if (count == Burst || count == lastCount || settle.hasExpired())
            break;
        lastCount = count;
    }
    const qint64 msChannel1 = sinceChannel1.elapsed();
    const qint64 msChannel2 = sinceChannel2.elapsed();
    const qint64 msChannel3 = sinceChannel3.elapsed();

    // Channel 1, its device open and not read: every text taken was either
    // relayed or refused, and some were refused.
    const QMap<QByteArray, QByteArray> busy = during[1];
    QVERIFY2(number(busy, "received") > 0 && number(busy, "received") <= Burst, shown(busy).constData());
    QCOMPARE(number(busy, "received"), number(busy, "relayed") + number(busy, "refused"));
    QVERIFY2(number(busy, "refused") > 0, shown(busy).constData());
    QVERIFY2(number(busy, "backlog_bytes") > 0 && number(busy, "backlog_bytes") <= 4096, shown(busy).constData());
    QVERIFY2(number(busy, "backlog_ms") > 0, shown(busy).constData());
    QCOMPARE(busy["device"], QByteArray("COM1"));
    QCOMPARE(busy["device_state"], QByteArray("open"));
    QCOMPARE(number(busy, "too_long"), 0);
    QCOMPARE(number(busy, "logged"), 0);

    // Channel 2, no device: every text logged, none relayed or refused.
    const QMap<QByteArray, QByteArray> logging = during[2];
    QCOMPARE(number(logging, "received"), Logged);
    QCOMPARE(number(logging, "logged"), Logged);
    QCOMPARE(number(logging, "relayed"), 0);
    QCOMPARE(number(logging, "refused"), 0);
    QCOMPARE(number(logging, "too_long"), 0);
    QCOMPARE(logging["device_state"], QByteArray("none"));
    QCOMPARE(number(logging, "backlog_bytes"), 0);

    // Channel 3: every datagram too long, none of them a text.
    const QMap<QByteArray, QByteArray> tooLong = during[3];
    QCOMPARE(number(tooLong, "too_long"), qint64(tooLongSizes.size()));
    QCOMPARE(number(tooLong, "received"), 0);
    QCOMPARE(number(tooLong, "logged"), 0);

    // The last datagram's age: no more than the time since the test sent
    // it (some leeway for the moment between the send and the test's clock
    // starting), and older on the channels that got theirs earlier: channel
    // 3's by the second the test waited. Nothing yet on 0 and 4.
    for (const auto &[channel, sinceSent] :
         {std::pair{1, msChannel1}, std::pair{2, msChannel2}, std::pair{3, msChannel3}}) {
        const qint64 age = number(during[channel], "last_received_ms");
        QVERIFY2(age >= 0 && age <= sinceSent + 250,
                 qPrintable(QStringLiteral("channel %1: %2 ms, sent %3 ms ago").arg(channel).arg(age).arg(sinceSent)));
    }
    QVERIFY(number(during[2], "last_received_ms") >= number(during[1], "last_received_ms"));
    QVERIFY2(number(during[3], "last_received_ms") - number(during[1], "last_received_ms") >= 800,
             qPrintable(shown(during[3]) + '\n' + shown(during[1])));
    for (const int silent : {0, 4}) {
        QCOMPARE(number(during[silent], "last_received_ms"), -1);
        QCOMPARE(number(during[silent], "received"), 0);
        QCOMPARE(number(during[silent], "too_long"), 0);
        QCOMPARE(during[silent]["listening"], QByteArray("yes"));
    }

    // The device reads now: what it gets is whole texts, each ended by CR,
    // each one that was sent, in order; as many as were relayed. The backlog
    // falls to nothing.
    QByteArray got;
    QList<QMap<QByteArray, QByteArray>> after;
    QDeadlineTimer drain(20000);
    for (;;) {
        got += com1.read(1000, 200);
        after = statusTable(runtime.path());
        QVERIFY(!after.isEmpty());
        if (number(after[1], "backlog_bytes") == 0 || drain.hasExpired())
            break;
    }
    got += com1.read(300, 100);
    QCOMPARE(number(after[1], "backlog_bytes"), 0);
    QCOMPARE(number(after[1], "backlog_ms"), 0);
    QVERIFY(got.endsWith('\r'));
    QList<QByteArray> texts = got.split('\r');
    texts.removeLast();
    qsizetype next = 0;
    for (const QByteArray &text : std::as_const(texts)) {
        while (next < burst.size() && burst.at(next) != text)
            ++next;
        QVERIFY2(
            next < burst.size(),
            qPrintable(QStringLiteral("not a text sent, or out of order: %1").arg(QString::fromLatin1(text.left(40)))));
        ++next;
    }
    QCOMPARE(qint64(texts.size()), number(after[1], "relayed"));
    for (const char *key : {"received", "relayed", "refused"})
        QCOMPARE(number(after[1], key), number(busy, key));
    QCOMPARE(after[1]["device_state"], QByteArray("open"));

    // Logged: the lines appended to the data log, exactly.
    QCOMPARE(testsupport::readFile(logPath), header + logLines);

    QVERIFY(endsCleanly(program));
    if (arguments.contains(QStringLiteral("--headless"))) {
        // The closing report counts the same.
        const QList<QByteArray> err = program.readAllStandardError().trimmed().split('\n');
        QVERIFY(err.size() >= 5);
        const QList<QByteArray> last = err.mid(err.size() - 5);
        QVERIFY2(checkStatusLines(last).isEmpty(), qPrintable(checkStatusLines(last)));
        for (int c = 0; c < 5; ++c) {
            const QMap<QByteArray, QByteArray> atEnd = fields(last.at(c));
            for (const char *key : {"received", "relayed", "refused", "too_long", "logged"})
                QCOMPARE(atEnd[key], after[c][key]);
        }
    }
}

// Started minimised, the copy answers at once, every channel waiting and
// nothing counted; restored (here by a second start, which brings it to the
// front), it listens.
void TestGuard::statusOfAMinimisedStartWaitsForTheRestore()
{
    QTemporaryDir dir, secondDir, runtime;
    QProcess program;
    QVERIFY(start(program, dir.path(), {QStringLiteral("--minimized")}, runtimeIn(runtime.path())));
    QList<QMap<QByteArray, QByteArray>> waiting;
    QTRY_VERIFY_WITH_TIMEOUT(!(waiting = statusTable(runtime.path())).isEmpty(), 15000);
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(waiting[c]["listening"], QByteArray("waiting"));
        QCOMPARE(waiting[c]["device_state"], QByteArray("none"));
        QCOMPARE(number(waiting[c], "received"), 0);
        QCOMPARE(number(waiting[c], "last_received_ms"), -1);
    }
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("datalog.txt"))));

    QProcess second;
    QVERIFY(start(second, secondDir.path(), {}, runtimeIn(runtime.path())));
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(startedUp(program, dir.path()));
    const QList<QMap<QByteArray, QByteArray>> listening = statusTable(runtime.path());
    QVERIFY(!listening.isEmpty());
    for (int c = 0; c < 5; ++c)
        QCOMPARE(listening[c]["listening"], QByteArray("yes"));
    QVERIFY(endsCleanly(program));
}

void TestGuard::statusAnswersOrSaysWhyNot_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QList<int>>("exitCodes"); // those it may end with
    QTest::addColumn<QByteArray>("reason"); // what its one line says, unless it answers

    QTest::newRow("no copy") << QStringLiteral("no copy") << QList<int>{3}
                             << QByteArray("no copy of velbrin is running");
    QTest::newRow("a running copy") << QStringLiteral("running") << QList<int>{0} << QByteArray();
    QTest::newRow("a stopped copy (SIGSTOP)")
        << QStringLiteral("stopped") << QList<int>{4} << QByteArray("did not answer within 2 s");
    // The copy hangs up on each after 2 s and takes the next connection;
    // a status that finds one free in time gets its answer.
    QTest::newRow("every connection the copy takes held by a mute client")
        << QStringLiteral("mute clients") << QList<int>{0, 4} << QByteArray("did not answer within 2 s");
    QTest::newRow("the folder where copies meet is another user's")
        << QStringLiteral("folder of another user") << QList<int>{5} << QByteArray("belongs to another user");
}

// `velbrin --status` ends with status 0 only with the five lines, with 3
// only when no copy runs, and otherwise says in one line why it has no
// answer, with a status of its own: a copy that does not answer (4), or
// no way to ask (5).
void TestGuard::statusAnswersOrSaysWhyNot()
{
    QFETCH(QString, situation);
    QFETCH(QList<int>, exitCodes);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir, runtime, temporary;
    Environment environment = runtimeIn(runtime.path());
    QString path = runtime.filePath(SocketName);
    if (situation == QLatin1String("folder of another user")) {
        if (::geteuid() != 0)
            QSKIP("Only root can give a folder to another user");
        // No runtime folder: the copies meet in velbrin-UID in the temporary
        // folder, which someone else made first. The copy runs unguarded.
        environment = {{QStringLiteral("TMPDIR"), temporary.path()}};
        const QString folder = temporary.filePath(QStringLiteral("velbrin-%1").arg(::geteuid()));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(chown(folder, OtherUser));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        path.clear();
    }

    QProcess program;
    if (situation != QLatin1String("no copy")) {
        QVERIFY(start(program, dir.path(), {QStringLiteral("--headless")}, environment));
        QVERIFY(startedUp(program, dir.path()));
    }
    const pid_t pid = pid_t(program.processId());
    if (situation == QLatin1String("stopped"))
        QCOMPARE(::kill(pid, SIGSTOP), 0);

    // Eight connections that say nothing, each made again as soon as the
    // copy hangs up on it.
    std::atomic<bool> holding{situation == QLatin1String("mute clients")};
    std::atomic<int> held{0};
    std::thread mute([&] {
        std::vector<int> fds(8, -1);
        while (holding) {
            int open = 0;
            for (int &fd : fds) {
                if (fd < 0)
                    fd = connectTo(path);
                pollfd wait{fd, POLLIN, 0};
                char byte = 0;
                if (fd >= 0 && ::poll(&wait, 1, 0) > 0 && ::read(fd, &byte, 1) <= 0) {
                    ::close(fd);
                    fd = connectTo(path);
                }
                open += fd >= 0 ? 1 : 0;
            }
            held = open;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    if (holding)
        QVERIFY(QTest::qWaitFor([&] { return held == 8; }, 5000));

    const StatusRun status = askStatus(environment);
    holding = false;
    mute.join();
    if (situation == QLatin1String("stopped"))
        ::kill(pid, SIGCONT);
    if (program.state() == QProcess::Running)
        QVERIFY(endsCleanly(program));

    QVERIFY2(exitCodes.contains(status.exitCode),
             qPrintable(QStringLiteral("exit status %1; out: %2; err: %3")
                            .arg(status.exitCode)
                            .arg(QString::fromLocal8Bit(status.out), QString::fromLocal8Bit(status.err))));
    if (status.exitCode == 0) {
        const QString wrong = checkStatusLines(status.out.trimmed().split('\n'));
        QVERIFY2(status.out.endsWith('\n') && wrong.isEmpty(),
                 qPrintable(wrong + u'\n' + QString::fromLatin1(status.out)));
        QVERIFY2(status.err.isEmpty(), status.err.constData());
    } else {
        QCOMPARE(status.out, QByteArray());
        QVERIFY2(status.err.endsWith('\n') && status.err.count('\n') == 1, status.err.constData());
        QVERIFY2(status.err.contains(reason), status.err.constData());
    }
}

void TestGuard::somethingElseWhereTheSocketGoes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<bool>("guarded"); // a second start still finds the first
    QTest::newRow("socket left by a copy that crashed") << QStringLiteral("dead socket") << false << true;
    QTest::newRow("file") << QStringLiteral("file") << true << true;
    QTest::newRow("empty folder") << QStringLiteral("empty folder") << true << true;
    QTest::newRow("FIFO") << QStringLiteral("FIFO") << true << true;
    QTest::newRow("link to a file") << QStringLiteral("link") << true << true;
    QTest::newRow("folder with a file in it") << QStringLiteral("full folder") << true << false;
}

// Whatever stands there is never taken for a running copy: the program
// starts, says what it found, and clears it where it can, so the guard
// holds for the next start. A socket nobody answers on is a crashed copy's,
// cleared without a word.
void TestGuard::somethingElseWhereTheSocketGoes()
{
    QFETCH(QString, kind);
    QFETCH(bool, reported);
    QFETCH(bool, guarded);
    QTemporaryDir dir, runtime, elsewhere;
    const QString path = runtime.filePath(SocketName);
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("dead socket")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    } else if (kind == QLatin1String("file")) {
        QVERIFY(testsupport::writeFile(path, "not a socket"));
    } else if (kind == QLatin1String("empty folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("full folder")) {
        QVERIFY(QDir().mkdir(path));
        QVERIFY(testsupport::writeFile(path + QStringLiteral("/keep"), "keep"));
    } else if (kind == QLatin1String("FIFO")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else {
        QVERIFY(testsupport::writeFile(elsewhere.filePath(QStringLiteral("target")), "target"));
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("target")), path));
    }

    QProcess first;
    QVERIFY(start(first, dir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path())));
    QVERIFY(startedUp(first, dir.path()));

    QTemporaryDir secondDir;
    QProcess second;
    QVERIFY(start(second, secondDir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path())));
    if (guarded) {
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("already running"));
        QVERIFY(!QFile::exists(secondDir.filePath(QStringLiteral("velbrink7.dat"))));
    } else {
        // Both run unguarded; the second is told so as well.
        QVERIFY(startedUp(second, secondDir.path()));
        QVERIFY(endsCleanly(second));
        QVERIFY(second.readAllStandardError().contains("would not be noticed"));
    }
    QVERIFY(endsCleanly(first));
    const QByteArray err = first.readAllStandardError();
    QCOMPARE(err.contains(name), reported);
    if (kind == QLatin1String("link"))
        QCOMPARE(testsupport::readFile(elsewhere.filePath(QStringLiteral("target"))), QByteArray("target"));
    if (kind == QLatin1String("full folder"))
        QCOMPARE(testsupport::readFile(path + QStringLiteral("/keep")), QByteArray("keep"));
}

// A socket of another user's where the socket goes (a copy of theirs, or
// anything that listens there): it is not this user's running copy, so the
// program starts and says so, and the other side answers neither a raise
// nor a status request. Only root can set this up.
void TestGuard::anotherUsersSocketIsNoCopy()
{
    if (::geteuid() != 0)
        QSKIP("Only root can run a program as another user");
    QTemporaryDir base;
    QVERIFY(QFile::setPermissions(base.path(), QFile::Permissions(0x7711)));
    const QString runtime = base.filePath(QStringLiteral("run"));
    const QString otherDir = base.filePath(QStringLiteral("other"));
    for (const QString &folder : {runtime, otherDir}) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(chown(folder, OtherUser));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QProcess other;
    QVERIFY(start(other, otherDir, {QStringLiteral("--headless")}, runtimeIn(runtime), AsOtherUser));
    QVERIFY(startedUp(other, otherDir));
    QVERIFY(QFileInfo(runtime + u'/' + SocketName).exists());
    // The folder is root's now; the socket in it stays the other user's.
    QVERIFY(chown(runtime, 0));

    const StatusRun status = askStatus(runtimeIn(runtime));
    QCOMPARE(status.exitCode, 5); // cannot ask: not "no copy runs"
    QCOMPARE(status.out, QByteArray());
    QVERIFY2(status.err.contains("another user"), status.err.constData());

    QTemporaryDir dir;
    QProcess mine;
    QVERIFY(start(mine, dir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime)));
    QVERIFY(startedUp(mine, dir.path()));
    QVERIFY(endsCleanly(mine));
    const QByteArray err = mine.readAllStandardError();
    QVERIFY2(!err.contains("already running"), err.constData());
    QVERIFY2(err.contains("another user"), err.constData());

    QVERIFY(endsCleanly(other));
    QVERIFY(other.readAllStandardError().contains("another user knocked"));
}

// Without XDG_RUNTIME_DIR the copies meet in a folder of the user's own in
// the temporary folder, made for nobody else to enter; one that belongs to
// someone else is not used, and that is said.
void TestGuard::privateFolderWithoutRuntimeFolder()
{
    QTemporaryDir temporary, dir, secondDir;
    const Environment environment{{QStringLiteral("TMPDIR"), temporary.path()}};
    const QString folder = temporary.filePath(QStringLiteral("velbrin-%1").arg(::geteuid()));

    QProcess first;
    QVERIFY(start(first, dir.path(), {QStringLiteral("--headless")}, environment));
    QVERIFY(startedUp(first, dir.path()));
    struct stat status
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
    QCOMPARE(status.st_uid, ::geteuid());
    QVERIFY(QFileInfo::exists(folder + u'/' + SocketName));
    QCOMPARE(askStatus(environment).exitCode, 0);
    QProcess second;
    QVERIFY(start(second, secondDir.path(), {QStringLiteral("--headless")}, environment));
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("already running"));
    QVERIFY(endsCleanly(first));

    if (::geteuid() != 0)
        return; // only root can give the folder to someone else
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(chown(folder, OtherUser));
    QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
    QTemporaryDir thirdDir;
    QProcess unguarded;
    QVERIFY(start(unguarded, thirdDir.path(), {QStringLiteral("--headless")}, environment));
    QVERIFY(startedUp(unguarded, thirdDir.path()));
    QVERIFY(endsCleanly(unguarded));
    const QByteArray err = unguarded.readAllStandardError();
    QVERIFY2(err.contains("belongs to another user"), err.constData());
    QVERIFY(!QFileInfo::exists(folder + u'/' + SocketName));
}

// The socket answers a request line and hangs up; it hangs up too on a
// line too long to be a request, and on a connection that says nothing,
// soon, so no connection is held open for long.
void TestGuard::requestsAreShortAndSoonOver()
{
    QTemporaryDir dir, runtime;
    QProcess program;
    QVERIFY(start(program, dir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path())));
    QVERIFY(startedUp(program, dir.path()));
    const QString path = runtime.filePath(SocketName);
    bool closed = false;

    const int asking = connectTo(path);
    QVERIFY(asking >= 0);
    QCOMPARE(::write(asking, "status\n", 7), ssize_t(7));
    const QByteArray status = readUntilClosed(asking, 5000, &closed);
    ::close(asking);
    QVERIFY(closed);
    QVERIFY2(checkStatusLines(status.trimmed().split('\n')).isEmpty(), status.constData());

    const int unknown = connectTo(path);
    QVERIFY(unknown >= 0);
    QCOMPARE(::write(unknown, "shutdown\n", 9), ssize_t(9));
    QCOMPARE(readUntilClosed(unknown, 5000, &closed), QByteArray("unknown request\n"));
    ::close(unknown);
    QVERIFY(closed);

    // 64 KB without a line end: never a request.
    const int talking = connectTo(path);
    QVERIFY(talking >= 0);
    const QByteArray junk(64 * 1024, 'x');
    qsizetype sent = 0;
    QDeadlineTimer deadline(5000);
    while (sent < junk.size() && !deadline.hasExpired()) {
        const ssize_t wrote = ::write(talking, junk.constData() + sent, size_t(junk.size() - sent));
        if (wrote > 0)
            sent += wrote;
        else if (errno != EAGAIN)
            break; // hung up on
        else
            QTest::qWait(10);
    }
    QCOMPARE(readUntilClosed(talking, 5000, &closed), QByteArray());
    ::close(talking);
    QVERIFY(closed);

    // Nothing at all: hung up on after a short while.
    const int silent = connectTo(path);
    QVERIFY(silent >= 0);
    QCOMPARE(readUntilClosed(silent, 10000, &closed), QByteArray());
    ::close(silent);
    QVERIFY(closed);

    QVERIFY(endsCleanly(program));
}

// More connections than the program has file descriptors (1024 by
// default), held open: the program keeps its socket and keeps answering,
// so a second start in the same folder still only wakes it, and the
// first copy's choices survive.
void TestGuard::floodOfConnectionsLeavesTheGuard()
{
    QTemporaryDir dir, runtime;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    const QByteArray settings("1\r\n0\r\n0\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));
    QProcess first;
    // The usual limit on descriptors, whatever the test runs with.
    QVERIFY(start(first, dir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path()), {}, 1024));
    QVERIFY(startedUp(first, dir.path()));

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit raised = before;
    raised.rlim_cur = std::min<rlim_t>(before.rlim_max, 4096);
    QVERIFY(raised.rlim_cur >= 1200);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> flood;
    const QString path = runtime.filePath(SocketName);
    // Each waits in the program's queue until it is taken; a full queue
    // refuses more for a moment.
    QDeadlineTimer deadline(20000);
    while (flood.size() < 1056 && !deadline.hasExpired()) {
        const int fd = connectTo(path);
        if (fd >= 0)
            flood.push_back(fd);
        else
            QTest::qWait(2);
    }
    QCOMPARE(flood.size(), size_t(1056));
    QTest::qWait(500);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);

    QVERIFY(QFileInfo::exists(path));
    QProcess second;
    QVERIFY(start(second, dir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path())));
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("already running"));
    QVERIFY(sendUntilRelayed(29001, com1, "STILL FIRST"));
    QCOMPARE(askStatus(runtimeIn(runtime.path())).exitCode, 0);
    for (const int fd : flood)
        ::close(fd);

    QVERIFY(endsCleanly(first));
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
}

// The program runs out of file descriptors while connections keep coming:
// it drops what it cannot take and goes on listening, and answers again
// once descriptors are free.
void TestGuard::outOfDescriptorsTheGuardStays()
{
    if (const QString why = testsupport::whyDescriptorsCannotRunOut(); !why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir dir, runtime;
    QProcess program;
    QVERIFY(start(program, dir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path())));
    QVERIFY(startedUp(program, dir.path()));
    const pid_t pid = pid_t(program.processId());
    // Three descriptors to spare, fewer than the connections it may hold.
    const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size();
    QVERIFY(open > 0);
    const rlimit tight{rlim_t(open + 3), rlim_t(open + 3)};
    QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

    const QString path = runtime.filePath(SocketName);
    std::vector<int> held;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectTo(path);
        if (fd >= 0)
            held.push_back(fd);
        QTest::qWait(5);
    }
    QTest::qWait(300);
    QVERIFY(QFileInfo::exists(path));
    for (const int fd : held)
        ::close(fd);

    // Once the held ones are let go (the program hangs up on silent ones
    // itself, soon), it answers again, as the one copy.
    QVERIFY(QTest::qWaitFor([&] { return askStatus(runtimeIn(runtime.path())).exitCode == 0; }, 10000));
    QTemporaryDir secondDir;
    QProcess second;
    QVERIFY(start(second, secondDir.path(), {QStringLiteral("--headless")}, runtimeIn(runtime.path())));
    QVERIFY(second.waitForFinished(15000));
    QVERIFY(second.readAllStandardError().contains("already running"));
    QVERIFY(endsCleanly(program));
    QVERIFY(program.readAllStandardError().contains("out of file descriptors"));
}

// Raise requests arrive all through the window's shutdown: it ends within
// a bound, every time, and the next start is the one copy.
void TestGuard::stopEndsWhileRaiseRequestsArrive()
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(SocketName);
    // Before the program stopped answering first, about one stop in four
    // hung: fifteen rounds catch that nearly always.
    for (int round = 0; round < 15; ++round) {
        QTemporaryDir dir;
        QProcess program;
        QVERIFY(start(program, dir.path(), {}, runtimeIn(runtime.path())));
        QVERIFY(startedUp(program, dir.path()));

        std::atomic<bool> done{false};
        std::thread raising([&] {
            while (!done) {
                const int fd = connectTo(path);
                if (fd >= 0) {
                    std::ignore = ::write(fd, "raise\n", 6);
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        QTest::qWait(100);
        const bool ended = endsCleanly(program, 10000);
        done = true;
        raising.join();
        if (!ended)
            program.kill();
        QVERIFY2(ended, qPrintable(QStringLiteral("round %1").arg(round)));
    }

    QTemporaryDir dir, secondDir;
    QProcess next;
    QVERIFY(start(next, dir.path(), {}, runtimeIn(runtime.path())));
    QVERIFY(startedUp(next, dir.path()));
    QProcess another;
    QVERIFY(start(another, secondDir.path(), {}, runtimeIn(runtime.path())));
    QVERIFY(another.waitForFinished(15000));
    QCOMPARE(another.exitCode(), 0);
    QVERIFY(another.readAllStandardError().contains("already running"));
    QCOMPARE(askStatus(runtimeIn(runtime.path())).exitCode, 0);
    QVERIFY(endsCleanly(next));
}

// A start while the running copy ends, its texts still draining to a device
// that stopped reading: the new copy waits until the old one has gone, then
// runs in its place with its port and choices. Ending at once ("already
// running") would leave no copy at all; starting beside it would find the
// port still held and drop the channel to NONE.
void TestGuard::startWhileTheCopyEndsTakesItsPlace_data()
{
    addWindowAndHeadlessRows();
}

void TestGuard::startWhileTheCopyEndsTakesItsPlace()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir, runtime;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    const QByteArray settings = "1\r\n0\r\n0\r\n0\r\n0\r\n";
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("velbrink7.dat")), settings));
    Environment environment = runtimeIn(runtime.path());
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velbrin.info=true"));

    QProcess first;
    QVERIFY(start(first, dir.path(), arguments, environment));
    QVERIFY(startedUp(first, dir.path()));
    QVERIFY(sendUntilRelayed(29001, com1, "HELLO"));
    // From here on the device reads nothing: the line fills, then the
    // program's own buffer, which the end then drains for its 2 s.
    const int texts = int(testsupport::Pty::unreadCapacity() / 1000) + 8;
    for (int i = 0; i < texts; ++i)
        QVERIFY(testsupport::sendDatagram(29001, QByteArray(1000, 'x')));
    QTRY_VERIFY_WITH_TIMEOUT(fields(askStatus(environment).out.split('\n').value(0))["backlog_bytes"].toInt() > 0,
                             10000);

    testsupport::endFromOutside(first);
    QProcess second;
    QVERIFY(start(second, dir.path(), arguments, environment));
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitCode(), 0);
    const auto channel0 = [&environment] { return fields(askStatus(environment).out.split('\n').value(0)); };
    QTRY_COMPARE_WITH_TIMEOUT(channel0()["device_state"], QByteArray("open"), 10000);
    QCOMPARE(channel0()["device"], QByteArray("COM1"));
    QCOMPARE(second.state(), QProcess::Running);
    QVERIFY(endsCleanly(second));
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(said.contains("the copy that runs is ending; waiting for it to go"), said.constData());
    QVERIFY2(!said.contains("already running") && !said.contains("unavailable"), said.constData());
    QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("velbrink7.dat"))), settings);
}

void TestGuard::serviceAnswersRootAndAdm_data()
{
    QTest::addColumn<QStringList>("asker"); // setpriv's options; none for root
    QTest::addColumn<bool>("answered");

    const auto as = [](const char *group, const char *groups) {
        return QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=%1").arg(QLatin1String(group)),
                           *groups ? QStringLiteral("--groups=%1").arg(QLatin1String(groups))
                                   : QStringLiteral("--clear-groups")};
    };
    QTest::newRow("root") << QStringList{} << true;
    QTest::newRow("member of adm") << as("nogroup", "adm") << true;
    QTest::newRow("adm among other groups") << as("nogroup", "dialout,adm,users") << true;
    QTest::newRow("adm as the primary group") << as("adm", "") << true;
    QTest::newRow("another user") << as("nogroup", "") << false;
    QTest::newRow("another user in dialout") << as("nogroup", "dialout") << false;
    QTest::newRow("root's group, not root") << as("root", "") << false;
}

// The service as the unit runs it: as a user of its own, its socket in a
// folder of that user's (mode 0755, as systemd makes RuntimeDirectory=),
// asked by root and by others. Root and members of adm, by their primary
// or a supplementary group, get the five lines; anyone else one line that
// says who may ask, and status 6. Gone, it is not running (3) for all.
void TestGuard::serviceAnswersRootAndAdm()
{
    QFETCH(QStringList, asker);
    QFETCH(bool, answered);

    QTemporaryDir dir, runtime;
    QVERIFY(chown(dir.path(), ServiceUser));
    const QString folder = runtime.filePath(QStringLiteral("velbrin"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(chown(folder, ServiceUser));
    const auto entered = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                         | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                         | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(runtime.path(), entered));
    QVERIFY(QFile::setPermissions(folder, entered));
    const QString socket = folder + QStringLiteral("/velbrin.socket");
    const QStringList serviceSocket{QStringLiteral("--service-socket"), socket};

    QProcess service;
    const QStringList asService{QStringLiteral("--reuid=%1").arg(ServiceUser),
                                QStringLiteral("--regid=%1").arg(ServiceUser), QStringLiteral("--clear-groups")};
    QVERIFY(start(service, dir.path(), QStringList{QStringLiteral("--service")} + serviceSocket, {}, asService));
    QVERIFY(startedUp(service, dir.path()));
    QTRY_VERIFY(QFileInfo(socket).exists());
    // Open to everyone: who may ask is the service's to check.
    struct stat status
    {
    };
    QCOMPARE(::stat(QFile::encodeName(socket).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0666));
    QCOMPARE(status.st_uid, ServiceUser);

    const QStringList askService = QStringList{QStringLiteral("--status"), QStringLiteral("--service")} + serviceSocket;
    const StatusRun run = askStatus({}, askService, asker);
    if (answered) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        const QString wrong = checkStatusLines(run.out.trimmed().split('\n'));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QStringLiteral("\n") + QString::fromLatin1(run.out)));
    } else {
        QCOMPARE(run.exitCode, 6);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray("velbrin: the Velbrin service did not answer this user: only root and members of "
                                     "group adm may ask the service.\n"));
    }
    // This user's own --status does not find the service.
    QTemporaryDir ownRuntime;
    QCOMPARE(askStatus(runtimeIn(ownRuntime.path())).exitCode, 3);

    QVERIFY(endsCleanly(service));
    const StatusRun after = askStatus({}, askService, asker);
    QCOMPARE(after.exitCode, 3);
    QVERIFY2(after.err.contains("the Velbrin service is not running"), after.err.constData());
}

QTEST_GUILESS_MAIN(TestGuard)
#include "test_guard.moc"
