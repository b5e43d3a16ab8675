// The test support on Linux: pseudo-terminals, special files, the socket
// table in /proc, thread capabilities.
#include "testsupport.h"
#include "testsupport_platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

// Gives tests real kernel objects to run a program against: pseudo-terminals, special files, the
// UDP table, and fixed answers about what Linux does. A Pty opens both ends in its constructor;
// the test holds the master through read() and write(), while linkAs() puts the slave's path under
// a COM name for a program to open. SpecialFile makes one kind of file chosen by name, notes a
// failure in m_error and can later tell whether that file is still what it made; its terminal kind
// builds on a Pty. HeldToFilePermissions changes the calling thread until it is destroyed.
Pty::Pty()
{
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
        m_master = -1;
        return;
    }
    // Raw mode on the slave so that bytes arrive unchanged (no CR/LF mapping).
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    // While this descriptor is open, a program may open and close the device without the master
    // seeing a hang-up, which on Linux would make its reads fail.
    m_slaveKeepOpen = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Not inherited by programs a test starts, which would keep the device alive.
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty()
{
    closeMaster();
    if (m_slaveKeepOpen >= 0)
        ::close(m_slaveKeepOpen);
}

bool Pty::isValid() const
{
    return m_master >= 0;
}

// Setting -1 makes a second call harmless, which the destructor relies on after a test has closed
// the master itself. A program that still has the slave open then sees the line hang up.
void Pty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

qint64 Pty::write(QByteArrayView bytes)
{
    // The master is non-blocking, so a full line gives a short count or -1 instead of a wait; -1
    // also stands for a closed master.
    return m_master < 0 ? -1 : qint64(::write(m_master, bytes.data(), size_t(bytes.size())));
}

// Waits up to timeoutMs for the first bytes, then goes on until the line has been silent for
// quietMs. With read(50, 20), a silent line returns after about 50 ms; bytes that come at 10 ms
// and then stop return at about 30 ms.
QByteArray Pty::read(int timeoutMs, int quietMs)
{
    QByteArray out;
    if (m_master < 0)
        return out;
    QDeadlineTimer deadline(timeoutMs);
    int wait = timeoutMs;
    for (;;) {
        pollfd p{m_master, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r <= 0)
            break;
        char buf[65536];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        // A hang-up wakes poll() as well, and the read then fails; leaving here keeps the loop
        // from spinning on it.
        if (n <= 0)
            break;
        out.append(buf, n);
        wait = quietMs;
        // Checked after a chunk has been stored, so a line that never falls silent still ends the
        // loop and no bytes already read are lost.
        if (deadline.hasExpired())
            break;
    }
    return out;
}

bool Pty::linkAs(const QString &dir, int comNumber)
{
    const QString link = dir + QStringLiteral("/COM%1").arg(comNumber);
    // Making a link fails when the name exists, so an earlier one goes first. Removing a link
    // leaves its target alone.
    QFile::remove(link);
    return QFile::link(m_slavePath, link);
}

qsizetype Pty::unreadCapacity()
{
    return 40'000;
}

bool leaveWithoutDevice(const QString &dir, int number, NoDevice what, QString *)
{
    const QString name = QDir(dir).filePath(QStringLiteral("COM%1").arg(number));
    switch (what) {
    case NoDevice::RegularFile:
        return writeFile(name, "not a device");
    case NoDevice::LinkToNothing:
        // A symbolic link may name a target that does not exist, so the entry is there but opening
        // it fails.
        return QFile::link(QDir(dir).filePath(QStringLiteral("no-such-device")), name);
    }
    return false;
}

// Returns 0 when the file could not be written. The null skip reason is fine because
// leaveWithoutDevice() does not use that parameter here.
int unavailablePort(const QString &dir, int number)
{
    return leaveWithoutDevice(dir, number, NoDevice::RegularFile, nullptr) ? number : 0;
}

bool nullDeviceIntact()
{
    return isCharacterDevice(QStringLiteral("/dev/null"));
}

SpecialFile::SpecialFile(const QString &path, const QString &kind) : m_path(path), m_kind(kind)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("FIFO") || kind == QLatin1String("FIFO held open")) {
        if (::mkfifo(name.constData(), 0600) != 0) {
            m_error = QStringLiteral("mkfifo: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else if (kind == QLatin1String("FIFO held open")) {
            // Open for both reading and writing: neither end waits for the other.
            m_fifo = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_fifo < 0)
                m_error = QStringLiteral("open FIFO: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    } else if (kind == QLatin1String("directory")) {
        if (!QDir().mkdir(path))
            m_error = QStringLiteral("mkdir failed");
    } else if (kind == QLatin1String("UNIX socket")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, so the zeroed sun_path keeps at least one closing zero: with Linux's 108
        // bytes, a name of 107 is taken and one of 108 refused.
        if (size_t(name.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The socket's name stays in the folder after the socket is closed.
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                m_error = QStringLiteral("bind: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            // Closed only after the error text is made, since close() may change errno.
            if (fd >= 0)
                ::close(fd);
        } else {
            m_error = QStringLiteral("path too long for a socket");
        }
    } else if (kind == QLatin1String("link to /dev/null")) {
        if (!QFile::link(QStringLiteral("/dev/null"), path))
            m_error = QStringLiteral("link failed");
    } else if (kind == QLatin1String("link to a terminal")) {
        // Kept as a member because the link's target is a live device only while this Pty exists.
        m_terminal = std::make_unique<Pty>();
        if (!m_terminal->isValid() || !QFile::link(m_terminal->slavePath(), path))
            m_error = QStringLiteral("no terminal to link to");
    } else {
        m_error = QStringLiteral("unknown kind of file: ") + kind;
    }
}

// Closes the descriptor only; the file itself stays in the folder for its owner to remove.
SpecialFile::~SpecialFile()
{
    if (m_fifo >= 0)
        ::close(m_fifo);
}

QStringList SpecialFile::plainKinds()
{
    return {QStringLiteral("FIFO"), QStringLiteral("directory"), QStringLiteral("UNIX socket"),
            QStringLiteral("link to /dev/null")};
}

// Adds the two kinds that need something held open for as long as the object lives. The names must
// match the constructor's comparisons exactly.
QStringList SpecialFile::allKinds()
{
    return plainKinds() << QStringLiteral("FIFO held open") << QStringLiteral("link to a terminal");
}

bool SpecialFile::isInPlace() const
{
    struct stat status {};
    // lstat() looks at the name itself, so a link that was replaced by a file or folder is noticed
    // instead of followed.
    if (::lstat(QFile::encodeName(m_path).constData(), &status) != 0)
        return false;
    // The prefix covers both "FIFO" and "FIFO held open".
    if (m_kind.startsWith(QLatin1String("FIFO")))
        return S_ISFIFO(status.st_mode);
    // The folder must also still be empty, hidden entries included, so a file left inside it
    // counts as a change.
    if (m_kind == QLatin1String("directory"))
        return S_ISDIR(status.st_mode) && QDir(m_path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (m_kind == QLatin1String("UNIX socket"))
        return S_ISSOCK(status.st_mode);
    // Only the links are left of the known kinds, and m_terminal tells which of the two this is.
    const QString target = m_terminal ? m_terminal->slavePath() : QStringLiteral("/dev/null");
    // The target is checked too: an intact link to a device that was replaced by an ordinary file
    // does not pass.
    return S_ISLNK(status.st_mode) && QFileInfo(m_path).symLinkTarget() == target && isCharacterDevice(target);
}

QByteArray SpecialFile::writtenInto()
{
    // A short wait, as bytes may still be on their way through the terminal.
    if (m_terminal)
        return m_terminal->read(50, 20);
    QByteArray out;
    if (m_fifo >= 0) {
        char buffer[4096];
        ssize_t n;
        // The descriptor is non-blocking and is itself a writer, so an empty FIFO gives an error
        // instead of a wait, and the loop ends. Bytes read are gone: a second call returns only
        // newer ones.
        while ((n = ::read(m_fifo, buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
    }
    return out;
}

bool isCharacterDevice(const QString &path)
{
    struct stat status {};
    // stat() follows links, so a link to a device counts as the device.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISCHR(status.st_mode);
}

bool runsUnderWine()
{
    return false;
}

// Pseudo-terminals can do all a test asks of a serial device.
QString whySystemLacks(Capability)
{
    return {};
}

void prepareProgram(QProcess &program, QProcessEnvironment &environment)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program starts as from a terminal, whatever signals the test runner
    // ignores (an ignored SIGHUP is inherited and kept); a test that wants
    // otherwise sets a modifier of its own.
    if (!program.childProcessModifier()) {
        // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
        // signal() is one of them.
        program.setChildProcessModifier([] {
            for (const int signal : {SIGHUP, SIGINT, SIGTERM})
                ::signal(signal, SIG_DFL);
        });
    }
}

QString privateServiceAddress(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("service.socket"));
}

void endFromOutside(QProcess &program, int signal)
{
    ::kill(pid_t(program.processId()), signal);
}

QList<EndingRequest> endingRequests()
{
    return {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
}

bool endingRequestCanBeLost()
{
    return false;
}

bool headlessEndsInOrder()
{
    return true;
}

bool askSystemToStartMinimised(QProcess &)
{
    return false;
}

QList<std::pair<QByteArray, QByteArray>> infoLoggingEnvironment()
{
    return {{"QT_LOGGING_RULES", "velbrin.info=true"}};
}

QByteArray fromTextMode(QByteArray bytes)
{
    return bytes;
}

bool leaveStaleInstanceSocket()
{
    // An ordinary file under the socket's name: connecting to it is refused, as nobody listens
    // there.
    return writeFile(runtimeDirectory() + QStringLiteral("/velbrin.socket"), "stale");
}

QFile::Permissions permissionsKept(const QString &, QFile::Permissions set)
{
    return set;
}

bool udpPortInUse(quint16 port)
{
    // Lines of "sl local_address rem_address ...", the address as
    // "0100007F:718B": hexadecimal IPv4 address and port.
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The colon and the padding to four digits make the match exact: port 53 gives ":0035", and
    // 29067 gives ":718B".
    const QByteArray suffix = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The columns are padded with several spaces; simplified() leaves one between fields, so
        // the local address is always field 1.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check skips the empty piece after the last newline. Only the local address is
        // compared, whatever its IP part, so a remote port does not count.
        if (fields.size() > 1 && fields[1].endsWith(suffix))
            return true;
    }
    return false;
}

namespace {
// Capabilities belong to a thread; the raw calls act on the calling one.
bool threadCapabilities(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3], bool set)
{
    // Process id 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
} // namespace

// Takes away root's power to pass over file permissions, so that a permission test means something
// as root too. Destroy the object on the same thread, as only that thread was changed.
HeldToFilePermissions::HeldToFilePermissions()
{
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (!threadCapabilities(data, false))
        return;
    // These are capabilities 1 and 2, so the mask is 2 | 4 = 6 and lies in the first 32-bit word.
    const quint32 overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Remembers only what was in effect, so the destructor gives back no more than was taken.
    m_restore = data[0].effective & overrides;
    data[0].effective &= ~overrides; // still permitted, so they can come back
    if (m_restore != 0 && !threadCapabilities(data, true))
        m_restore = 0;
}

HeldToFilePermissions::~HeldToFilePermissions()
{
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (m_restore == 0 || !threadCapabilities(data, false))
        return;
    // The sets are read afresh and only these bits added, which keeps other changes made to the
    // thread meanwhile.
    data[0].effective |= m_restore;
    threadCapabilities(data, true);
}

bool runsAsRoot()
{
    return ::geteuid() == 0;
}

bool giveToOtherUser(const QString &path)
{
    // lchown() changes a link itself and not its target. Without root nothing is tried.
    return runsAsRoot() && ::lchown(QFile::encodeName(path).constData(), OtherUserId, OtherUserId) == 0;
}

} // namespace testsupport
