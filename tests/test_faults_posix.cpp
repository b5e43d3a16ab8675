// Faults from outside that only Linux can stage: serial devices that vanish
// or stop reading (pseudo-terminals whose other side closes or is not read),
// a working folder on a read-only or a full mount, devices missing at start
// that come later, a hang-up that reloads the headless run, and a signal in
// the middle of a paced read.
#include "app/monitorwindow.h"
#include "readings.h"
#include "relay/relaycore.h"
#include "test_faults.h"
#include "testsupport.h"
#include "windowfixture.h"
#include "widgets/channellist.h"
#include "widgets/radiogroup.h"
#include "widgets/statusstrip.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

using Fixture = testsupport::WindowFixture;
using testsupport::DialogAnswerer;
using testsupport::ownText;
using testsupport::sendUntilRelayed;

namespace {

// A mount made for one test and undone when it ends. Mounting needs
// privileges that a test machine may not grant; `error` then says why.
class ScopedMount
{
public:
    ScopedMount() = default;
    ~ScopedMount()
    {
        if (!m_target.isEmpty())
            ::umount2(QFile::encodeName(m_target).constData(), MNT_DETACH);
    }
    ScopedMount(const ScopedMount &) = delete;
    ScopedMount &operator=(const ScopedMount &) = delete;

    bool tmpfs(const QString &target, const char *options)
    {
        if (::mount("tmpfs", QFile::encodeName(target).constData(), "tmpfs", 0, options) != 0)
            return fail("mount -t tmpfs", target);
        m_target = target;
        return true;
    }
    // `source` shown read-only at `target`; as root a chmod would not stop
    // the program writing, a read-only mount does.
    bool readOnlyBind(const QString &source, const QString &target)
    {
        const QByteArray to = QFile::encodeName(target);
        if (::mount(QFile::encodeName(source).constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0)
            return fail("mount --bind", target);
        m_target = target;
        if (::mount(nullptr, to.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return fail("mount -o remount,ro", target);
        return true;
    }
    QString error;

private:
    bool fail(const char *what, const QString &target)
    {
        error = QStringLiteral("%1 %2 not permitted here: %3")
                    .arg(QLatin1String(what), target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QString m_target;
};

// The display lines (sender ">" text) of a list, without the report lines.
QStringList displayLines(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("127.0.0.1>")))
            out << line;
    }
    return out;
}



// The lines the program has written to standard error so far, gathered
// into `seen`; whether `line` is among them.
bool reported(QProcess &program, QByteArray &seen, const QByteArray &line)
{
    seen += program.readAllStandardError();
    return seen.split('\n').contains(line);
}

// Starts the built program with --headless in `dir` and waits until it has
// reported `line`; what it reported meanwhile goes to `seen`.
bool startedHeadlessUntil(QProcess &program, const QString &dir, QByteArray &seen, const QByteArray &line)
{
    return testsupport::startHeadless(program, QStringLiteral(VELBRIN_EXECUTABLE), dir)
           && QTest::qWaitFor([&] { return reported(program, seen, line); }, 15000);
}

} // namespace

class TestFaultsPosix : public QObject
{
    Q_OBJECT

private slots:
    void serialDevicesThatVanishOrStopReading();
    void readOnlyWorkingDirectory();
    void diskFullWhileLogging();
    void deviceMissingAtStartStaysOnNoneInTheWindow();
    void deviceMissingAtStartIsAwaited_data();
    void deviceMissingAtStartIsAwaited();
    void startUpDialogKeepsNoLaterPortClosed();
    void headlessKeepsEditedChoicesAndReloadsOnHangup();
    void terminatedUnderLoadEndsTheLastTextWhole();
};

// Channel 1's device stops reading, channel 2's goes away in mid-stream and
// channel 3's works. The vanished one is reported once and its texts are
// still shown and logged; the stalled one holds a bounded queue; channel 3
// and the log go on, and the program keeps handling datagrams throughout.
void TestFaultsPosix::serialDevicesThatVanishOrStopReading()
{
    Fixture f;
    testsupport::Pty stalled, vanishing, healthy; // COM3, COM2, COM4
    QVERIFY(stalled.linkAs(f.workDir, 3));
    QVERIFY(vanishing.linkAs(f.workDir, 2));
    QVERIFY(healthy.linkAs(f.workDir, 4));
    QVERIFY(testsupport::writeFile(f.path(SettingsName), "0\r\n3\r\n2\r\n4\r\n0\r\n"));
    DialogAnswerer answerer;
    f.start();
    QTRY_COMPARE(f.lines(1), QStringList{QStringLiteral("opening COM port 3")});
    QTRY_COMPARE(f.lines(2).first(), QStringLiteral("opening COM port 2"));
    QTRY_COMPARE(f.lines(3), QStringList{QStringLiteral("opening COM port 4")});

    constexpr int Before = 10;
    constexpr int Total = 160; // 160 KB for the stalled device: far more than it and our buffer hold
    QByteArray toVanishing, toHealthy, fromVanishing, fromHealthy;
    for (int i = 0; i < Total; ++i) {
        if (i == Before) {
            QTRY_COMPARE(f.handled(), quint64(3 * Before));
            fromVanishing = vanishing.readAtLeast(toVanishing.size());
            vanishing.closeMaster();
        }
        QVERIFY(f.send(1, numbered("S", i, 1000)));
        QVERIFY(f.send(2, numbered("V", i)));
        QVERIFY(f.send(3, numbered("H", i)));
        if (i < Before)
            toVanishing += numbered("V", i) + '\r';
        toHealthy += numbered("H", i) + '\r';
        if (i % 20 == 19) { // keeps the kernel's queues from overflowing
            QTRY_COMPARE(f.handled(), quint64(3 * (i + 1)));
            fromHealthy += healthy.read(0, 0);
        }
    }
    QTRY_COMPARE(f.handled(), quint64(3 * Total));
    fromHealthy += healthy.readAtLeast(toHealthy.size() - fromHealthy.size());
    QCOMPARE(fromVanishing, toVanishing);
    QCOMPARE(fromHealthy, toHealthy);

    // The vanished device: reported once, its port closed, its texts shown and logged.
    const QString unavailable = QStringLiteral("COM port 2 unavailable!");
    QTRY_COMPARE(f.lines(2).count(unavailable), 1);
    QVERIFY(!testsupport::isOpen(f.form->session().core().reading(2)));
    QStringList wanted;
    QList<QByteArray> logged;
    for (int i = 0; i < Total; ++i) {
        wanted << QStringLiteral("127.0.0.1>") + QString::fromLatin1(numbered("V", i));
        logged << numbered("V", i);
    }
    QTRY_COMPARE(displayLines(f.lines(2)), wanted);
    QString problem;
    QCOMPARE(loggedTexts(testsupport::readFile(f.path(LogName)), &problem), logged);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The stalled device: still open, not reported, its queue bounded.
    QVERIFY(testsupport::isOpen(f.form->session().core().reading(1)));
    const qint64 queued = f.form->session().core().reading(1).backlogBytes;
    QVERIFY2(queued > 0, "the device took everything: it never stalled");
    QVERIFY(queued <= 4096);
    QTRY_COMPARE(displayLines(f.lines(1)).size(), Total);
    QTRY_COMPARE(f.lines(1).first(), QStringLiteral("opening COM port 3"));
    QTRY_COMPARE(f.lines(3).count(), Total + 1);

    // A later text still gets through, and the vanished device is not
    // reported again.
    QVERIFY(f.send(3, "later"));
    QCOMPARE(healthy.readAtLeast(6), QByteArray("later\r"));
    QTRY_COMPARE(f.lines(2).count(unavailable), 1);
    QVERIFY(answerer.seen.isEmpty());
}

// A read-only working directory: no log, no settings written, no message;
// datagrams are still shown and relayed.
void TestFaultsPosix::readOnlyWorkingDirectory()
{
    Fixture f;
    const QString prepared = f.dir.filePath(QStringLiteral("prepared"));
    f.workDir = f.dir.filePath(QStringLiteral("readonly"));
    QVERIFY(QDir().mkpath(prepared));
    QVERIFY(QDir().mkpath(f.workDir));
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(prepared, 1));
    const QByteArray settings("0\r\n0\r\n0\r\n1\r\n0\r\n");
    QVERIFY(testsupport::writeFile(QDir(prepared).filePath(SettingsName), settings));
    ScopedMount mount;
    if (!mount.readOnlyBind(prepared, f.workDir))
        QSKIP(qPrintable(mount.error));
    QVERIFY(!testsupport::writeFile(f.path(QStringLiteral("probe")), "x")); // really read-only

    DialogAnswerer answerer;
    f.start();
    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(f.lines(2).isEmpty()); // neither a creation line nor a count
    QTRY_COMPARE(f.lines(3), QStringList{QStringLiteral("opening COM port 1")});

    QVERIFY(f.send(2, "not logged"));
    QVERIFY(f.send(3, "relayed"));
    QTRY_COMPARE(f.handled(), quint64(2));
    QTRY_COMPARE(f.lines(2), QStringList{QStringLiteral("127.0.0.1>not logged")});
    QCOMPARE(com1.readAtLeast(8), QByteArray("relayed\r"));

    // "Clear Datalog File" cannot create the log either, and says nothing.
    QTest::mouseClick(f.form->findChild<QPushButton *>(QStringLiteral("Button5")), Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Confirm"));
    QTRY_COMPARE(f.lines(2), QStringList{QStringLiteral("127.0.0.1>not logged")});

    // A changed choice cannot be saved: the old file stays, nothing is left behind.
    QTest::mouseClick(f.selector(3)->button(0), Qt::LeftButton);
    f.form->close();
    QTRY_VERIFY(f.form->hasStopped());
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(testsupport::readFile(f.path(SettingsName)), settings);
    QCOMPARE(f.entries(), (QStringList{QStringLiteral("COM1"), SettingsName}));
}

// The log fills the disk while datagrams keep coming: the log holds whole
// lines only, the lists and the serial port go on, and the settings saved at
// close on the full disk leave the old file whole.
void TestFaultsPosix::diskFullWhileLogging()
{
    Fixture f;
    f.workDir = f.dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(f.workDir));
    ScopedMount mount;
    if (!mount.tmpfs(f.workDir, "size=64k,mode=0755"))
        QSKIP(qPrintable(mount.error));
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(f.workDir, 1));
    const QByteArray settings("0\r\n0\r\n0\r\n1\r\n0\r\n");
    QVERIFY(testsupport::writeFile(f.path(SettingsName), settings));
    DialogAnswerer answerer;
    f.start();
    QVERIFY2(f.lines(2).value(0).startsWith(CreatedLine), qPrintable(f.lines(2).join(u'|')));

    // 100 KB of texts for a 64 KB disk; sizes vary so that the disk fills
    // in the middle of a text.
    constexpr int Count = 100;
    QList<QByteArray> sent;
    for (int i = 0; i < Count; ++i) {
        sent << numbered("L", i, qMin(1024, 700 + (i * 37) % 600));
        QVERIFY(f.send(2, sent.last()));
        if (i % 20 == 19)
            QTRY_COMPARE(f.handled(), quint64(i + 1));
    }
    QTRY_COMPARE(f.handled(), quint64(Count));

    const QByteArray content = testsupport::readFile(f.path(LogName));
    QString problem;
    const QList<QByteArray> logged = loggedTexts(content, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(logged.size() > 10 && logged.size() < Count, qPrintable(QString::number(logged.size())));
    // Whole texts only, each one that was sent, in order; those that did not
    // fit are missing.
    qsizetype next = 0;
    for (const QByteArray &text : logged) {
        while (next < sent.size() && sent[next] != text)
            ++next;
        QVERIFY2(next < sent.size(), qPrintable(QString::fromLatin1(text.left(20))));
        ++next;
    }

    // The lists and the serial port go on.
    QTRY_COMPARE(f.lastLine(2), QStringLiteral("127.0.0.1>") + QString::fromLatin1(sent.last()));
    QVERIFY(f.send(3, "still relayed"));
    QCOMPARE(com1.readAtLeast(14), QByteArray("still relayed\r"));
    QTRY_COMPARE(f.lastLine(3), QStringLiteral("127.0.0.1>still relayed"));

    // The disk is still full: a changed choice cannot be saved, and the
    // old settings stay whole, with nothing left behind.
    QTest::mouseClick(f.selector(3)->button(0), Qt::LeftButton);
    f.form->close();
    QCOMPARE(testsupport::readFile(f.path(SettingsName)), settings);
    QCOMPARE(f.entries(), (QStringList{QStringLiteral("COM1"), LogName, SettingsName}));
    QVERIFY(answerer.seen.isEmpty());
}

// In the window: COM3, chosen for channel 3, is missing at start and is
// plugged in later. The start-up says so as always, and the channel stays
// on NONE: the device coming opens nothing, its texts go to no device, the
// settings are saved with 0 for it, and its status says what to do. Once
// the operator picks C3, it relays.
void TestFaultsPosix::deviceMissingAtStartStaysOnNoneInTheWindow()
{
    Fixture f;
    testsupport::Pty com4;
    QVERIFY(com4.linkAs(f.workDir, 4));
    QVERIFY(testsupport::writeFile(f.path(SettingsName), "0\r\n4\r\n0\r\n3\r\n0\r\n"));
    DialogAnswerer answerer;
    f.start();
    const QString unavailable = QStringLiteral("COM port 3 unavailable!");
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.at(0).text, unavailable);
    QTRY_COMPARE(f.lines(3), QStringList{unavailable});
    QCOMPARE(f.selector(3)->itemIndex(), 0);
    QCOMPARE(f.form->session().core().reading(3).device, relay::ChannelReading::Device::None);
    auto *status = f.form->findChild<widgets::StatusStrip *>(QStringLiteral("StatusLines"));
    QVERIFY(status);
    QTRY_VERIFY(status->text(3).contains(QStringLiteral("COM3 unavailable at start: pick C3 once it is plugged in")));
    QVERIFY(status->isProblem(3));
    // Shown whole, over as many of the block's lines as it takes.
    QVERIFY2(status->shownLines(3)
                 .join(QLatin1Char(' '))
                 .contains(QStringLiteral("COM3 unavailable at start: pick C3 once it is plugged in")),
             qPrintable(status->shownLines(3).join(QLatin1Char('|'))));

    testsupport::Pty com3;
    QVERIFY(com3.linkAs(f.workDir, 3));
    // Longer than the relay takes to notice a device it looks for.
    QTest::qWait(int(2.5 * relay::RelayCore::LookForDevicesMilliseconds));
    QCOMPARE(f.lines(3), QStringList{unavailable});
    QCOMPARE(f.selector(3)->itemIndex(), 0);
    const quint64 before = f.form->session().core().reading(3).received;
    QVERIFY(f.send(3, "to no device"));
    QTRY_COMPARE(f.form->session().core().reading(3).received, before + 1);
    QCOMPARE(f.form->session().core().reading(3).relayed, quint64(0));
    QCOMPARE(com3.read(300, 50), QByteArray());
    f.form->saveChoices();
    QCOMPARE(testsupport::readFile(f.path(SettingsName)), QByteArray("0\r\n4\r\n0\r\n0\r\n0\r\n"));

    QTest::mouseClick(f.selector(3)->button(3), Qt::LeftButton);
    QCOMPARE(f.lines(3), (QStringList{unavailable, QStringLiteral("127.0.0.1>to no device"),
                                      QStringLiteral("opening COM port 3")}));
    QVERIFY(f.send(3, "picked"));
    QCOMPARE(com3.readAtLeast(7), QByteArray("picked\r"));
    QTRY_VERIFY(!status->text(3).contains(QStringLiteral("unavailable")));
    QCOMPARE(answerer.seen.size(), 1);

    f.form->close();
    QCOMPARE(testsupport::readFile(f.path(SettingsName)), QByteArray("0\r\n4\r\n0\r\n3\r\n0\r\n"));
}

void TestFaultsPosix::deviceMissingAtStartIsAwaited_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("window: back to NONE") << QStringList{};
    QTest::newRow("headless: awaited") << QStringList{QStringLiteral("--headless")};
}

// The built program, with COM3 chosen for channel 3 and its adapter plugged
// in only after the start: it reports the port unavailable as at any start.
// Without a window it then opens the port once it comes and relays to it,
// and the file keeps the choice; the window leaves the channel on NONE
// (nobody picks it here) and saves it so.
void TestFaultsPosix::deviceMissingAtStartIsAwaited()
{
    QFETCH(QStringList, arguments);
    const bool headless = !arguments.isEmpty();
    QTemporaryDir dir;
    const QByteArray settings("0\r\n0\r\n0\r\n3\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), settings));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path(), arguments,
                                      QProcess::SeparateChannels));
    // The listeners come just before the ports; in the window, the dialog
    // for COM3 then stays up: nobody answers it.
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::udpPortInUse(29105), 15000);
    QByteArray reports;
    if (headless)
        QTRY_VERIFY_WITH_TIMEOUT(reported(program, reports, "channel 3: COM port 3 unavailable!"), 15000);
    QTest::qWait(1500);
    testsupport::Pty com3;
    QVERIFY(com3.linkAs(dir.path(), 3));

    // Sent for longer than the relay takes to notice a device it looks for.
    QCOMPARE(sendUntilRelayed(29105, com3, ownText("plugged in later"), headless ? 15000 : 3000), headless);
    if (headless)
        QTRY_VERIFY(reported(program, reports, "channel 3: opening COM port 3"));

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)),
             headless ? settings : QByteArray("0\r\n0\r\n0\r\n0\r\n0\r\n"));
}

// The built program's window, with channel 0's port missing and channel 2's
// there: while the dialog for channel 0 waits for an answer, channel 2
// relays already.
void TestFaultsPosix::startUpDialogKeepsNoLaterPortClosed()
{
    QTemporaryDir dir;
    QVERIFY(testsupport::writeFile(dir.filePath(QStringLiteral("COM7")), "not a device"));
    testsupport::Pty com3;
    QVERIFY(com3.linkAs(dir.path(), 3));
    const QByteArray settings("7\r\n0\r\n3\r\n0\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), settings));

    QProcess program;
    QVERIFY(testsupport::startProgram(program, QStringLiteral(VELBRIN_EXECUTABLE), dir.path()));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::udpPortInUse(29103), 15000);

    QVERIFY(sendUntilRelayed(29103, com3, ownText("while the dialog is up")));
    // Still in the start-up: the data log's report comes after the dialogs.
    QVERIFY(!QFile::exists(dir.filePath(LogName)));

    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Channel 0's port did not open: NONE, saved as 0.
    QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)), QByteArray("0\r\n0\r\n3\r\n0\r\n0\r\n"));
}

// A headless copy leaves the settings file to whoever edits it: edits stay
// when it stops, and SIGHUP makes it read the file again and apply it.
void TestFaultsPosix::headlessKeepsEditedChoicesAndReloadsOnHangup()
{
    QTemporaryDir dir;
    testsupport::Pty com3, com4;
    QVERIFY(com3.linkAs(dir.path(), 3) && com4.linkAs(dir.path(), 4));
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), "0\r\n0\r\n3\r\n0\r\n0\r\n"));

    QProcess program;
    QByteArray reports;
    QVERIFY(startedHeadlessUntil(program, dir.path(), reports, "channel 2: opening COM port 3"));
    QVERIFY(sendUntilRelayed(29103, com3, ownText("before")));

    // Channel 2 to NONE, channel 3 to COM4: read again on SIGHUP.
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), "0\r\n0\r\n0\r\n4\r\n0\r\n"));
    ::kill(pid_t(program.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(reported(program, reports, "channel 3: opening COM port 4"), 15000);
    QVERIFY(reported(program, reports, "reading velbrink7.dat again"));
    QVERIFY(sendUntilRelayed(29105, com4, ownText("after the reload")));
    const QByteArray notRelayed = ownText("no longer relayed");
    QVERIFY(testsupport::sendDatagram(29103, notRelayed));
    QTRY_VERIFY(testsupport::readFile(dir.filePath(LogName)).contains("\r\n" + notRelayed + "\r\n"));
    QVERIFY(!com3.read(200, 50).contains(notRelayed));
    QCOMPARE(program.state(), QProcess::Running);

    // Edited again, and stopped without a reload: the edit stays.
    const QByteArray edited("0\r\n5\r\n0\r\n4\r\n0\r\n");
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), edited));
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(testsupport::readFile(dir.filePath(SettingsName)), edited);
}

// The built program relays long texts to a device that takes them more
// slowly than they come, and is told to end: the texts queued for the
// device go out before the port closes, so the last one is whole.
void TestFaultsPosix::terminatedUnderLoadEndsTheLastTextWhole()
{
    constexpr int TextSize = 1023; // and CR
    QTemporaryDir dir;
    testsupport::Pty com1;
    QVERIFY(com1.linkAs(dir.path(), 1));
    QVERIFY(testsupport::writeFile(dir.filePath(SettingsName), "0\r\n1\r\n0\r\n0\r\n0\r\n"));

    QProcess program;
    QByteArray reports;
    QVERIFY(startedHeadlessUntil(program, dir.path(), reports, "channel 1: opening COM port 1"));

    // The device: about 100 KB a second, in pieces of 256 bytes, until the
    // program has ended; then whatever is left, until the line is quiet.
    std::atomic<bool> ended{false};
    QByteArray received;
    std::thread reader([&] {
        char buffer[256];
        for (;;) {
            pollfd ready{com1.masterFd(), POLLIN, 0};
            const bool last = ended.load();
            if (::poll(&ready, 1, last ? 500 : 20) <= 0 || !(ready.revents & POLLIN)) {
                if (last)
                    return;
                continue;
            }
            const ssize_t got = ::read(com1.masterFd(), buffer, sizeof buffer);
            if (got > 0)
                received.append(buffer, got);
            else if (last)
                return;
            if (!last)
                std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    });
    // Numbered texts, back to back, until the program has ended.
    std::atomic<bool> stopSending{false};
    const std::unique_ptr<QThread> sender(QThread::create([&] {
        QUdpSocket socket;
        for (int i = 0; !stopSending.load(); ++i) {
            socket.writeDatagram(numbered("T", i, TextSize), QHostAddress::LocalHost, 29104);
            if (i % 16 == 15)
                QThread::usleep(500);
        }
    }));
    sender->start();
    const auto stopAll = qScopeGuard([&] {
        stopSending = true;
        sender->wait();
        ended = true;
        if (reader.joinable())
            reader.join();
    });

    QTest::qWait(1500);
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(15000));
    stopSending = true;
    sender->wait();
    ended = true;
    reader.join();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Whole texts only, each "T" and its number, dots, then CR.
    QVERIFY2(received.size() >= 10 * (TextSize + 1), qPrintable(QString::number(received.size())));
    const QRegularExpression form(QStringLiteral("^T\\d{4,}\\.*$"));
    qsizetype at = 0;
    while (at < received.size()) {
        const qsizetype end = received.indexOf('\r', at);
        QVERIFY2(end >= 0, qPrintable(QStringLiteral("the last text is cut: %1 of %2 bytes, no CR")
                                          .arg(received.size() - at)
                                          .arg(TextSize)));
        const QByteArray text = received.mid(at, end - at);
        QVERIFY2(text.size() == TextSize && form.match(QString::fromLatin1(text)).hasMatch(),
                 qPrintable(QStringLiteral("a text of %1 bytes at %2: %3")
                                .arg(text.size())
                                .arg(at)
                                .arg(QString::fromLatin1(text.left(20)))));
        at = end + 1;
    }
}

QTEST_MAIN(TestFaultsPosix)
#include "test_faults_posix.moc"
