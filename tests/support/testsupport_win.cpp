// The test support on Windows, run under wine by tools/windows/test.sh: COM
// port pairs joined by socat, the folder as the only special file, the
// system's UDP table.
#include "testsupport.h"
#include "testsupport_platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QThread>

#include <vector>

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

namespace testsupport {

Pty::Pty() = default;

Pty::~Pty()
{
    closeMaster();
}

bool Pty::isValid() const
{
    return m_comNumber == 0 || m_peer != nullptr;
}

void Pty::closeMaster()
{
    if (m_peer)
        ::CloseHandle(m_peer);
    m_peer = nullptr;
}

bool Pty::linkAs(const QString &, int comNumber)
{
    if (m_comNumber != 0)
        return comNumber == m_comNumber && m_peer != nullptr;
    m_comNumber = comNumber;
    if (comNumber < 1 || comNumber >= PeerOffset)
        return false;
    const std::wstring peer = QStringLiteral("\\\\.\\COM%1").arg(comNumber + PeerOffset).toStdWString();
    const HANDLE handle = ::CreateFileW(peer.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Reads return at once with what is there; a write to a line that takes
    // nothing more gives up after a moment rather than waiting for ever.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = 200;
    ::SetCommTimeouts(handle, &timeouts);
    m_peer = handle;
    m_slavePath = QStringLiteral("COM%1").arg(comNumber);
    // What an earlier test left on the line is not this test's.
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    read(20, 20);
    return true;
}

qint64 Pty::write(QByteArrayView bytes)
{
    DWORD written = 0;
    if (!m_peer || !::WriteFile(m_peer, bytes.data(), DWORD(bytes.size()), &written, nullptr))
        return -1;
    return qint64(written);
}

QByteArray Pty::read(int timeoutMs, int quietMs)
{
    QByteArray out;
    if (!m_peer)
        return out;
    QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer quiet(timeoutMs);
    for (;;) {
        char buffer[65536];
        DWORD count = 0;
        if (!::ReadFile(m_peer, buffer, sizeof buffer, &count, nullptr))
            break;
        if (count > 0) {
            out.append(buffer, qsizetype(count));
            quiet.setRemainingTime(quietMs);
            if (deadline.hasExpired())
                break;
            continue;
        }
        if (quiet.hasExpired() || (out.isEmpty() && deadline.hasExpired()))
            break;
        QThread::msleep(2);
    }
    return out;
}

bool runsUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// The tests' serial devices are COM ports that wine maps to pseudo-terminals
// (tools/windows/test.sh), and the Windows tests run only there.
QString whySystemLacks(Capability capability)
{
    switch (capability) {
    case Capability::VanishingDevice:
        return QStringLiteral("a COM port mapped by wine does not go away when the test stops reading, so a "
                              "vanished device cannot be made");
    case Capability::ExclusivePorts:
        return QStringLiteral("wine lets a COM port be opened more than once, so a port in use is never refused");
    case Capability::RefusedLineSettings:
        return QStringLiteral("under wine a COM port takes any baud rate, so no device refuses its line settings");
    case Capability::ReadableLineSettings:
        return QStringLiteral("Windows has no pseudo-terminal whose line settings the test can read back: the far "
                              "end of a null modem sees the bytes, not the baud rate or framing");
    case Capability::EndlessIncomingBytes:
        if (!runsUnderWine())
            return {};
        return QStringLiteral("under wine the program's COM port takes about 26 KB of incoming bytes off the line "
                              "and then no more, so the line fills up whatever the program does with them");
    case Capability::WritesNeverWait:
        return QStringLiteral("Windows hands each write over to the port and collects it later, and may run out "
                              "of room however fast the device reads");
    case Capability::TwoComNumbers:
        return QStringLiteral("the system names the ports, and a device has one COM number only");
    case Capability::AnyComNumber:
        return QStringLiteral("only the ports tools/windows/test.sh sets up (COM1 to COM16) can stand in for a "
                              "device");
    }
    return QStringLiteral("unknown on Windows");
}

qsizetype Pty::unreadCapacity()
{
    return 100'000;
}

namespace {
// Whether the system has no COM<number>.
bool comPortMissing(int number)
{
    QSerialPort probe(QStringLiteral("COM%1").arg(number));
    return !probe.open(QIODevice::ReadWrite) && probe.error() == QSerialPort::DeviceNotFoundError;
}

// A COM port number that no port answers to (tools/windows/test.sh makes
// COM1 to COM16, and COM101 on for the test's ends).
constexpr int NoSuchPort = 90;
} // namespace

bool leaveWithoutDevice(const QString &, int number, NoDevice, QString *skipReason)
{
    if (!comPortMissing(number))
        *skipReason = QStringLiteral("the system has a COM%1, and the test needs that port missing").arg(number);
    return true;
}

int unavailablePort(const QString &, int)
{
    return NoSuchPort;
}

bool nullDeviceIntact()
{
    return true;
}

// Only a folder can stand where the program expects a file of its own.
SpecialFile::SpecialFile(const QString &path, const QString &kind) : m_path(path), m_kind(kind)
{
    if (kind != QLatin1String("directory"))
        m_error = QStringLiteral("not on Windows: ") + kind;
    else if (!QDir().mkdir(path))
        m_error = QStringLiteral("mkdir failed");
}

SpecialFile::~SpecialFile() = default;

QStringList SpecialFile::plainKinds()
{
    return {QStringLiteral("directory")};
}

QStringList SpecialFile::allKinds()
{
    return plainKinds();
}

bool SpecialFile::isInPlace() const
{
    return QFileInfo(m_path).isDir()
           && QDir(m_path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray SpecialFile::writtenInto()
{
    return {};
}

bool isCharacterDevice(const QString &)
{
    return false;
}

void prepareProgram(QProcess &, QProcessEnvironment &environment)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
}

QString privateServiceAddress(const QString &dir)
{
    return QStringLiteral("velbrin-test-service-%1").arg(QFileInfo(dir).fileName());
}

void endFromOutside(QProcess &program, int)
{
    program.terminate();
}

QList<EndingRequest> endingRequests()
{
    // No signals: the one way to ask is to close its windows.
    return {{"asked to close", 0}};
}

bool endingRequestCanBeLost()
{
    return true;
}

bool headlessEndsInOrder()
{
    return false;
}

bool askSystemToStartMinimised(QProcess &program)
{
    program.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *start) {
        start->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        start->startupInfo->wShowWindow = SW_SHOWMINNOACTIVE;
    });
    return true;
}

QList<std::pair<QByteArray, QByteArray>> infoLoggingEnvironment()
{
    // A program without a console of its own logs to the debugger unless
    // told otherwise.
    return {{"QT_LOGGING_RULES", "velbrin.info=true"}, {"QT_FORCE_STDERR_LOGGING", "1"}};
}

QByteArray fromTextMode(QByteArray bytes)
{
    return bytes.replace("\r\n", "\n");
}

bool leaveStaleInstanceSocket()
{
    return true;
}

QFile::Permissions permissionsKept(const QString &path, QFile::Permissions)
{
    return QFile::permissions(path);
}

bool udpPortInUse(quint16 port)
{
    // The system's table of UDP endpoints (under wine, read from Linux's).
    ULONG size = 0;
    ::GetExtendedUdpTable(nullptr, &size, FALSE, AF_INET, UDP_TABLE_BASIC, 0);
    std::vector<char> buffer(size + 4096);
    size = ULONG(buffer.size());
    if (::GetExtendedUdpTable(buffer.data(), &size, FALSE, AF_INET, UDP_TABLE_BASIC, 0) != NO_ERROR)
        return false;
    const auto *table = reinterpret_cast<const MIB_UDPTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (::ntohs(u_short(table->table[i].dwLocalPort)) == port)
            return true;
    }
    return false;
}

HeldToFilePermissions::HeldToFilePermissions() = default;
HeldToFilePermissions::~HeldToFilePermissions() = default;

bool runsAsRoot()
{
    return false;
}

bool giveToOtherUser(const QString &)
{
    return false;
}

} // namespace testsupport
