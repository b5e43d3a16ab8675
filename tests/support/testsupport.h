// Shared helpers for the tests: pseudo-terminals standing in for serial
// devices, an answerer for the program's modal dialogs, and small file and
// UDP helpers.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;

namespace testsupport {

// A pseudo-terminal: the program opens the slave side (through a COMN link),
// the test reads what arrives on the master side.
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Reads what is available now, waiting up to timeoutMs for the first byte
    // and then until the line is quiet for quietMs.
    QByteArray read(int timeoutMs = 2000, int quietMs = 50);
    // Reads until at least count bytes arrived or timeoutMs passed.
    QByteArray readAtLeast(qsizetype count, int timeoutMs = 5000);
    // Closes the master side: to the program the device has vanished.
    void closeMaster();
    // Makes the device stop reading: output piles up in the kernel queue.
    // (The master side is simply not read; this only documents the intent.)

    // Links dir/COM<number> to the slave side.
    bool linkAs(const QString &dir, int comNumber) const;

private:
    int m_master = -1;
    int m_slaveKeepOpen = -1; // keeps the slave alive between the program's opens
    QString m_slavePath;
};

// Something other than a regular file, made under a name where the program
// expects one of its own files, as a user or another program may leave it:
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

// Whether `path` (links followed) is a character device, such as /dev/null.
bool isCharacterDevice(const QString &path);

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

private:
    void poll();
    QTimer *m_timer = nullptr;
    QMessageBox::StandardButton m_answer;
    bool m_escape = false;
};

// Starts a built program in workingDirectory on the offscreen platform, its
// output passed through unless asked otherwise, with SIGHUP, SIGINT and
// SIGTERM at their defaults unless the test has set a child process
// modifier; true once it is running. The programs a test starts share a
// runtime folder of their own (XDG_RUNTIME_DIR), so they meet each other
// there and never a copy the user is running.
bool startProgram(QProcess &program, const QString &executable, const QString &workingDirectory,
                  const QStringList &arguments = {},
                  QProcess::ProcessChannelMode output = QProcess::ForwardedChannels);
QString runtimeDirectory();

// A UDP port on loopback that nobody holds at this moment.
quint16 freeUdpPort();
// Whether a socket on this machine is bound to IPv4 UDP `port`. Looked up in
// the system's socket table rather than by trying to bind the port, which
// would keep a program that binds it at that moment from getting it.
bool udpPortInUse(quint16 port);
// Sends one datagram to 127.0.0.1:port.
bool sendDatagram(quint16 port, const QByteArray &payload);
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &content);

// While it lives, the calling thread is held to file permissions as an
// ordinary user is: as root, it gives up (for now) the power to override
// them. Tests of a device the user may not open need it, since they run as
// root on CI.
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
