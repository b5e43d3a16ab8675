// Who may use what the Windows service makes, read back from the system:
// the access list of the service's folder (%ProgramData%\Velbrin, here a
// folder of the test's own) and of a file made in it, of the service's pipe,
// and of the one-copy guard's pipe. Each list is compared entry by entry:
// the account, the rights, the inheritance flags, and whether the list is
// protected from what the folder above would pass down.
//
// Wine keeps the lists of pipes but not those of files and folders (see
// initTestCase()); there the folder's rows skip and say why, and only the
// list the service gives the folder is checked, as the system parses it.
// Neither Windows nor wine is asked here whether the lists are enforced.
#include "platform/servicehost.h"
#include "platform/singleinstance.h"
#include "platform/systemerror_win.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace {

// The accounts, as security identifiers.
const QString System = QStringLiteral("S-1-5-18");
const QString LocalService = QStringLiteral("S-1-5-19");
const QString Interactive = QStringLiteral("S-1-5-4");
const QString Administrators = QStringLiteral("S-1-5-32-544");
const QString Users = QStringLiteral("S-1-5-32-545");

// Windows' "Modify" and "Read & execute" of a folder's permissions.
constexpr ACCESS_MASK Modify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
constexpr ACCESS_MASK ReadAndExecute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
// For the folder itself, its subfolders and its files.
constexpr BYTE ForAllBelow = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct LocalFreer
{
    void operator()(void *memory) const { ::LocalFree(memory); }
};
using Descriptor = std::unique_ptr<void, LocalFreer>;

// One entry of an access list as text, the same for the expected and the
// read-back one, so that a difference shows in the comparison's message:
// "allow S-1-5-18 0x1f01ff OI CI". Generic rights are given as what they
// mean for a file or a pipe: Windows stores a pipe's list so, wine as it
// was given (GA for GENERIC_ALL).
QString entryText(BYTE type, const QString &sid, ACCESS_MASK access, BYTE flags)
{
    GENERIC_MAPPING fileRights{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ::MapGenericMask(&access, &fileRights);
    QString text = type == ACCESS_ALLOWED_ACE_TYPE ? QStringLiteral("allow") : QStringLiteral("type %1").arg(int(type));
    text += QStringLiteral(" %1 0x%2").arg(sid).arg(access, 0, 16);
    const std::pair<BYTE, const char *> names[] = {{OBJECT_INHERIT_ACE, "OI"},
                                                   {CONTAINER_INHERIT_ACE, "CI"},
                                                   {NO_PROPAGATE_INHERIT_ACE, "NP"},
                                                   {INHERIT_ONLY_ACE, "IO"},
                                                   {INHERITED_ACE, "ID"}};
    for (const auto &[flag, name] : names) {
        if (flags & flag) {
            text += QLatin1Char(' ') + QLatin1String(name);
            flags &= BYTE(~flag);
        }
    }
    if (flags)
        text += QStringLiteral(" 0x%1").arg(uint(flags), 0, 16);
    return text;
}

QString allow(const QString &sid, ACCESS_MASK access, BYTE flags = 0)
{
    return entryText(ACCESS_ALLOWED_ACE_TYPE, sid, access, flags);
}

QString sidText(PSID sid)
{
    wchar_t *text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("(unreadable)");
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// The user this test runs as: the one-copy guard's pipe is this user's
// alone, and the service's pipe is the account's the service runs as.
QString ownSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool read = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    return read ? sidText(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid) : QString();
}

QString systemMessage(DWORD code)
{
    return QStringLiteral("%1 (%2)").arg(platform::systemErrorText(code)).arg(code);
}

// The access list (DACL) of a descriptor, the entries as entryText() gives
// them; `problem` says why there is none.
QStringList entries(const Descriptor &descriptor, QString *problem)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.get(), &present, &acl, &defaulted)) {
        *problem = systemMessage(::GetLastError());
        return {};
    }
    if (!present || !acl) {
        // A missing list lets everyone do everything.
        *problem = QStringLiteral("no access list: open to everyone");
        return {};
    }
    QStringList result;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(acl, i, &ace)) {
            *problem = systemMessage(::GetLastError());
            return {};
        }
        const auto *header = static_cast<ACE_HEADER *>(ace);
        // Allowed and denied entries share the layout of mask and identifier.
        auto *entry = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        result.append(entryText(header->AceType, sidText(PSID(&entry->SidStart)), entry->Mask, header->AceFlags));
    }
    return result;
}

bool isProtected(const Descriptor &descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor.get(), &control, &revision) && (control & SE_DACL_PROTECTED);
}

// The whole descriptor in SDDL, for the messages.
QString sddl(const Descriptor &descriptor)
{
    wchar_t *text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        return QStringLiteral("(cannot be written: %1)").arg(systemMessage(::GetLastError()));
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

Descriptor fromSddl(const QString &text, QString *problem)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(text.utf16()),
                                                                SDDL_REVISION_1, &descriptor, nullptr))
        *problem = QStringLiteral("%1 is not a descriptor: %2").arg(text, systemMessage(::GetLastError()));
    return Descriptor(descriptor);
}

Descriptor fileAccess(const QString &path, QString *problem)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    const DWORD error = ::GetNamedSecurityInfoW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        *problem = QStringLiteral("cannot read the access of %1: %2").arg(path, systemMessage(error));
    return Descriptor(descriptor);
}

// A pipe's list, through a client's handle that asks for nothing but
// reading it (READ_CONTROL), as anyone the list lets in may.
Descriptor pipeAccess(const QString &name, QString *problem)
{
    const QString path = QStringLiteral("\\\\.\\pipe\\") + name;
    const HANDLE pipe = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), READ_CONTROL, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        *problem = QStringLiteral("cannot open %1: %2").arg(path, systemMessage(::GetLastError()));
        return {};
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    const DWORD error = ::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                          nullptr, &descriptor);
    ::CloseHandle(pipe);
    if (error != ERROR_SUCCESS)
        *problem = QStringLiteral("cannot read the access of %1: %2").arg(path, systemMessage(error));
    return Descriptor(descriptor);
}

// Whose list a row reads.
enum class Object {
    FolderAsGiven, // the service folder's list as the service gives it, parsed
    Folder, // a folder made and given its list as the service does, read back
    FileInFolder, // a file made in that folder afterwards
    ServicePipe, // the service's pipe
    GuardPipe, // the one-copy guard's pipe
};

} // namespace

Q_DECLARE_METATYPE(Object)

class TestServiceAccessWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accessList_data();
    void accessList();
    void folderIsMadeOnce();

private:
    // Empty where the system keeps the list a file or folder is given;
    // otherwise why the folder's rows cannot be checked.
    QString m_folderAccessLost;
};

void TestServiceAccessWin::initTestCase()
{
    // The guard's pipe is named after the user: a name of the test's own,
    // so that a copy of the program the user runs is neither found nor asked.
    qputenv("USERNAME", QByteArray("serviceaccess-test-") + QByteArray::number(::GetCurrentProcessId()));

    // Wine's server (8.0, as Debian has it) keeps no access list of a file
    // or folder: it sets the Unix mode bits from the list it is given, and
    // makes a list from them whenever one is read (SYSTEM, the owner and
    // Everyone, not protected). It keeps no extended attribute either, on
    // any file system: that is wine-staging's, whose stored lists this
    // finds and then checks. Asked of a folder with a list none of the mode
    // bits could give; Windows always keeps it.
    if (!testsupport::runsUnderWine())
        return;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString given = QStringLiteral("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)");
    QString problem;
    const Descriptor wanted = fromSddl(given, &problem);
    QVERIFY2(wanted, qPrintable(problem));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    QVERIFY(::GetSecurityDescriptorDacl(wanted.get(), &present, &acl, &defaulted));
    std::wstring folder = QDir::toNativeSeparators(dir.path()).toStdWString();
    const DWORD error = ::SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, acl, nullptr);
    QVERIFY2(error == ERROR_SUCCESS, qPrintable(systemMessage(error)));
    const Descriptor kept = fileAccess(dir.path(), &problem);
    QVERIFY2(kept, qPrintable(problem));
    if (isProtected(kept) && entries(kept, &problem) == entries(wanted, &problem))
        return;
    m_folderAccessLost = QStringLiteral("wine keeps no access list of a file or folder, only Unix mode bits made "
                                        "from it: a folder given %1 reads back as %2")
                             .arg(given, sddl(kept));
}

void TestServiceAccessWin::accessList_data()
{
    QTest::addColumn<Object>("object");
    QTest::addColumn<bool>("mustBeProtected");
    QTest::addColumn<QStringList>("expected");

    const QStringList folder{allow(System, FILE_ALL_ACCESS, ForAllBelow),
                             allow(Administrators, FILE_ALL_ACCESS, ForAllBelow),
                             allow(LocalService, Modify, ForAllBelow), allow(Users, ReadAndExecute, ForAllBelow)};
    // A file takes the folder's entries as inherited ones, for itself only.
    const QStringList file{allow(System, FILE_ALL_ACCESS, INHERITED_ACE),
                           allow(Administrators, FILE_ALL_ACCESS, INHERITED_ACE),
                           allow(LocalService, Modify, INHERITED_ACE), allow(Users, ReadAndExecute, INHERITED_ACE)};
    const QString own = ownSid();
    QVERIFY(!own.isEmpty());

    QTest::newRow("service folder, as given") << Object::FolderAsGiven << true << folder;
    QTest::newRow("service folder, read back") << Object::Folder << true << folder;
    QTest::newRow("file made in the service folder") << Object::FileInFolder << false << file;
    // Interactive users read and write data, which a request and its answer
    // take; not FILE_APPEND_DATA, which on a pipe is the right to make an
    // instance of it and pose as the service. The service's own account
    // (here the test's user) makes the further instances.
    QTest::newRow("service pipe") << Object::ServicePipe << true
                                  << QStringList{allow(System, FILE_ALL_ACCESS), allow(Administrators, FILE_ALL_ACCESS),
                                                 allow(own, FILE_ALL_ACCESS),
                                                 allow(Interactive, FILE_GENERIC_READ | FILE_WRITE_DATA)};
    // The user alone (Qt's UserAccessOption); a pipe inherits nothing.
    QTest::newRow("one-copy guard's pipe") << Object::GuardPipe << false << QStringList{allow(own, FILE_ALL_ACCESS)};
}

void TestServiceAccessWin::accessList()
{
    QFETCH(Object, object);
    QFETCH(bool, mustBeProtected);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString problem;
    Descriptor descriptor;
    switch (object) {
    case Object::FolderAsGiven:
        descriptor = fromSddl(platform::serviceFolderAccess(), &problem);
        break;
    case Object::Folder:
    case Object::FileInFolder: {
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("Velbrin"));
        const velbrin::Result<bool> made = platform::makeServiceFolder(folder);
        QVERIFY2(made.ok(), qPrintable(made.message()));
        QVERIFY(made.value());
        const velbrin::Result<> access = platform::setServiceFolderAccess(folder);
        QVERIFY2(access.ok(), qPrintable(access.message()));
        QString path = folder;
        if (object == Object::FileInFolder) {
            path = QDir(folder).filePath(QStringLiteral("datalog.txt"));
            QFile file(path);
            QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        }
        if (!m_folderAccessLost.isEmpty())
            QSKIP(qPrintable(m_folderAccessLost));
        descriptor = fileAccess(path, &problem);
        break;
    }
    case Object::ServicePipe: {
        const QString address = testsupport::privateServiceAddress(dir.path());
        platform::SingleInstance service(address);
        QVERIFY(service.claim());
        descriptor = pipeAccess(address, &problem);
        break;
    }
    case Object::GuardPipe: {
        platform::SingleInstance guard;
        QVERIFY(guard.claim());
        const velbrin::Result<QString> place = platform::SingleInstance::socketPath();
        QVERIFY2(place.ok(), qPrintable(place.message()));
        descriptor = pipeAccess(place.value(), &problem);
        break;
    }
    }
    QVERIFY2(descriptor, qPrintable(problem));
    const QStringList actual = entries(descriptor, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(actual.size() == expected.size(), qPrintable(QStringLiteral("%1 entries where %2 were expected: %3")
                                                              .arg(actual.size())
                                                              .arg(expected.size())
                                                              .arg(sddl(descriptor))));
    if (mustBeProtected)
        QVERIFY2(isProtected(descriptor), qPrintable(QStringLiteral("not protected: ") + sddl(descriptor)));
    QCOMPARE(actual, expected);
}

void TestServiceAccessWin::folderIsMadeOnce()
{
    // Made only where none is: one that was there keeps its access, which
    // the service may not change.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("Velbrin"));
    const velbrin::Result<bool> first = platform::makeServiceFolder(folder);
    QVERIFY2(first.ok(), qPrintable(first.message()));
    QVERIFY(first.value());
    QVERIFY(QFileInfo(folder).isDir());
    const velbrin::Result<bool> again = platform::makeServiceFolder(folder);
    QVERIFY2(again.ok(), qPrintable(again.message()));
    QVERIFY(!again.value());

    // A folder whose parent is missing cannot be made, and says where.
    const QString orphan = QDir(dir.path()).filePath(QStringLiteral("missing/Velbrin"));
    const velbrin::Result<bool> failed = platform::makeServiceFolder(orphan);
    QVERIFY(!failed.ok());
    QVERIFY2(failed.message().startsWith(QStringLiteral("cannot make ") + QDir::toNativeSeparators(orphan) + ": "),
             qPrintable(failed.message()));
}

QTEST_GUILESS_MAIN(TestServiceAccessWin)
#include "test_serviceaccess_win.moc"
