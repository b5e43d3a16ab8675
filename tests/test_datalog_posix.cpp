// The data log on Linux: special files in its place, symbolic and hard links
// and their owners, a log this user may not read, running out of file
// descriptors, and a log that opens and then cannot be read.
#include "storage/datalog.h"
#include "storage/regularfile.h"
#include "test_datalog.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace storage;

namespace {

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

} // namespace

class TestDatalogPosix : public QObject
{
    Q_OBJECT

private slots:
    // The storage's reports reach the category, where Reports collects them.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("velbrin.info=true")); }
    void specialFileInPlace_data();
    void specialFileInPlace();
    void linksAndOwners_data();
    void linksAndOwners();
    void unreadableLogIsKept_data();
    void unreadableLogIsKept();
    void outOfDescriptorsIsReportedOnce();
    void readErrorIsReported();
};

void TestDatalogPosix::specialFileInPlace_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : testsupport::SpecialFile::allKinds()) {
        if (kind != QLatin1String("directory")) // logReplacedByFolder
            QTest::newRow(qPrintable(kind)) << kind;
    }
}

// Only a regular file is the log. Anything else under its name is neither
// counted nor created over nor appended to: nothing is written into it, and
// nothing waits on it (a FIFO or a terminal would hold the program up).
void TestDatalogPosix::specialFileInPlace()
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

void TestDatalogPosix::linksAndOwners_data()
{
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
void TestDatalogPosix::linksAndOwners()
{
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
}

void TestDatalogPosix::unreadableLogIsKept_data()
{
    QTest::addColumn<int>("permissions"); // QFile::Permissions
    QTest::addColumn<bool>("appendable");
    QTest::newRow("no permissions") << 0 << false;
    QTest::newRow("write only") << int(QFile::WriteOwner) << true;
}

// A log the program cannot read is the operator's record all the same: the
// start-up says it cannot be read, and it is never made afresh; texts are
// still appended where the permissions let them be.
void TestDatalogPosix::unreadableLogIsKept()
{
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
}

// With no file descriptor to spare, the texts cannot be logged: that is said
// once, not once a text and not never, and logging goes on once there are
// descriptors again.
void TestDatalogPosix::outOfDescriptorsIsReportedOnce()
{
    if (const QString why = testsupport::whyDescriptorsCannotRunOut(); !why.isEmpty())
        QSKIP(qPrintable(why));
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
}

void TestDatalogPosix::readErrorIsReported()
{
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
}

QTEST_GUILESS_MAIN(TestDatalogPosix)
#include "test_datalog_posix.moc"
