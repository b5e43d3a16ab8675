// Tests for the data log: creating it, counting its lines, appending the
// texts received on channel 2, what stands in its place when it is not a
// regular file, the links and owners it is written through, and the logs it
// cannot read or append to.
#include "storage/datalog.h"
#include "storage/regularfile.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace storage;

namespace {

QString logPath(const QTemporaryDir &dir)
{
    return dir.filePath(QLatin1String(DatalogFileName));
}

using testsupport::readFile;
using testsupport::writeFile;

QStringList countLine(qint64 count)
{
    return {QStringLiteral("%1 lines in datalog file datalog.txt").arg(count)};
}

// 9:05:09 UTC, so the header's text is known.
const timeutil::TimeOfDay MorningTime{9, 5, 9, 5000};
const QByteArray MorningHeader("File created at 9:05:09\r\n");

// The problems the storage reports (on the diagnostics category), collected
// while it lives; everything else goes on to Qt Test as before.
class Reports
{
public:
    Reports() : m_previous(qInstallMessageHandler(&Reports::handle)) { s_current = this; }
    ~Reports()
    {
        s_current = nullptr;
        qInstallMessageHandler(m_previous);
    }
    Reports(const Reports &) = delete;
    Reports &operator=(const Reports &) = delete;

    // How many reports held `part`.
    qsizetype count(const QString &part) const
    {
        const QMutexLocker lock(&m_mutex);
        return std::count_if(m_lines.cbegin(), m_lines.cend(),
                             [&](const QString &line) { return line.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Reports *reports = s_current;
        if (reports && context.category && std::strcmp(context.category, "velbrin") == 0) {
            const QMutexLocker lock(&reports->m_mutex);
            reports->m_lines << message;
            return;
        }
        if (reports && reports->m_previous)
            reports->m_previous(type, context, message);
    }

    static inline Reports *s_current = nullptr;
    const QtMessageHandler m_previous;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

#ifndef Q_OS_WIN
// What the tests compare of a file before and after: its content, owner and identity.
struct FileState
{
    bool exists = false;
    QByteArray content;
    uid_t owner = 0;
    ino_t inode = 0;

    static FileState of(const QString &path)
    {
        FileState state;
        struct stat status
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return state;
        state.exists = true;
        state.content = readFile(path);
        state.owner = status.st_uid;
        state.inode = status.st_ino;
        return state;
    }
    bool operator==(const FileState &) const = default;
};

char *toString(const FileState &state)
{
    if (!state.exists)
        return qstrdup("(nothing)");
    return QTest::toString(QStringLiteral("uid %1, inode %2: %3")
                               .arg(state.owner)
                               .arg(state.inode)
                               .arg(QString::fromLatin1(state.content.toPercentEncoding())));
}
#endif

} // namespace

class TestDatalog : public QObject
{
    Q_OBJECT

private slots:
    // The storage's reports reach the category, where Reports collects them.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("velbrin.info=true")); }
    void firstStartCreatesLog();
    void createReplacesOldLog();
    void countLines_data();
    void countLines();
    void appendedTexts_data();
    void appendedTexts();
    void threeTextsMakeFourLines();
    void appendLeavesExistingBytesAlone();
    void appendToMissingLogCreatesNothing();
    void logReplacedByFolder();
    void specialFileInPlace_data();
    void specialFileInPlace();
    void linksAndOwners_data();
    void linksAndOwners();
    void unreadableLogIsKept_data();
    void unreadableLogIsKept();
    void lockedLogIsKept();
    void writingSharesForReadingOnly();
    void outOfDescriptorsIsReportedOnce();
    void readErrorIsReported();
};

void TestDatalog::firstStartCreatesLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const DatalogReport report = countDatalogLines(dir.path());
    QCOMPARE(report.message(), QString());
    QCOMPARE(report.valueOr({}).size(), 1);

    // The list line and the header carry the same time, taken once.
    static const QRegularExpression created(
        QStringLiteral("^Datalog file datalog\\.txt created at (\\d{1,2}(:\\d\\d){0,2})$"));
    const QRegularExpressionMatch match = created.match(report.valueOr({}).first());
    QVERIFY2(match.hasMatch(), qPrintable(report.valueOr({}).first()));
    QCOMPARE(readFile(logPath(dir)), "File created at " + match.captured(1).toLatin1() + "\r\n");
}

void TestDatalog::createReplacesOldLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(logPath(dir), QByteArray(100000, 'x') + "\r\nold\r\n"));

    const DatalogReport report = createDatalog(dir.path(), MorningTime);
    QCOMPARE(report.message(), QString());
    QCOMPARE(report.valueOr({}), QStringList{QStringLiteral("Datalog file datalog.txt created at 9:05:09")});
    QCOMPARE(readFile(logPath(dir)), MorningHeader);
    QCOMPARE(countDatalogLines(dir.path()).valueOr({}), countLine(1));
}

void TestDatalog::countLines_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("expected");

    const qsizetype chunk = 64 * 1024;
    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("one line without end") << QByteArray("abc") << qint64(1);
    QTest::newRow("CR LF lines") << QByteArray("a\r\nb\r\n") << qint64(2);
    QTest::newRow("CR lines") << QByteArray("a\rb\r") << qint64(2);
    QTest::newRow("lone LF does not end a line") << QByteArray("a\nb\nc\n") << qint64(1);
    QTest::newRow("last line without end counts") << QByteArray("a\r\nb") << qint64(2);
    QTest::newRow("line end alone") << QByteArray("\r\n") << qint64(1);
    QTest::newRow("LF after CR LF starts a line") << QByteArray("a\r\n\n") << qint64(2);
    QTest::newRow("LF then CR") << QByteArray("\n\r") << qint64(1);
    QTest::newRow("empty lines") << QByteArray("\r\r\r\n\r") << qint64(4);
    QTest::newRow("byte 26 ends the count") << QByteArray("a\r\nb\x1a\r\nc\r\n") << qint64(2);
    QTest::newRow("byte 26 first") << QByteArray("\x1a" "a\r\nb\r\n") << qint64(0);
    QTest::newRow("byte 26 between CR and LF") << QByteArray("a\r\x1a\nb\r\n") << qint64(1);
    QTest::newRow("zero bytes are text") << QByteArray("a\0b\r\0", 5) << qint64(2);
    QTest::newRow("CR at chunk end, LF next chunk")
        << QByteArray(chunk - 1, 'a') + "\r\nb" << qint64(2);
    QTest::newRow("CR at chunk end, LF ends file")
        << QByteArray(chunk - 1, 'a') + "\r\n" << qint64(1);
    QTest::newRow("CR at chunk end, LF and byte 26 next chunk")
        << QByteArray(chunk - 1, 'a') + "\r\n\x1a" "b\r" << qint64(1);
    QTest::newRow("line across chunks") << QByteArray(3 * chunk, 'a') + "\r\nb" << qint64(2);
    QTest::newRow("many empty lines") << QByteArray(3 * chunk + 5, '\r') << qint64(3 * chunk + 5);
    QByteArray markInSecondChunk(chunk + 10, '\r');
    markInSecondChunk[chunk + 3] = 26;
    QTest::newRow("byte 26 in second chunk") << markInSecondChunk << qint64(chunk + 3);
}

void TestDatalog::countLines()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(logPath(dir), content));

    const DatalogReport report = countDatalogLines(dir.path());
    QCOMPARE(report.message(), QString());
    QCOMPARE(report.valueOr({}), countLine(expected));
    QCOMPARE(readFile(logPath(dir)), content);

    QBuffer buffer(&content);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const velbrin::Result<qint64> counted = storage::countLines(buffer);
    QVERIFY2(counted.ok(), qPrintable(counted.message()));
    QCOMPARE(counted.value(), expected);
}

void TestDatalog::appendedTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("addedLines");

    QTest::newRow("plain text") << QByteArray("LAP 12 01:02") << qint64(1);
    QTest::newRow("empty text") << QByteArray() << qint64(1);
    QTest::newRow("CR inside makes two lines") << QByteArray("A\rB") << qint64(2);
    QTest::newRow("CR LF inside makes two lines") << QByteArray("A\r\nB") << qint64(2);
    QTest::newRow("LF inside stays one line") << QByteArray("A\nB") << qint64(1);
    QTest::newRow("8-bit bytes") << QByteArray("\xe9t\xe9\x80\xff") << qint64(1);
}

void TestDatalog::appendedTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, addedLines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(createDatalog(dir.path(), MorningTime).message(), QString());

    QVERIFY(appendToDatalog(dir.path(), text));
    QCOMPARE(readFile(logPath(dir)), MorningHeader + text + "\r\n");
    QCOMPARE(countDatalogLines(dir.path()).valueOr({}), countLine(1 + addedLines));
}

void TestDatalog::threeTextsMakeFourLines()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(countDatalogLines(dir.path()).valueOr({}).size(), 1); // creates the log

    QVERIFY(appendToDatalog(dir.path(), "first"));
    QVERIFY(appendToDatalog(dir.path(), "second"));
    QVERIFY(appendToDatalog(dir.path(), "third"));

    const DatalogReport report = countDatalogLines(dir.path());
    QCOMPARE(report.message(), QString());
    QCOMPARE(report.valueOr({}), QStringList{QStringLiteral("4 lines in datalog file datalog.txt")});
    QVERIFY(readFile(logPath(dir)).endsWith("\r\nfirst\r\nsecond\r\nthird\r\n"));
}

void TestDatalog::appendLeavesExistingBytesAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Every byte value, and no line end at the end of the old content.
    QByteArray old("header\r\nunfinished");
    for (int b = 0; b < 256; ++b)
        old.append(char(b));
    QVERIFY(writeFile(logPath(dir), old));

    QVERIFY(appendToDatalog(dir.path(), "next"));
    QCOMPARE(readFile(logPath(dir)), old + "next\r\n");
}

void TestDatalog::appendToMissingLogCreatesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QVERIFY(!appendToDatalog(dir.path(), "lost"));
    QVERIFY(!QFile::exists(logPath(dir)));
}

void TestDatalog::logReplacedByFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QLatin1String(DatalogFileName)));

    QVERIFY(!appendToDatalog(dir.path(), "text"));
    // Neither countable nor creatable: nothing to report, and no error.
    const DatalogReport report = countDatalogLines(dir.path());
    QCOMPARE(report.valueOr({}), QStringList());
    QCOMPARE(report.message(), QString());
    QVERIFY(QFileInfo(logPath(dir)).isDir());
}

void TestDatalog::specialFileInPlace_data()
{
#ifdef Q_OS_WIN
    QSKIP("Of these only a folder can be made on Windows, and logReplacedByFolder covers that");
#endif
    QTest::addColumn<QString>("kind");
    for (const QString &kind : testsupport::SpecialFile::allKinds()) {
        if (kind != QLatin1String("directory")) // logReplacedByFolder
            QTest::newRow(qPrintable(kind)) << kind;
    }
}

// Only a regular file is the log. Anything else under its name is neither
// counted nor created over nor appended to: nothing is written into it, and
// nothing waits on it (a FIFO or a terminal would hold the program up).
void TestDatalog::specialFileInPlace()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    testsupport::SpecialFile special(logPath(dir), kind);
    QVERIFY2(special.error().isEmpty(), qPrintable(special.error()));

    const DatalogReport counted = countDatalogLines(dir.path());
    QCOMPARE(counted.valueOr({}), QStringList());
    QCOMPARE(counted.message(), QString());
    const DatalogReport created = createDatalog(dir.path(), MorningTime);
    QCOMPARE(created.valueOr({}), QStringList());
    QCOMPARE(created.message(), QString());
    QVERIFY(!appendToDatalog(dir.path(), "text"));

    QCOMPARE(special.writtenInto(), QByteArray());
    QVERIFY(special.isInPlace());
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList{QLatin1String(DatalogFileName)});
}

void TestDatalog::linksAndOwners_data()
{
#ifdef Q_OS_WIN
    QSKIP("Symbolic and hard links and their owners are tested on Linux; on Windows only an administrator makes links");
#endif
    QTest::addColumn<QString>("operation"); // append, start-up (count, or create) or Clear
    QTest::addColumn<QString>("name"); // what datalog.txt is: "link" or "hard link"
    QTest::addColumn<bool>("nameIsOthers"); // a symbolic link another user made
    QTest::addColumn<bool>("targetIsOthers"); // the file belongs to another user
    QTest::addColumn<bool>("dangling"); // the link leads nowhere
    QTest::addColumn<bool>("sharedFolder"); // the folder is one anybody may write in (like /tmp)
    QTest::addColumn<bool>("followed");

    struct Case
    {
        const char *name;
        QString kind;
        bool nameIsOthers, targetIsOthers, dangling, sharedFolder, followed;
    };
    const QString link = QStringLiteral("link");
    const QString hard = QStringLiteral("hard link");
    const Case cases[] = {
        {"own link to own file", link, false, false, false, true, true},
        {"own link to another user's file", link, false, true, false, true, false},
        {"another user's link to own file", link, true, false, false, true, false},
        {"another user's link to another user's file", link, true, true, false, true, false},
        {"own dangling link", link, false, false, true, true, false},
        {"another user's dangling link", link, true, false, true, true, false},
        {"hard link to another user's file", hard, false, true, false, true, false},
        {"hard link to another user's file, private folder", hard, false, true, false, false, false},
        {"hard link to own file, shared folder", hard, false, false, false, true, false},
        {"hard link to own file, private folder", hard, false, false, false, false, true},
    };
    for (const char *operation : {"append", "start-up", "Clear"}) {
        for (const Case &c : cases) {
            QTest::addRow("%s: %s", operation, c.name)
                << QString::fromLatin1(operation) << c.kind << c.nameIsOthers << c.targetIsOthers << c.dangling
                << c.sharedFolder << c.followed;
        }
    }
}

// The log is written through a link, or under a second name of a file, only
// as the settings file is read and saved through one: a symbolic link of the
// user's own to a file of the user's own, a hard link only to a file of the
// user's own in a folder nobody else may write in. Otherwise, whoever runs
// the program (root, in a shared folder), nothing is appended to the file,
// nothing erases it, a dangling link does not make its target appear, and
// the start-up says why the log is not used.
void TestDatalog::linksAndOwners()
{
#ifndef Q_OS_WIN
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(bool, nameIsOthers);
    QFETCH(bool, targetIsOthers);
    QFETCH(bool, dangling);
    QFETCH(bool, sharedFolder);
    QFETCH(bool, followed);
    if ((nameIsOthers || targetIsOthers) && !testsupport::runsAsRoot())
        QSKIP("Only root can give a link or a file to another user");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (sharedFolder)
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    const QByteArray old = MorningHeader + "someone's line\r\n";
    if (!dangling) {
        QVERIFY(writeFile(target, old));
        if (targetIsOthers)
            QVERIFY(testsupport::giveToOtherUser(target));
    }
    if (name == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(logPath(dir)).constData()), 0);
    } else {
        QVERIFY(QFile::link(target, logPath(dir)));
        if (nameIsOthers)
            QVERIFY(testsupport::giveToOtherUser(logPath(dir)));
    }
    const FileState before = FileState::of(target);
    const QStringList entries = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);

    QStringList reported;
    if (operation == QLatin1String("append")) {
        QCOMPARE(appendToDatalog(dir.path(), "text"), followed);
    } else {
        const DatalogReport report = operation == QLatin1String("Clear") ? createDatalog(dir.path(), MorningTime)
                                                                         : countDatalogLines(dir.path());
        QCOMPARE(report.message(), QString());
        reported = report.valueOr({});
    }

    FileState expected = before;
    if (followed && operation == QLatin1String("append"))
        expected.content = old + "text\r\n";
    if (followed && operation == QLatin1String("Clear"))
        expected.content = MorningHeader;
    QCOMPARE(FileState::of(target), expected);
    // The name is what it was; nothing was made beside it or in its place.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System), entries);
    if (name == QLatin1String("link"))
        QCOMPARE(QFileInfo(logPath(dir)).symLinkTarget(), target);
    else
        QCOMPARE(FileState::of(logPath(dir)), expected);

    if (operation == QLatin1String("start-up")) {
        if (followed) {
            QCOMPARE(reported, countLine(2));
        } else {
            QCOMPARE(reported.size(), 1);
            QVERIFY2(reported.first().startsWith(QLatin1String("Datalog file datalog.txt is not used: it is a ")),
                     qPrintable(reported.first()));
        }
    } else if (operation == QLatin1String("Clear")) {
        // Not followed: the count that comes after the Clear says why.
        QCOMPARE(reported.isEmpty(), !followed);
    }
#endif
}

void TestDatalog::unreadableLogIsKept_data()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no read permission to take away: setPermissions() can only make a file read-only; "
          "lockedLogIsKept covers a log that cannot be read there");
#endif
    QTest::addColumn<int>("permissions"); // QFile::Permissions
    QTest::addColumn<bool>("appendable");
    QTest::newRow("no permissions") << 0 << false;
    QTest::newRow("write only") << int(QFile::WriteOwner) << true;
}

// A log the program cannot read is the operator's record all the same: the
// start-up says it cannot be read, and it is never made afresh; texts are
// still appended where the permissions let them be.
void TestDatalog::unreadableLogIsKept()
{
#ifndef Q_OS_WIN
    QFETCH(int, permissions);
    QFETCH(bool, appendable);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = MorningHeader + "kept\r\n";
    QVERIFY(writeFile(logPath(dir), old));
    QVERIFY(QFile::setPermissions(logPath(dir), QFile::Permissions(permissions)));
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(logPath(dir), QFile::ReadOwner | QFile::WriteOwner);
    });
    {
        // As root too: held to the permissions, as the operator's program is.
        const testsupport::HeldToFilePermissions held;
        QFile probe(logPath(dir));
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("This user may read a file without read permission");

        const QString cannotRead = QStringLiteral("Datalog file datalog.txt cannot be read: %1")
                                       .arg(QString::fromLocal8Bit(std::strerror(EACCES)));
        for (int start = 0; start < 2; ++start) {
            const DatalogReport report = countDatalogLines(dir.path());
            QCOMPARE(report.message(), QString());
            QCOMPARE(report.valueOr({}), QStringList{cannotRead});
        }
        QCOMPARE(appendToDatalog(dir.path(), "text"), appendable);
    }
    QVERIFY(QFile::setPermissions(logPath(dir), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(readFile(logPath(dir)), appendable ? old + "text\r\n" : old);
#endif
}

void TestDatalog::lockedLogIsKept()
{
#ifndef Q_OS_WIN
    QSKIP("Only Windows locks a file against others by the way it opens it; unreadableLogIsKept covers Linux");
#else
    // Another program holds the log and lets nobody else open it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = MorningHeader + "kept\r\n";
    QVERIFY(writeFile(logPath(dir), old));
    const HANDLE holder =
        ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(logPath(dir)).utf16()),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    {
        const auto release = qScopeGuard([&] { ::CloseHandle(holder); });
        const DatalogReport report = countDatalogLines(dir.path());
        QCOMPARE(report.message(), QString());
        QCOMPARE(report.valueOr({}).size(), 1);
        QVERIFY2(report.valueOr({}).first().startsWith(QLatin1String("Datalog file datalog.txt cannot be read: ")),
                 qPrintable(report.valueOr({}).first()));
        QVERIFY(!appendToDatalog(dir.path(), "text"));
    }
    QCOMPARE(readFile(logPath(dir)), old);
#endif
}

void TestDatalog::writingSharesForReadingOnly()
{
#ifndef Q_OS_WIN
    QSKIP("Sharing a file for reading only is a Windows open's share mode; Linux has no such thing");
#else
    // While the program writes to its log, others may read it but not write.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(createDatalog(dir.path(), MorningTime).message(), QString());
    QFile log(logPath(dir));
    QVERIFY(openRegularFile(log, QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly
                                     | QIODevice::Unbuffered));
    const std::wstring name = QDir::toNativeSeparators(logPath(dir)).toStdWString();
    const DWORD anySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

    const HANDLE writer =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, anySharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD writerError = ::GetLastError();
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);
    QVERIFY(writer == INVALID_HANDLE_VALUE);
    QCOMPARE(writerError, DWORD(ERROR_SHARING_VIOLATION));

    const HANDLE reader =
        ::CreateFileW(name.c_str(), GENERIC_READ, anySharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
    QCOMPARE(log.write("text\r\n"), qint64(6));
    QCOMPARE(readFile(logPath(dir)), MorningHeader + "text\r\n");
#endif
}

// With no file descriptor to spare, the texts cannot be logged: that is said
// once, not once a text and not never, and logging goes on once there are
// descriptors again.
void TestDatalog::outOfDescriptorsIsReportedOnce()
{
#if defined(Q_OS_WIN)
    QSKIP("Windows has no small limit on open files to run into");
#elif defined(VELBRIN_SANITIZED)
    QSKIP("a sanitized build needs spare file descriptors, which this test takes away");
#else
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(createDatalog(dir.path(), MorningTime).message(), QString());
    const Reports reports;
    const QString outOfDescriptors = QStringLiteral("out of file descriptors");

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
    std::vector<int> taken;
    {
        // A small limit, and every descriptor under it taken.
        rlimit tight = before;
        tight.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        const auto giveBack = qScopeGuard([&] {
            for (const int fd : taken)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &before);
        });
        const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(first >= 0);
        taken.push_back(first);
        for (int fd = ::dup(first); fd >= 0; fd = ::dup(first))
            taken.push_back(fd);
        QCOMPARE(errno, EMFILE);

        QVERIFY(!appendToDatalog(dir.path(), "first"));
        QVERIFY(!appendToDatalog(dir.path(), "second"));
        QVERIFY(!appendToDatalog(dir.path(), "third"));
    }
    QCOMPARE(reports.count(outOfDescriptors), qsizetype(1));
    QVERIFY(appendToDatalog(dir.path(), "fourth"));
    QCOMPARE(readFile(logPath(dir)), MorningHeader + "fourth\r\n");
    QCOMPARE(reports.count(outOfDescriptors), qsizetype(1));
#endif
}

void TestDatalog::readErrorIsReported()
{
#ifdef Q_OS_WIN
    QSKIP("A file that opens and then cannot be read needs Linux's /proc/self/mem");
#else
    // Reading a process's own memory from address 0 fails with an I/O error:
    // a log that opens and then cannot be read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), logPath(dir)));

    const DatalogReport report = countDatalogLines(dir.path());
    QCOMPARE(report.valueOr({}), QStringList());
    QVERIFY(!report.message().isEmpty());

    QFile mem(QStringLiteral("/proc/self/mem"));
    QVERIFY(mem.open(QIODevice::ReadOnly));
    const velbrin::Result<qint64> counted = storage::countLines(mem);
    QVERIFY(!counted.ok());
    QCOMPARE(counted.kind(), velbrin::ErrorKind::Failed);
    QCOMPARE(counted.message(), mem.errorString());
#endif
}

QTEST_GUILESS_MAIN(TestDatalog)
#include "test_datalog.moc"
