// Shared helpers for the tests: pseudo-terminals standing in for serial
// devices, an answerer for the program's modal dialogs, and small file and
// UDP helpers.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <memory>

class QTimer;

namespace testsupport {

// A serial device the test reads: what the program writes to it arrives here.
//   Linux: a pseudo-terminal. The program opens the slave side through a
//   COMN link in its working directory; the test reads the master side.
//   Windows (under wine): one end of a null modem that tools/windows/test.sh
//   sets up. Wine maps COMN (N = 1 to PeerOffset - 1) to one pseudo-terminal
//   and COM(N + PeerOffset) to another, and socat joins the two; the program
//   opens COMN, the test reads COM(N + PeerOffset). The pairs are shared by
//   every test, so the Windows tests run one program at a time.
class Pty
{
public:
    static constexpr int PeerOffset = 100;

    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const;
    // The device the program opens: /dev/pts/N, or COMN on Windows once linked.
    QString slavePath() const { return m_slavePath; }
#ifndef Q_OS_WIN
    int masterFd() const { return m_master; }
#endif

    // Reads what is available now, waiting up to timeoutMs for the first byte
    // and then until the line is quiet for quietMs.
    QByteArray read(int timeoutMs = 2000, int quietMs = 50);
    // Reads until at least count bytes arrived or timeoutMs passed.
    QByteArray readAtLeast(qsizetype count, int timeoutMs = 5000);
    // Sends bytes to the program, as a device that talks back would: how
    // many the line took (as few as none when it is full), or -1.
    qint64 write(QByteArrayView bytes);
    // Linux: closes the master side, so to the program the device has
    // vanished. Windows: only stops reading; the COM port stays.
    void closeMaster();

    // Makes the device COM<number> for a program running in dir: on Linux a
    // link dir/COM<number> to the slave side (a device may have several); on
    // Windows the pair's reading end is opened (one number per device, and
    // dir is not used). False when that cannot be done.
    bool linkAs(const QString &dir, int comNumber);

    // More bytes than a device that is not read takes in, with its line:
    // what a test sends to be sure that the port runs out of room. On Linux
    // a pseudo-terminal's buffer; under wine two pseudo-terminals and
    // socat's buffer between them, some 50 KB.
    static qsizetype unreadCapacity();

private:
#ifdef Q_OS_WIN
    void *m_peer = nullptr; // the reading end's handle
    int m_comNumber = 0;
#else
    int m_master = -1;
    int m_slaveKeepOpen = -1; // keeps the slave alive between the program's opens
#endif
    QString m_slavePath;
};

// Something other than a regular file, made under a name where the program
// expects one of its own files, as a user or another program may leave it
// (on Windows only the folder can be made; plainKinds() and allKinds() name
// what this system has):
//   "FIFO"              a named pipe nobody has open
//   "FIFO held open"    a named pipe the test holds open at both ends, so
//                       that opening it to read or to write does not wait
//   "directory"         an empty folder
//   "UNIX socket"       a bound local socket
//   "link to /dev/null" a symbolic link to the null device
//   "link to a terminal" a symbolic link to a pseudo-terminal
// What the test holds open lives as long as this object.
class SpecialFile
{
public:
    SpecialFile(const QString &path, const QString &kind);
    ~SpecialFile();
    SpecialFile(const SpecialFile &) = delete;
    SpecialFile &operator=(const SpecialFile &) = delete;

    // The kinds above that need nothing held open, and all of them.
    static QStringList plainKinds();
    static QStringList allKinds();

    // Empty once made; otherwise what failed.
    QString error() const { return m_error; }
    // The name still holds what was made there, of its kind (a folder still
    // empty, a link still to its device, that device still one).
    bool isInPlace() const;
    // The bytes that came out of the FIFO or the terminal since it was made:
    // what the program wrote into it. Empty for the other kinds.
    QByteArray writtenInto();

private:
    QString m_path;
    QString m_kind;
    QString m_error;
    int m_fifo = -1;
    std::unique_ptr<Pty> m_terminal;
};

// What a test may need of the system's serial devices that the test support
// cannot give it everywhere (on Windows the devices are COM ports that wine
// maps; see tools/windows/test.sh).
enum class Capability {
    VanishingDevice,      // a device that goes away while the program has it open
    ExclusivePorts,       // a port in use that a second open is refused
    RefusedLineSettings,  // a device that refuses the line settings asked for
    ReadableLineSettings, // a device whose line settings the test reads back
    EndlessIncomingBytes, // a port that takes incoming bytes for as long as they come
    WritesNeverWait,      // a port whose writes a device that keeps reading takes at once
    TwoComNumbers,        // a device reached under two COM numbers
    AnyComNumber,         // a device reached under any COM number, up to 65535
};
// What the capability is, in words.
QString capabilityName(Capability capability);
// Empty where this system has the capability; otherwise why it lacks it.
QString whySystemLacks(Capability capability);
// Empty where this system has the capability; otherwise the skip message,
// naming the capability and why the system lacks it.
QString skipReason(Capability capability);

// Skips the test, saying so, unless the system has the capability, named
// without its enum: SKIP_UNLESS(VanishingDevice).
#define SKIP_UNLESS(capability)                                                                              \
    do {                                                                                                     \
        const QString skipReason_ = testsupport::skipReason(testsupport::Capability::capability);            \
        if (!skipReason_.isEmpty())                                                                          \
            QSKIP(qPrintable(skipReason_));                                                                  \
    } while (false)

// Whether this Windows test runs under wine, which leaves some things of
// Windows out (a COM port is not opened exclusively, say). False on Linux.
bool runsUnderWine();

// What the test puts where the program in a folder looks for COM<number>
// on Linux, so that no device is behind it.
enum class NoDevice {
    RegularFile,   // a file "not a device"
    LinkToNothing, // a link to a name nothing has
};
// Leaves COM<number> without a device for a program working in `dir`. On
// Linux, where an entry COMN in that folder names the device, by putting
// `what` there; false when that cannot be done. On Windows the system names
// the ports and a test cannot take one away: it can only find the port
// missing (tools/windows/test.sh leaves COM6 to COM9 unmapped, but wine
// gives a host's serial port the lowest unmapped number); where the system
// has the port, `skipReason` says so.
bool leaveWithoutDevice(const QString &dir, int number, NoDevice what, QString *skipReason);

// Leaves COM<number> without a device (as leaveWithoutDevice()), or skips
// the test where the system has that port.
#define LEAVE_WITHOUT_DEVICE(dir, number, what)                                                              \
    do {                                                                                                     \
        QString skipReason_;                                                                                 \
        QVERIFY(testsupport::leaveWithoutDevice(dir, number, what, &skipReason_));                           \
        if (!skipReason_.isEmpty())                                                                          \
            QSKIP(qPrintable(skipReason_));                                                                  \
    } while (false)

// A COM number that the program working in `dir` cannot open, made so: on
// Linux `number`, with a regular file "not a device" in the device's place;
// on Windows, where COM1 to COM9 name a device in every folder, a number no
// port answers to (tools/windows/test.sh makes COM1 to COM16, and COM101 on
// for the test's ends). 0 when it cannot be made.
int unavailablePort(const QString &dir, int number);

// Whether `path` (links followed) is a character device, such as /dev/null.
bool isCharacterDevice(const QString &path);
// Whether the null device a SpecialFile may link to is still a device. On
// Windows a SpecialFile is only ever a folder, which leads nowhere: true.
bool nullDeviceIntact();

// One modal dialog as it was shown.
struct SeenDialog
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString objectName;
};

// Answers every QMessageBox that comes up while it lives, pressing the
// given button, and records what each one said.
class DialogAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit DialogAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok,
                            QObject *parent = nullptr);
    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    // Instead of a button, send Escape (counts as Cancel where there is one).
    void setAnswerWithEscape(bool escape) { m_escape = escape; }
    QList<SeenDialog> seen;
    // Runs while each dialog is up, before it is answered.
    std::function<void(const SeenDialog &)> whileShown;

private:
    void poll();
    QTimer *m_timer = nullptr;
    QMessageBox::StandardButton m_answer;
    bool m_escape = false;
};

// Starts a built program in workingDirectory, its output passed through
// unless asked otherwise; true once it is running. On Linux it draws on the
// offscreen platform, with SIGHUP, SIGINT and SIGTERM at their defaults
// unless the test has set a child process modifier. On Windows it gets real
// windows (wine shows them on Xvfb), so that QProcess::terminate(), which
// asks a Windows program's windows to close, reaches it. The programs a test starts share a
// runtime folder of their own (XDG_RUNTIME_DIR), so they meet each other
// there and never a copy the user is running.
bool startProgram(QProcess &program, const QString &executable, const QString &workingDirectory,
                  const QStringList &arguments = {},
                  QProcess::ProcessChannelMode output = QProcess::ForwardedChannels);
QString runtimeDirectory();
// Starts the built program with --headless, its standard output and error
// kept apart for the test to read; true once it is running.
bool startHeadless(QProcess &program, const QString &executable, const QString &workingDirectory);

// A place for a service of the test's own, never the one this machine may
// run: a socket in `dir`, or on Windows a pipe named after it.
QString privateServiceAddress(const QString &dir);

// `count` different UDP ports that nobody holds at this moment.
QList<quint16> freeUdpPorts(int count);
// Whether a socket on this machine is bound to IPv4 UDP `port`. Looked up in
// the system's socket table rather than by trying to bind the port, which
// would keep a program that binds it at that moment from getting it.
bool udpPortInUse(quint16 port);
// Sends one datagram to 127.0.0.1:port.
bool sendDatagram(quint16 port, const QByteArray &payload);
QByteArray readFile(const QString &path);

// A text no other program on this machine sends to the fixed ports, so that
// it can be told from whatever else arrives there.
QByteArray ownText(const char *text);
// Sends `text` to UDP `port` again and again until it comes out of `device`
// (the channel's serial port is open), or until timeoutMs have passed;
// whether it did.
bool sendUntilRelayed(quint16 port, Pty &device, const QByteArray &text, int timeoutMs = 15000);
// Asks a program the test started to end from outside: the signal on Linux
// (SIGTERM unless another is given); on Windows, which has no signals, a
// request to close its windows.
void endFromOutside(QProcess &program, int signal = SIGTERM);
// Whether a request endFromOutside() makes can go unheard: on Windows it
// goes to the program's windows, and one made before the first is up is
// lost. A signal is never lost.
bool endingRequestCanBeLost();
// Ends it from outside (asking again each second while it runs, where a
// request can be lost); whether it then ended within timeoutMs, normally
// and with status 0.
bool endsCleanly(QProcess &program, int timeoutMs = 15000);

// One way endFromOutside() has on this system to ask a program to end.
struct EndingRequest
{
    const char *name;
    int signal;
};
// All of them: on Linux SIGTERM, SIGINT and SIGHUP; on Windows the one
// request to close the program's windows.
QList<EndingRequest> endingRequests();

// Whether a program started with --headless ends in order when the test
// ends it (endHeadless()), so that what it does at its end (its last
// lines, the save) can be looked at. On Windows it has no window to ask to
// close, and a program the test starts has no console to get a control
// event: it can only be stopped.
bool headlessEndsInOrder();
// Ends a program started with --headless: in order, as endsCleanly(), where
// headlessEndsInOrder(); elsewhere by killing it. Whether it ended within
// timeoutMs (in order and with status 0, where it was asked to).
bool endHeadless(QProcess &program, int timeoutMs = 15000);

// Asks the system to start `program` minimised, as Windows does for a
// shortcut set to run minimised (the show command it hands the program);
// false where the system has no such request.
bool askSystemToStartMinimised(QProcess &program);

// While it lives, the programs the test starts log their info lines
// (velbrin.info) on standard error: on Windows, a program without a
// console of its own would log them to the debugger.
class InfoLogOnStandardError
{
public:
    InfoLogOnStandardError();
    ~InfoLogOnStandardError();
    InfoLogOnStandardError(const InfoLogOnStandardError &) = delete;
    InfoLogOnStandardError &operator=(const InfoLogOnStandardError &) = delete;

private:
    QList<QByteArray> m_names;
};

// What the program wrote on a standard stream through the C library's text
// mode, its lines ended with LF: on Windows text mode writes each LF as
// CR LF, made LF again here.
QByteArray fromTextMode(QByteArray bytes);

// Leaves what a copy of the program that ended without cleaning up leaves
// for the next: on Linux a stale socket file in the runtime folder. On
// Windows the copies meet on a named pipe, which goes with its process, and
// nothing is left: true.
bool leaveStaleInstanceSocket();

// The permissions the system keeps of those just set on `path`: all of them
// on Linux; Windows keeps only whether the file is read-only, so what the
// file now has.
QFile::Permissions permissionsKept(const QString &path, QFile::Permissions set);

// Empty in an ordinary build; in a sanitized one, why a test that leaves a
// program no spare file descriptor cannot run there: the sanitizers'
// runtime opens descriptors of its own to check an object before a call,
// and every check would then fail on memory it cannot read, whatever the
// program does.
QString whyDescriptorsCannotRunOut();
bool writeFile(const QString &path, const QByteArray &content);

// An ordinary user's id, not the one the tests run as ("nobody" on Debian).
inline constexpr quint32 OtherUserId = 65534;
// Makes `path` (a link itself, not what it leads to) belong to OtherUserId.
// Only root may: false for any other user, and on Windows.
bool giveToOtherUser(const QString &path);
// Whether the test runs as root, and so may give files to another user.
bool runsAsRoot();

// While it lives, the calling thread is held to file permissions as an
// ordinary user is: as root, it gives up (for now) the power to override
// them. Tests of a device the user may not open need it, since they run as
// root on CI. Linux only: on Windows it does nothing.
class HeldToFilePermissions
{
public:
    HeldToFilePermissions();
    ~HeldToFilePermissions();
    HeldToFilePermissions(const HeldToFilePermissions &) = delete;
    HeldToFilePermissions &operator=(const HeldToFilePermissions &) = delete;

private:
    quint32 m_restore = 0; // the powers given up, to take back
};

} // namespace testsupport
