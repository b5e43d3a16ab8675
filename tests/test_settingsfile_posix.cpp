// The settings file on Linux: what only a POSIX system can put in its place
// or around it (FIFOs, sockets, devices, symbolic and hard links, files of
// another user, folders their owner may not write in, a file that opens and
// then cannot be read).
#include "test_settingsfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storage;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

constexpr uid_t OtherUser = testsupport::OtherUserId;

// Runs `work` as an ordinary user, held to file permissions: when the test
// runs as root, in a child process that has become OtherUser (root's power
// to override permissions would prove nothing); otherwise right here.
// Whether work() returned true.
bool asOrdinaryUser(const std::function<bool()> &work)
{
    if (::geteuid() != 0)
        return work();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(OtherUser) != 0 || ::setuid(OtherUser) != 0)
            ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes `path` belong to OtherUser, when the test runs as root and so may;
// otherwise the test runs as the one user it has.
bool giveToOtherUser(const QString &path)
{
    return !testsupport::runsAsRoot() || testsupport::giveToOtherUser(path);
}

} // namespace

class TestSettingsFilePosix : public QObject
{
    Q_OBJECT

private slots:
    // What the storage reports is checked where it matters.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("velbrin.info=true")); }
    void readErrorIsReported();
    void saveReplacesSpecialFile_data();
    void saveReplacesSpecialFile();
    void saveThroughLinkKeepsTheLink();
    void saveInPlaceWhereNoTemporaryCanBeMade_data();
    void saveInPlaceWhereNoTemporaryCanBeMade();
    void linkOfAnotherUserIsNotFollowed_data();
    void linkOfAnotherUserIsNotFollowed();
    void noSaveInPlaceThroughAHardLink();
};

void TestSettingsFilePosix::readErrorIsReported()
{
    // Reading a process's own memory from address 0 fails with an I/O error:
    // a file that opens and then cannot be read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), settingsPath(dir)));

    Assignments assignments = Before;
    const QString error = loadSettings(dir.path(), assignments).message();
    QVERIFY(!error.isEmpty());
    QVERIFY2(error != QStringLiteral("Invalid numeric input"), qPrintable(error));
    COMPARE_ASSIGNMENTS(assignments, Before);
}

void TestSettingsFilePosix::saveReplacesSpecialFile_data()
{
    QTest::addColumn<QString>("kind");
    for (const QString &kind : testsupport::SpecialFile::allKinds()) {
        if (kind != QLatin1String("directory")) // saveOverFolderFails
            QTest::newRow(qPrintable(kind)) << kind;
    }
}

// What stands under the name is replaced by a regular file holding the
// settings; nothing is written into it, and a link is not followed to a
// device.
void TestSettingsFilePosix::saveReplacesSpecialFile()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    testsupport::SpecialFile special(settingsPath(dir), kind);
    QVERIFY2(special.error().isEmpty(), qPrintable(special.error()));

    QVERIFY(saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5}));
    const QFileInfo saved(settingsPath(dir));
    QVERIFY(!saved.isSymLink());
    QVERIFY(saved.isFile());
    QCOMPARE(readFile(settingsPath(dir)), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n"));
    QCOMPARE(special.writtenInto(), QByteArray());
    QVERIFY(testsupport::isCharacterDevice(QStringLiteral("/dev/null")));
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList{QLatin1String(SettingsFileName)});
}

void TestSettingsFilePosix::saveThroughLinkKeepsTheLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shared")));
    const QString target = dir.filePath(QStringLiteral("shared/choices"));
    QVERIFY(writeFile(target, "4\r\n4\r\n4\r\n4\r\n4\r\n"));
    QVERIFY(QFile::link(QStringLiteral("shared/choices"), settingsPath(dir)));

    QVERIFY(saveSettings(dir.path(), Assignments{0, 1, 0, 2, 0}));
    QCOMPARE(QFileInfo(settingsPath(dir)).symLinkTarget(), target);
    QCOMPARE(readFile(target), QByteArray("0\r\n1\r\n0\r\n2\r\n0\r\n"));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("shared"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("choices")});
}

void TestSettingsFilePosix::saveInPlaceWhereNoTemporaryCanBeMade_data()
{
    // What keeps the save from making velbrink7.dat.tmp.
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a folder the user may not write in") << QStringLiteral("read-only folder");
    QTest::newRow(".tmp is a folder") << QStringLiteral("directory");
    QTest::newRow(".tmp is a link to another file") << QStringLiteral("link");
    QTest::newRow(".tmp is a FIFO held open") << QStringLiteral("FIFO held open");
}

// The choices still reach the file, rewritten in place, and what stood in
// the way is left as it was, never written into or through.
void TestSettingsFilePosix::saveInPlaceWhereNoTemporaryCanBeMade()
{
    QFETCH(QString, obstacle);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A longer old file: nothing of it may survive.
    QVERIFY(writeFile(settingsPath(dir), QByteArray(500, '9') + "\r\n"));
    const QString temporary = settingsPath(dir) + QStringLiteral(".tmp");
    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(writeFile(other, "someone else's"));
    std::unique_ptr<testsupport::SpecialFile> special;
    bool saved = false;
    if (obstacle == QLatin1String("read-only folder")) {
        // The user's own file, in a folder that is not the user's.
        QVERIFY(giveToOtherUser(settingsPath(dir)));
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                                      | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        const auto restore = qScopeGuard([&] {
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        saved = asOrdinaryUser([&] {
            if (::access(QFile::encodeName(dir.path()).constData(), W_OK) == 0)
                return false; // the folder is not read-only to this user: the row would prove nothing
            return saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5});
        });
    } else {
        if (obstacle == QLatin1String("link"))
            QVERIFY(QFile::link(other, temporary));
        else {
            special = std::make_unique<testsupport::SpecialFile>(temporary, obstacle);
            QVERIFY2(special->error().isEmpty(), qPrintable(special->error()));
        }
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("tmp is .* in the way of the save")));
        saved = saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5});
    }
    QVERIFY(saved);
    QCOMPARE(readFile(settingsPath(dir)), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n"));
    QVERIFY(!QFileInfo(settingsPath(dir)).isSymLink());
    QCOMPARE(readFile(other), QByteArray("someone else's"));
    if (special) {
        QVERIFY(special->isInPlace());
        QCOMPARE(special->writtenInto(), QByteArray());
    }
    if (obstacle == QLatin1String("link"))
        QCOMPARE(QFileInfo(temporary).symLinkTarget(), other);
}

void TestSettingsFilePosix::linkOfAnotherUserIsNotFollowed_data()
{
    if (::geteuid() != 0)
        QSKIP("Only root can give a link or a file to another user");
    QTest::addColumn<bool>("hardLink");
    QTest::addColumn<bool>("linkIsOthers");
    QTest::addColumn<bool>("targetIsOthers");
    QTest::newRow("a link of another user's to a file of the user's own") << false << true << false;
    QTest::newRow("a link of the user's own to a file of another user's") << false << false << true;
    // A second name has no owner of its own; in a folder others may write,
    // someone else may have made it, whoever the file belongs to.
    QTest::newRow("a hard link to a file of another user's") << true << false << true;
    QTest::newRow("a hard link to a file of the user's own") << true << false << false;
}

// As root, in a folder others may write: a link someone else made, one to
// someone else's file, or a second name of a file there, is neither read
// through nor written through; the save puts a file of its own in the
// link's place. The file it led to keeps its content and its owner (a root
// save through it would give it to root).
void TestSettingsFilePosix::linkOfAnotherUserIsNotFollowed()
{
    QFETCH(bool, hardLink);
    QFETCH(bool, linkIsOthers);
    QFETCH(bool, targetIsOthers);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    const QByteArray old("4\r\n4\r\n4\r\n4\r\n4\r\n");
    QVERIFY(writeFile(target, old));
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(settingsPath(dir)).constData()), 0);
    else
        QVERIFY(QFile::link(target, settingsPath(dir)));
    if (linkIsOthers)
        QVERIFY(giveToOtherUser(settingsPath(dir)));
    if (targetIsOthers)
        QVERIFY(giveToOtherUser(target));
    struct stat before
    {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &before), 0);

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("is not used: it is a (symbolic|hard) link")));
    Assignments loaded = Before;
    QVERIFY(loadSettings(dir.path(), loaded).ok());
    COMPARE_ASSIGNMENTS(loaded, (Assignments{0, 0, 0, 0, 0}));
    QVERIFY(saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5}));

    QCOMPARE(readFile(target), old);
    struct stat after
    {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_ino, before.st_ino);
    const QFileInfo saved(settingsPath(dir));
    QVERIFY(!saved.isSymLink());
    QCOMPARE(readFile(settingsPath(dir)), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n"));
}

// Where no file can be made beside it, the save writes into the file in
// place; a second name of another user's file, put there for root to find,
// is not written into, and the save fails instead.
void TestSettingsFilePosix::noSaveInPlaceThroughAHardLink()
{
    if (!testsupport::runsAsRoot())
        QSKIP("Only root can give a file to another user");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("theirs"));
    const QByteArray old("someone else's");
    QVERIFY(writeFile(target, old));
    QVERIFY(testsupport::giveToOtherUser(target));
    QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(settingsPath(dir)).constData()), 0);
    QVERIFY(QDir(dir.path()).mkdir(QLatin1String(SettingsFileName) + QStringLiteral(".tmp")));

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("tmp is .* in the way of the save")));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("cannot save .* in place: it is a hard link")));
    QVERIFY(!saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5}));
    QCOMPARE(readFile(target), old);
    QCOMPARE(readFile(settingsPath(dir)), old);
}

QTEST_GUILESS_MAIN(TestSettingsFilePosix)
#include "test_settingsfile_posix.moc"
