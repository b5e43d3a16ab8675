// Tests for the data log: creating it, counting its lines, appending the
// texts received on channel 2, what stands in its place when it is not a
// regular file, the links and owners it is written through, and the logs it
// cannot read or append to.
#include "storage/datalog.h"
#include "storage/regularfile.h"
#include "test_datalog.h"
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


using namespace storage;


// Checks the data log by working on real files in a fresh temporary folder for each test or row,
// then comparing both the returned report and the bytes on disk. Counting doubles as the start-up
// step: it creates a missing log, while appending refuses to. The tests therefore create the log
// through counting or createDatalog, or write it by hand, before they append. Tables feed the
// line-counting and appending tests one row at a time.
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
};

void TestDatalog::firstStartCreatesLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const DatalogReport report = countDatalogLines(dir.path());
    QCOMPARE(report.message(), QString());
    // A failed report also yields an empty list here, so this check must pass before first() is
    // called below.
    QCOMPARE(report.valueOr({}).size(), 1);

    // The list line and the header carry the same time, taken once.
    static const QRegularExpression created(
        QStringLiteral("^Datalog file datalog\\.txt created at (\\d{1,2}(:\\d\\d){0,2})$"));
    // The group captures the whole time, with minutes and seconds optional: 9, 9:05 and 9:05:09
    // all match.
    const QRegularExpressionMatch match = created.match(report.valueOr({}).first());
    QVERIFY2(match.hasMatch(), qPrintable(report.valueOr({}).first()));
    QCOMPARE(readFile(logPath(dir)), "File created at " + match.captured(1).toLatin1() + "\r\n");
}

void TestDatalog::createReplacesOldLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The old content is 100007 bytes and the new header 25, so a log overwritten without being
    // cut short would show leftovers.
    QVERIFY(writeFile(logPath(dir), QByteArray(100000, 'x') + "\r\nold\r\n"));

    const DatalogReport report = createDatalog(dir.path(), MorningTime);
    QCOMPARE(report.message(), QString());
    QCOMPARE(report.valueOr({}), QStringList{QStringLiteral("Datalog file datalog.txt created at 9:05:09")});
    QCOMPARE(readFile(logPath(dir)), MorningHeader);
    // A log that exists is counted and not created again, so the report is now the count line,
    // with the header as its one line.
    QCOMPARE(countDatalogLines(dir.path()).valueOr({}), countLine(1));
}

// The rows fix what a line is: CR ends it, an LF directly after that CR belongs to the same end,
// and any other LF is ordinary text. Text after the last line end counts as one more line, and
// byte 26 stops the count.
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
    // CR LF ends the first line; the second LF has no CR before it, so it is the text of an
    // unfinished second line.
    QTest::newRow("LF after CR LF starts a line") << QByteArray("a\r\n\n") << qint64(2);
    QTest::newRow("LF then CR") << QByteArray("\n\r") << qint64(1);
    // The ends are CR, CR, CR LF and CR, which makes four.
    QTest::newRow("empty lines") << QByteArray("\r\r\r\n\r") << qint64(4);
    QTest::newRow("byte 26 ends the count") << QByteArray("a\r\nb\x1a\r\nc\r\n") << qint64(2);
    // The literal is split because a hex escape takes in all hex digits that follow, and the
    // letter a is one.
    QTest::newRow("byte 26 first") << QByteArray("\x1a" "a\r\nb\r\n") << qint64(0);
    QTest::newRow("byte 26 between CR and LF") << QByteArray("a\r\x1a\nb\r\n") << qint64(1);
    // The length is given because a plain C string would end at the first zero byte. The zero
    // after the CR is text and makes the second line.
    QTest::newRow("zero bytes are text") << QByteArray("a\0b\r\0", 5) << qint64(2);
    QTest::newRow("CR at chunk end, LF next chunk")
        << QByteArray(chunk - 1, 'a') + "\r\nb" << qint64(2);
    // 65535 letters and the CR fill the first 65536 bytes, so the LF opens the next chunk. A
    // counter that forgot the CR in between would take the LF for text and give 2.
    QTest::newRow("CR at chunk end, LF ends file")
        << QByteArray(chunk - 1, 'a') + "\r\n" << qint64(1);
    QTest::newRow("CR at chunk end, LF and byte 26 next chunk")
        << QByteArray(chunk - 1, 'a') + "\r\n\x1a" "b\r" << qint64(1);
    QTest::newRow("line across chunks") << QByteArray(3 * chunk, 'a') + "\r\nb" << qint64(2);
    QTest::newRow("many empty lines") << QByteArray(3 * chunk + 5, '\r') << qint64(3 * chunk + 5);
    // All 65546 bytes are CR except the one at index 65539, so 65539 line ends come before the
    // mark and the ones after it must not count.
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
    // Counting must leave the log as it was; this matters most for the empty row, where an
    // existing empty file is counted as 0 and gets no header.
    QCOMPARE(readFile(logPath(dir)), content);

    QBuffer buffer(&content);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // The namespace is needed because the plain name would find this test method, which takes no
    // arguments. The same bytes are counted from memory, so the device version must agree with the
    // file version.
    const velbrin::Result<qint64> counted = storage::countLines(buffer);
    QVERIFY2(counted.ok(), qPrintable(counted.message()));
    QCOMPARE(counted.value(), expected);
}

// The expected number is what the text adds to the header's one line. A CR inside the text ends a
// line there, and the CR LF written after the text ends the last one.
void TestDatalog::appendedTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("addedLines");

    QTest::newRow("plain text") << QByteArray("LAP 12 01:02") << qint64(1);
    // An empty text still writes its CR LF, so it adds an empty line.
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
    // The text must land byte for byte, with no conversion of the 8-bit values and no change to
    // line ends inside it.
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
    // Only the end is compared, because the header holds the time at which the log was created.
    QVERIFY(readFile(logPath(dir)).endsWith("\r\nfirst\r\nsecond\r\nthird\r\n"));
}

// Appending works on the end of the file without looking at what is there. The old content
// includes byte 26 and ends in the middle of a line, so the new text joins that line: no line end
// is put before it, and nothing after byte 26 is lost.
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

// Only counting and createDatalog make the log. An append that finds none returns false and leaves
// the folder empty, so no log without a header can appear.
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
    // An empty list alone could also mean a failure, so the empty message is checked as well.
    QCOMPARE(report.valueOr({}), QStringList());
    QCOMPARE(report.message(), QString());
    QVERIFY(QFileInfo(logPath(dir)).isDir());
}

// The guiless main creates a QCoreApplication, so these tests run without a display. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestDatalog)
#include "test_datalog.moc"
