// Tests for the settings file: reading hand-edited files, writing, the
// failures that must leave the previous settings alone, and what stands in
// the file's place when it is not a regular file.
#include "storage/settingsfile.h"
#include "test_settingsfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <functional>
#include <memory>


using namespace storage;

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Permissions for a file's owner, group and others, without Qt's bits for
// the user who runs the test.
QFile::Permissions withoutUserBits(QFile::Permissions permissions)
{
    return permissions & ~QFile::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

QFile::Permissions modeOf(const QString &path)
{
    return withoutUserBits(QFile::permissions(path));
}

// Loads `content`, the settings file of a fresh folder, over Before: what
// the load said, and in `assignments` the choices it left.
velbrin::Result<> loadContent(const QByteArray &content, Assignments &assignments)
{
    assignments = Before;
    QTemporaryDir dir;
    if (!dir.isValid() || !writeFile(settingsPath(dir), content))
        return velbrin::Result<>::failure(QStringLiteral("the test could not write the file"));
    return loadSettings(dir.path(), assignments);
}


} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    // What the storage reports is checked where it matters.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("velbrin.info=true")); }
    void validFiles_data();
    void validFiles();
    void invalidFiles_data();
    void invalidFiles();
    void lfLineEndsAreToldOf_data();
    void lfLineEndsAreToldOf();
    void unopenableFile_data();
    void unopenableFile();
    void saveThenLoad_data();
    void saveThenLoad();
    void saveAfterAnInterruptedSave_data();
    void saveAfterAnInterruptedSave();
    void saveOverFolderFails();
};

void TestSettingsFile::validFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Assignments>("expected");

    QTest::newRow("five CR LF lines") << QByteArray("0\r\n3\r\n0\r\n0\r\n1\r\n") << Assignments{0, 3, 0, 0, 1};
    QTest::newRow("CR line ends") << QByteArray("1\r2\r3\r4\r5\r") << Assignments{1, 2, 3, 4, 5};
    QTest::newRow("no final line end") << QByteArray("1\r\n2\r\n3\r\n4\r\n5") << Assignments{1, 2, 3, 4, 5};
    QTest::newRow("empty file reads zeros") << QByteArray() << Assignments{0, 0, 0, 0, 0};
    QTest::newRow("fewer than five values") << QByteArray("4\r\n5\r\n") << Assignments{4, 5, 0, 0, 0};
    QTest::newRow("more than five values") << QByteArray("1\r2\r3\r4\r5\r6\r") << Assignments{1, 2, 3, 4, 5};
    QTest::newRow("trailing text ignored") << QByteArray("3 abc\r\n4\tx y\r\n") << Assignments{3, 4, 0, 0, 0};
    QTest::newRow("blank lines move values up") << QByteArray("1\r\n\r\n \r\n2\r\n") << Assignments{1, 2, 0, 0, 0};
    QTest::newRow("LF line ends make one line") << QByteArray("1\n2\n3\n4\n5\n") << Assignments{1, 0, 0, 0, 0};
    QTest::newRow("LF after CR LF is a blank") << QByteArray("1\r\n\n2\r\n") << Assignments{1, 2, 0, 0, 0};
    QTest::newRow("control bytes are blanks") << QByteArray("\t\x01\x1f 6\r\n\x0b\x0c" "7\r\n")
                                              << Assignments{6, 7, 0, 0, 0};
    QTest::newRow("signs and leading zeros") << QByteArray("+5\r\n-0\r\n007\r\n-0012\r\n+000\r\n")
                                             << Assignments{5, 0, 7, -12, 0};
    QTest::newRow("decimal extremes") << QByteArray("-2147483648\r\n2147483647\r\n")
                                      << Assignments{-2147483647 - 1, 2147483647, 0, 0, 0};
    QTest::newRow("hex forms") << QByteArray("$FFFFFFFF\r\nx1f\r\nX1F\r\n0x7fffffff\r\n0X80000000\r\n")
                               << Assignments{-1, 31, 31, 2147483647, -2147483647 - 1};
    QTest::newRow("hex with leading zeros") << QByteArray("$000000000A\r\n0x00000000000000000000ffffffff\r\n")
                                            << Assignments{10, -1, 0, 0, 0};
    QTest::newRow("out-of-range channels kept") << QByteArray("12\r\n65539\r\n-1\r\n")
                                                << Assignments{12, 65539, -1, 0, 0};
    QTest::newRow("byte 26 ends the file") << QByteArray("1\r\n2\x1a\r\n3\r\n") << Assignments{1, 2, 0, 0, 0};
    QTest::newRow("byte 26 inside a token") << QByteArray("12\x1a" "34\r\n5\r\n") << Assignments{12, 0, 0, 0, 0};
    QTest::newRow("bytes above 127 after the value") << QByteArray("5 \xff\xfe\r\n6\r\n") << Assignments{5, 6, 0, 0, 0};
    // A token is cut after 32 bytes and the rest of its run goes with the line.
    QTest::newRow("token cut at 32 bytes") << QByteArray(32, '0') + "5\r\n9\r\n" << Assignments{0, 9, 0, 0, 0};
    QTest::newRow("junk after 32 bytes ignored") << QByteArray(31, '0') + "1zz!\r\n2\r\n" << Assignments{1, 2, 0, 0, 0};
    QTest::newRow("token across chunk boundary") << QByteArray(65533, ' ') + "12345\r\n6\r\n"
                                                 << Assignments{12345, 6, 0, 0, 0};
    QTest::newRow("long line is skipped whole") << "1 " + QByteArray(200000, 'x') + "\r\n2\r\n"
                                                << Assignments{1, 2, 0, 0, 0};
    // Blanks are skipped in blocks; wherever a value starts in a block, it
    // must be found at its first byte.
    for (int blanks = 0; blanks <= 17; ++blanks) {
        QTest::addRow("value after %d blanks", blanks)
            << QByteArray(blanks, ' ') + "54\r\n" + QByteArray(blanks, '\0') + "3" << Assignments{54, 3, 0, 0, 0};
    }
    QTest::newRow("zero bytes are blanks") << QByteArray(100, '\0') + QByteArray("5\r\n\0\0\r\n6\0", 9) << Assignments{5, 6, 0, 0, 0};
    QTest::newRow("blanks over several chunks") << QByteArray(3 * 65536 + 3, '\n') + "8\r\n9"
                                                << Assignments{8, 9, 0, 0, 0};
    QByteArray markAmongBlanks(200000, '\0');
    markAmongBlanks[70001] = 26;
    QTest::newRow("byte 26 among blanks") << markAmongBlanks + "1\r\n" << Assignments{0, 0, 0, 0, 0};
    QTest::newRow("byte 26 ends a token") << QByteArray(13, ' ') + "42\x1a" "7\r\n" << Assignments{42, 0, 0, 0, 0};
    QTest::newRow("token cut at 32 bytes after blanks")
        << QByteArray(11, '\t') + QByteArray(31, '0') + "6" + QByteArray(5, '7') + "\r\n2\r\n" << Assignments{6, 2, 0, 0, 0};
}

void TestSettingsFile::validFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(Assignments, expected);

    Assignments assignments;
    const velbrin::Result<> loaded = loadContent(content, assignments);
    QVERIFY2(loaded.ok(), qPrintable(loaded.message()));
    COMPARE_ASSIGNMENTS(assignments, expected);
}

void TestSettingsFile::lfLineEndsAreToldOf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Assignments>("expected");
    QTest::addColumn<bool>("told");

    QTest::newRow("LF line ends") << QByteArray("1\n2\n3\n4\n5\n") << Assignments{1, 0, 0, 0, 0} << true;
    QTest::newRow("one LF line among CR LF ones")
        << QByteArray("1\r\n2\n3\r\n4\r\n") << Assignments{1, 2, 4, 0, 0} << true;
    QTest::newRow("trailing text, then an LF line") << QByteArray("3 abc\n4\r\n") << Assignments{3, 0, 0, 0, 0} << true;
    QTest::newRow("LF line ends, one chunk on") << "1 " + QByteArray(70000, 'x') + "\n2\n"
                                                << Assignments{1, 0, 0, 0, 0} << true;
    // Nothing was lost: no word of it.
    QTest::newRow("CR LF line ends") << QByteArray("1\r\n2\r\n") << Assignments{1, 2, 0, 0, 0} << false;
    QTest::newRow("only the last line ends with LF") << QByteArray("1\r\n2\n") << Assignments{1, 2, 0, 0, 0} << false;
    QTest::newRow("LF after CR LF is a blank") << QByteArray("1\r\n\n2\r\n") << Assignments{1, 2, 0, 0, 0} << false;
    QTest::newRow("blanks after the LF") << QByteArray("1\n \t\n\n") << Assignments{1, 0, 0, 0, 0} << false;
}

// A file edited to end its lines with LF alone is read by the same rules
// (only CR ends a line), and whoever edited it is told once why its later
// values did not count: a line on standard error that names the file.
void TestSettingsFile::lfLineEndsAreToldOf()
{
    QFETCH(QByteArray, content);
    QFETCH(Assignments, expected);
    QFETCH(bool, told);

    QTemporaryDir dir;
    QVERIFY(writeFile(settingsPath(dir), content));
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { messages << message; });
    Assignments assignments = Before;
    const bool loaded = loadSettings(dir.path(), assignments).ok();
    qInstallMessageHandler(previous);

    QVERIFY(loaded);
    COMPARE_ASSIGNMENTS(assignments, expected);
    QCOMPARE(messages.size(), told ? 1 : 0);
    if (told) {
        QVERIFY2(messages[0].contains(QDir::toNativeSeparators(settingsPath(dir))), qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(QStringLiteral("lines end with CR LF")), qPrintable(messages[0]));
    }
}

void TestSettingsFile::invalidFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Assignments>("expected");

    QTest::newRow("letters") << QByteArray("abc\r\n1\r\n") << Before;
    QTest::newRow("bad third line") << QByteArray("1\r\n2\r\nfoo\r\n4\r\n5\r\n") << Assignments{1, 2, 7, 7, 7};
    QTest::newRow("text joined to number") << QByteArray("3abc\r\n") << Before;
    QTest::newRow("decimal above range") << QByteArray("2147483648\r\n") << Before;
    QTest::newRow("decimal below range") << QByteArray("-2147483649\r\n") << Before;
    QTest::newRow("32 nines") << QByteArray(32, '9') << Before;
    QTest::newRow("hex above 32 bits") << QByteArray("1\r\n$100000000\r\n") << Assignments{1, 7, 7, 7, 7};
    QTest::newRow("sign before hex") << QByteArray("-$1\r\n") << Before;
    QTest::newRow("plus before 0x") << QByteArray("+0x1\r\n") << Before;
    QTest::newRow("sign alone") << QByteArray("-\r\n") << Before;
    QTest::newRow("double sign") << QByteArray("--1\r\n") << Before;
    QTest::newRow("dollar alone") << QByteArray("$\r\n") << Before;
    QTest::newRow("0x alone") << QByteArray("0x\r\n") << Before;
    QTest::newRow("x alone") << QByteArray("x\r\n") << Before;
    QTest::newRow("bad hex digit") << QByteArray("0x1G\r\n") << Before;
    QTest::newRow("hex digits without prefix") << QByteArray("1F\r\n") << Before;
    QTest::newRow("decimal point") << QByteArray("1.5\r\n") << Before;
    QTest::newRow("byte above 127") << QByteArray("\xb3\r\n") << Before;
    QTest::newRow("bad value after an LF-only line end") << QByteArray("4\r\n5\n6\r\nz\r\n") << Assignments{4, 5, 7, 7, 7};
    QTest::newRow("bad fifth value") << QByteArray("1\r2\r3\r4\r#\r") << Assignments{1, 2, 3, 4, 7};
    // The first codes that are not blanks, behind enough blanks to be looked
    // at a block at a time.
    QTest::newRow("byte 33 after blanks") << QByteArray(13, ' ') + "!\r\n" << Before;
    QTest::newRow("byte 128 after blanks") << "1\r\n" + QByteArray(9, ' ') + "\x80" << Assignments{1, 7, 7, 7, 7};
    QTest::newRow("byte 255 between blanks") << QByteArray(8, '\0') + "\xff" + QByteArray(8, '\0') << Before;
}

void TestSettingsFile::invalidFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(Assignments, expected);

    Assignments assignments;
    QCOMPARE(loadContent(content, assignments).message(), QStringLiteral("Invalid numeric input"));
    COMPARE_ASSIGNMENTS(assignments, expected);
}

void TestSettingsFile::unopenableFile_data()
{
    // Only a regular file is read: anything else in its place counts as a
    // file that cannot be opened, and the load must not wait on it (a FIFO
    // or a terminal would hold it up for good).
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << QString();
    QTest::newRow("folder in its place") << QStringLiteral("directory");
    for (const QString &kind : testsupport::SpecialFile::allKinds()) {
        if (kind != QLatin1String("directory"))
            QTest::addRow("%s in its place", qPrintable(kind)) << kind;
    }
}

void TestSettingsFile::unopenableFile()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::unique_ptr<testsupport::SpecialFile> special;
    if (!kind.isEmpty()) {
        special = std::make_unique<testsupport::SpecialFile>(settingsPath(dir), kind);
        QVERIFY2(special->error().isEmpty(), qPrintable(special->error()));
    }

    Assignments assignments = Before;
    QVERIFY(loadSettings(dir.path(), assignments).ok());
    COMPARE_ASSIGNMENTS(assignments, (Assignments{0, 0, 0, 0, 0}));
    if (special)
        QVERIFY(special->isInPlace());
}

void TestSettingsFile::saveThenLoad_data()
{
    QTest::addColumn<Assignments>("assignments");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("usual choices") << Assignments{0, 3, 0, 0, 1} << QByteArray("0\r\n3\r\n0\r\n0\r\n1\r\n");
    QTest::newRow("negatives and out of range")
        << Assignments{-1, 12, 65539, -2147483647 - 1, 2147483647}
        << QByteArray("-1\r\n12\r\n65539\r\n-2147483648\r\n2147483647\r\n");
}

void TestSettingsFile::saveThenLoad()
{
    QFETCH(Assignments, assignments);
    QFETCH(QByteArray, bytes);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A longer old file: nothing of it may survive the save but its
    // permissions.
    QVERIFY(writeFile(settingsPath(dir), QByteArray(500, '9')));
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(settingsPath(dir), permissions));
    // Where the system keeps only some of them (Windows: whether the file is
    // read-only), the old file's answer is what the new one must give.
    const QFile::Permissions kept = withoutUserBits(testsupport::permissionsKept(settingsPath(dir), permissions));

    QVERIFY(saveSettings(dir.path(), assignments));
    QCOMPARE(readFile(settingsPath(dir)), bytes);
    QCOMPARE(modeOf(settingsPath(dir)), kept);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QLatin1String(SettingsFileName)});

    Assignments loaded = Before;
    QVERIFY(loadSettings(dir.path(), loaded).ok());
    COMPARE_ASSIGNMENTS(loaded, assignments);
}

void TestSettingsFile::saveAfterAnInterruptedSave_data()
{
    // What a save cut short (a crash, a power cut) leaves under the one name
    // the saves write to first, or what someone put there since.
    QTest::addColumn<QString>("kind");
    // (Anything but a regular file there: saveInPlaceWhereNoTemporaryCanBeMade.)
    QTest::newRow("part of the new settings") << QStringLiteral("part");
}

void TestSettingsFile::saveAfterAnInterruptedSave()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old("4\r\n4\r\n4\r\n4\r\n4\r\n");
    QVERIFY(writeFile(settingsPath(dir), old));
    const QString leftOver = settingsPath(dir) + QStringLiteral(".tmp");
    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(writeFile(other, "someone else's"));
    std::unique_ptr<testsupport::SpecialFile> fifo;
    if (kind == QLatin1String("part")) {
        QVERIFY(writeFile(leftOver, "1\r\n2"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(other, leftOver));
    } else {
        fifo = std::make_unique<testsupport::SpecialFile>(leftOver, kind);
        QVERIFY2(fifo->error().isEmpty(), qPrintable(fifo->error()));
    }

    // The next start reads the old settings whole, and the next save
    // takes the left-over's place.
    Assignments loaded = Before;
    QVERIFY(loadSettings(dir.path(), loaded).ok());
    COMPARE_ASSIGNMENTS(loaded, (Assignments{4, 4, 4, 4, 4}));
    QVERIFY(saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5}));
    QCOMPARE(readFile(settingsPath(dir)), QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n"));
    QCOMPARE(readFile(other), QByteArray("someone else's"));
    if (fifo)
        QCOMPARE(fifo->writtenInto(), QByteArray());
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("other"), QLatin1String(SettingsFileName)}));
}

void TestSettingsFile::saveOverFolderFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QLatin1String(SettingsFileName)));

    QVERIFY(!saveSettings(dir.path(), Assignments{1, 2, 3, 4, 5}));
    QVERIFY(QFileInfo(settingsPath(dir)).isDir());
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settingsfile.moc"
