// The one-copy guard's place and listener on Linux and other POSIX systems:
// a local socket in a folder only the user may enter, accepted from by hand
// so that running out of descriptors costs one connection, never the guard.
// The service's socket is the same, in a folder everyone may enter and
// nobody else write to, open to everyone: who may ask is checked on each
// connection.
#include "platform/singleinstance_p.h"

#include "platform/diagnostics.h"
#include "platform/posixtext.h"
#include "platform/service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace platform::detail {

namespace {

constexpr char SocketName[] = "velbrin.socket";
constexpr int Backlog = 16;
// Out of descriptors, the listener rests this long before it accepts again.
constexpr int RestMilliseconds = 100;

// Empty when `folder` is a real folder (not a link) of this user's with none
// of `othersMayNot` in its mode; otherwise why not, `othersMay` naming what
// the mode lets other users do.
QString unownedFolder(const QByteArray &folder, mode_t othersMayNot, const char *othersMay)
{
    struct stat status
    {
    };
    if (::lstat(folder.constData(), &status) != 0) {
        const int error = errno;
        return QStringLiteral("%1: %2").arg(QFile::decodeName(folder), errorText(error));
    }
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("%1 is %2, not a folder").arg(QFile::decodeName(folder), kindOf(status.st_mode));
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(QFile::decodeName(folder));
    if ((status.st_mode & othersMayNot) != 0)
        return QStringLiteral("%1 %2 (mode %3)")
            .arg(QFile::decodeName(folder), QLatin1String(othersMay))
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// A folder fit to hold the socket: a real folder (not a link), the user's
// own, that nobody else may enter. Empty when it is; otherwise why not.
QString unsafeFolder(const QByteArray &folder)
{
    return unownedFolder(folder, 077, "is open to other users");
}

// The service's folder: made where it is missing (a service started by
// hand; systemd makes it for the unit), and then a real folder of this
// user's that others may enter but not write to, so that nobody can put
// another socket in the service's place.
QString unfitServiceFolder(const QByteArray &folder)
{
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        return QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(folder), errorText(error));
    }
    return unownedFolder(folder, 022, "may be written to by other users");
}

bool fillAddress(sockaddr_un &address, const QByteArray &path)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Whether a program listens on the socket at path: a connection is taken
// or waits in its queue. Never waits itself.
bool someoneListens(const QByteArray &path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    return result == 0 || error == EAGAIN || error == EINPROGRESS;
}

class PosixListener final : public Listener
{
public:
    PosixListener(int fd, QByteArray path, const struct stat &bound, QObject *owner,
                  std::function<void(QLocalSocket *)> accepted)
        : m_fd(fd), m_path(std::move(path)), m_device(bound.st_dev), m_inode(bound.st_ino), m_owner(owner),
          m_accepted(std::move(accepted)), m_notifier(fd, QSocketNotifier::Read)
    {
        m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_rest.setSingleShot(true);
        m_rest.setInterval(RestMilliseconds);
        QObject::connect(&m_rest, &QTimer::timeout, &m_notifier, [this] { m_notifier.setEnabled(true); });
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier, [this] { acceptAll(); });
    }

    ~PosixListener() override
    {
        m_notifier.setEnabled(false);
        ::close(m_fd);
        if (m_spare >= 0)
            ::close(m_spare);
        // Cleared only while it is still this copy's socket.
        struct stat status
        {
        };
        if (::lstat(m_path.constData(), &status) == 0 && status.st_dev == m_device && status.st_ino == m_inode)
            ::unlink(m_path.constData());
    }

private:
    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                auto *socket = new QLocalSocket(m_owner);
                if (!socket->setSocketDescriptor(fd)) {
                    ::close(fd);
                    delete socket;
                    continue;
                }
                m_accepted(socket);
                continue;
            }
            switch (errno) {
            case EINTR:
            case ECONNABORTED:
                continue;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                outOfDescriptors();
                return;
            default: // EAGAIN: all taken
                return;
            }
        }
    }

    // The waiting connection would make the notifier fire at once again: it
    // is taken with the spare descriptor and closed, and the listener rests
    // a moment. It keeps listening.
    void outOfDescriptors()
    {
        // Said once; it can go on for a while.
        if (!m_saidOutOfDescriptors)
            reportProblem(QStringLiteral("out of file descriptors; requests to the one-copy socket are dropped"));
        m_saidOutOfDescriptors = true;
        if (m_spare >= 0) {
            ::close(m_spare);
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        m_notifier.setEnabled(false);
        m_rest.start();
    }

    const int m_fd;
    const QByteArray m_path;
    const dev_t m_device;
    const ino_t m_inode;
    QObject *const m_owner;
    const std::function<void(QLocalSocket *)> m_accepted;
    int m_spare = -1;
    bool m_saidOutOfDescriptors = false;
    QSocketNotifier m_notifier;
    QTimer m_rest;
};

struct Place
{
    bool free = false;
    bool inUse = false; // a copy listens there
    QString problem; // why it is neither
};

// Clears what lies at path so a socket can be made there.
Place clearPlace(const QByteArray &path)
{
    struct stat status
    {
    };
    if (::lstat(path.constData(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return {true, false, {}};
        return {false, false, QStringLiteral("%1: %2").arg(QFile::decodeName(path), errorText(error))};
    }
    const QString name = QFile::decodeName(path);
    if (S_ISSOCK(status.st_mode)) {
        if (status.st_uid != ::geteuid())
            return {false, false, QStringLiteral("%1 is a socket of another user").arg(name)};
        // Nobody answered there: left behind by a copy that ended without
        // clearing it, unless a copy started just now.
        if (someoneListens(path))
            return {false, true, {}};
        qCInfo(lcVelbrin) << "clearing the socket a copy left behind at" << name;
        ::unlink(path.constData());
        return {true, false, {}};
    }
    // Anything else is never a copy of the program. It stands where the
    // socket goes, in a folder that is the user's alone: cleared, and said.
    const QString kind = kindOf(status.st_mode);
    const int cleared = S_ISDIR(status.st_mode) ? ::rmdir(path.constData()) : ::unlink(path.constData());
    const int error = errno;
    if (cleared != 0)
        return {false, false,
                QStringLiteral("%1 is %2 where the one-copy socket goes and cannot be removed (%3)")
                    .arg(name, kind, errorText(error))};
    reportProblem(QStringLiteral("removed %1 that stood at %2, where the one-copy socket goes").arg(kind, name));
    return {true, false, {}};
}

} // namespace

velbrin::Result<QString> rendezvous()
{
    using Place = velbrin::Result<QString>;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString unsafe = unsafeFolder(runtime);
        if (unsafe.isEmpty())
            return Place::success(QDir(QFile::decodeName(runtime)).filePath(QLatin1String(SocketName)));
        static bool said = false; // the place is looked up more than once
        if (!std::exchange(said, true))
            reportProblem(QStringLiteral("XDG_RUNTIME_DIR is not used: %1").arg(unsafe));
    }
    // A folder of the user's own, made only the user may enter, and checked
    // afterwards: someone else may have made it first.
    const QByteArray folder =
        QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("velbrin-%1").arg(::geteuid())));
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return Place::failure(velbrin::ErrorKind::Unusable,
                              QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(folder), errorText(error)));
    }
    if (const QString unsafe = unsafeFolder(folder); !unsafe.isEmpty())
        return Place::failure(velbrin::ErrorKind::Unusable, unsafe);
    return Place::success(QFile::decodeName(folder + '/' + SocketName));
}

QString obstacle(const QString &name, Audience audience)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(name).constData(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return {};
        return QStringLiteral("%1: %2").arg(name, errorText(error));
    }
    if (!S_ISSOCK(status.st_mode))
        return QStringLiteral("%1 is %2, not a socket").arg(name, kindOf(status.st_mode));
    // The service runs as a user of its own.
    if (audience == Audience::SameUser && status.st_uid != ::geteuid())
        return QStringLiteral("%1 is a socket of another user").arg(name);
    return {}; // and nobody listens on it: left by a copy that ended
}

std::optional<velbrin::Result<>> connectToService(QLocalSocket &, const QString &, int)
{
    // Qt's own connection; the service sends its refusal as a line.
    return std::nullopt;
}

velbrin::Result<std::unique_ptr<Listener>> listen(const QString &name, Audience audience, QObject *owner,
                                                  std::function<void(QLocalSocket *)> accepted)
{
    using velbrin::ErrorKind;
    using Listening = velbrin::Result<std::unique_ptr<Listener>>;
    const QByteArray path = QFile::encodeName(name);
    sockaddr_un address;
    if (!fillAddress(address, path))
        return Listening::failure(ErrorKind::Unusable, QStringLiteral("%1 is too long a name for a socket").arg(name));
    if (audience == Audience::ServiceAskers) {
        const QByteArray folder = QFile::encodeName(QFileInfo(name).absolutePath());
        if (const QString unfit = unfitServiceFolder(folder); !unfit.isEmpty())
            return Listening::failure(ErrorKind::Unusable, unfit);
    }
    if (const Place place = clearPlace(path); !place.free)
        return Listening::failure(place.inUse ? ErrorKind::InUse : ErrorKind::Unusable, place.problem);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        const int error = errno;
        return Listening::failure(QStringLiteral("cannot make a local socket: %1").arg(errorText(error)));
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return Listening::failure(error == EADDRINUSE ? ErrorKind::InUse : ErrorKind::Failed,
                                  QStringLiteral("cannot listen at %1: %2").arg(name, errorText(error)));
    }
    struct stat bound
    {
    };
    // The user's folder already keeps others out; the socket does too. The
    // service's is open to all, to tell those who may not ask so.
    ::chmod(path.constData(), audience == Audience::ServiceAskers ? 0666 : 0600);
    if (::lstat(path.constData(), &bound) != 0 || ::listen(fd, Backlog) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.constData());
        return Listening::failure(QStringLiteral("cannot listen at %1: %2").arg(name, errorText(error)));
    }
    return Listening::success(std::make_unique<PosixListener>(fd, path, bound, owner, std::move(accepted)));
}

} // namespace platform::detail

namespace platform {

bool serviceListensAt(const QString &address)
{
    return detail::someoneListens(QFile::encodeName(address));
}

} // namespace platform
