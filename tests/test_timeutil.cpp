// Tests for the time-of-day text that stamps the data log.
#include "timeutil/timeofday.h"

#include <QDateTime>
#include <QTest>
#include <QTime>

#include <cstdlib>
#include <ctime>

using namespace timeutil;

// Checks how a clock time becomes a TimeOfDay and how that is turned into text, against literal
// expected strings. Qt Test calls initTestCase before the other slots, so the shifted time zone is
// in force by the time a clock is read. Each _data slot fills a table, and the slot of the same
// name then runs once per row, fetching the columns by name. The last test reads the real clock,
// so it checks a range instead of a fixed text.
class TestTimeUtil : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formatAndShortText_data();
    void formatAndShortText();
    void stripOnOtherText_data();
    void stripOnOtherText();
    void invalidClockTimeGivesMidnight();
    void currentTimeIsUtc();
};

void TestTimeUtil::initTestCase()
{
    // A local zone far from UTC, so reading local time instead of UTC shows.
    qputenv("TZ", "<+0545>-5:45");
    // The C library takes up a changed TZ here. The POSIX sign counts westward, so -5:45 puts
    // local time 5 h 45 min ahead of UTC.
    tzset();
}

void TestTimeUtil::formatAndShortText_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("formatted");
    QTest::addColumn<QString>("shortText");

    // The fraction counts ten-thousandths of a second, so 123 ms is written as 1230.
    QTest::newRow("afternoon") << QTime(14, 5, 9, 123) << "14:05:09.1230" << "14:05:09";
    QTest::newRow("ten o'clock keeps its zeros") << QTime(10, 0, 0, 0) << "10:00:00.0000" << "10:00:00";
    QTest::newRow("morning drops one zero") << QTime(9, 5, 9, 500) << "09:05:09.5000" << "9:05:09";
    // The short text loses its leading "00:" and then one more zero: 00:05:09 becomes 05:09, then
    // 5:09.
    QTest::newRow("first hour") << QTime(0, 5, 9, 0) << "00:05:09.0000" << "5:09";
    QTest::newRow("first hour, ten minutes") << QTime(0, 10, 0, 0) << "00:10:00.0000" << "10:00";
    QTest::newRow("first minute") << QTime(0, 0, 9, 990) << "00:00:09.9900" << "9";
    QTest::newRow("midnight") << QTime(0, 0, 0, 0) << "00:00:00.0000" << "0";
    QTest::newRow("7 ms is fraction 0070") << QTime(0, 0, 0, 7) << "00:00:00.0070" << "0";
    QTest::newRow("last instant of the day") << QTime(23, 59, 59, 999) << "23:59:59.9990" << "23:59:59";
    QTest::newRow("first minute, ten seconds") << QTime(0, 0, 10, 0) << "00:00:10.0000" << "10";
    QTest::newRow("one o'clock") << QTime(1, 0, 0, 0) << "01:00:00.0000" << "1:00:00";
}

void TestTimeUtil::formatAndShortText()
{
    QFETCH(QTime, time);
    QFETCH(QString, formatted);
    QFETCH(QString, shortText);

    const TimeOfDay t = timeOfDayFromUtc(time);
    // The product is an int of at most 9990, so the cast loses nothing.
    QCOMPARE(t.fraction, quint16(time.msec() * 10));
    QCOMPARE(formatTimeOfDay(t), formatted);
    QCOMPARE(shortTimeText(t), shortText);
}

void TestTimeUtil::stripOnOtherText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("withoutLeadingZeros");
    QTest::addColumn<QString>("withoutFraction");

    QTest::newRow("three 00: groups all go") << "00:00:00:07" << "7" << "00:00:00:07";
    // Three groups go, leaving 00:5, and the single zero dropped after them gives 0:5.
    QTest::newRow("a fourth 00: group stays") << "00:00:00:00:5" << "0:5" << "00:00:00:00:5";
    QTest::newRow("only one single 0 goes") << "007" << "07" << "007";
    QTest::newRow("lone 0 goes") << "0" << "" << "0";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("00 without colon") << "00.5" << "0.5" << "00";
    QTest::newRow("first dot cuts") << "1.2.3" << "1.2.3" << "1";
    QTest::newRow("leading dot") << ".25" << ".25" << "";
    QTest::newRow("no dot unchanged") << "12:34" << "12:34" << "12:34";
    // The cut takes the dot and 49 characters after it; the rest stays.
    QTest::newRow("cut is at most 50 characters")
        << "12." + QString(60, u'x') << "12." + QString(60, u'x') << "12" + QString(11, u'x');
}

void TestTimeUtil::stripOnOtherText()
{
    QFETCH(QString, text);
    QFETCH(QString, withoutLeadingZeros);
    QFETCH(QString, withoutFraction);

    QCOMPARE(stripLeadingZeros(text), withoutLeadingZeros);
    QCOMPARE(stripFraction(text), withoutFraction);
}

void TestTimeUtil::invalidClockTimeGivesMidnight()
{
    // A default-constructed QTime is null, and its hour, minute and second read as -1, not 0.
    const TimeOfDay t = timeOfDayFromUtc(QTime());
    QCOMPARE(formatTimeOfDay(t), QStringLiteral("00:00:00.0000"));
}

void TestTimeUtil::currentTimeIsUtc()
{
    const QTime before = QDateTime::currentDateTimeUtc().time();
    const TimeOfDay now = currentTimeOfDay();
    const QTime after = QDateTime::currentDateTimeUtc().time();
    // Across midnight the later reading is the smaller one, so no value could lie between the two.
    if (after < before)
        QSKIP("UTC midnight passed during the test; the ordering check does not apply");

    // QTime takes milliseconds, so a fraction of 1230 goes back to 123.
    const QTime read(now.hours, now.minutes, now.seconds, now.fraction / 10);
    QVERIFY(read.isValid());
    // The division above would hide a stray last digit.
    QCOMPARE(now.fraction % 10, 0);
    // Both bounds are inclusive because all three readings can fall in the same millisecond.
    QVERIFY2(before <= read && read <= after,
             qPrintable(QStringLiteral("%1 not within %2 .. %3")
                            .arg(read.toString(u"HH:mm:ss.zzz"), before.toString(u"HH:mm:ss.zzz"),
                                 after.toString(u"HH:mm:ss.zzz"))));
}

QTEST_GUILESS_MAIN(TestTimeUtil)
#include "test_timeutil.moc"
