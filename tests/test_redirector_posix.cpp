// The redirector with the relay and real selectors, where only Linux can
// stage the device: one without permission, two links to one device, a
// device that refuses its line settings, and one that vanishes and comes
// back.
#include "test_redirector.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

class TestRedirectorPosix : public QObject
{
    Q_OBJECT

private slots:
    void choosingADeviceWithoutPermission();
    void twoChannelsOnOnePort_data();
    void twoChannelsOnOnePort();
    void refusedLineSettingsGoToTheErrorReport();
    void vanishedDeviceIsReportedOnceAndRetried();
    void vanishedDeviceOpensAgainWhenItComesBack();
    void deviceThatComesBackRefusingIsTriedQuietly();
};

// A device that exists but that this user may not open (the serial adapter
// of a user outside the group dialout) is reported like a missing one.
void TestRedirectorPosix::choosingADeviceWithoutPermission()
{
    const group *dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !dialout)
        QSKIP("needs root and a group dialout to hand the device to");
    Pty com7;
    const QByteArray device = QFile::encodeName(com7.slavePath());
    QCOMPARE(::chown(device.constData(), uid_t(-1), dialout->gr_gid), 0);
    QCOMPARE(::chmod(device.constData(), 0060), 0);
    // Held before the relay thread starts, which opens the ports and takes
    // its permissions from this thread.
    const testsupport::HeldToFilePermissions asAnOrdinaryUser;
    Bench bench;
    bench.realDialogs = true;
    testsupport::DialogAnswerer answerer;
    QVERIFY(com7.linkAs(bench.dir.path(), 7));

    bench.choose(2, 7);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.at(0).text, unavailable(7));
    QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Critical);
    QCOMPARE(bench.lines[2], times(unavailable(7), 1));
    QCOMPARE(bench.selectors[2]->itemIndex(), 0);
    QCOMPARE(bench.redirector.assignments()[2], 0);
    QVERIFY(bench.reports.isEmpty());
}

void TestRedirectorPosix::twoChannelsOnOnePort_data()
{
    QTest::addColumn<int>("chosenFirst");
    QTest::addColumn<int>("chosenSecond");

    QTest::newRow("the later channel chooses a port in use") << 1 << 3;
    QTest::newRow("the earlier channel chooses a port in use") << 3 << 1;
}

// The lower-numbered channel gets the port; the other reports it unavailable
// and falls back to "NONE", whichever chose it first.
void TestRedirectorPosix::twoChannelsOnOnePort()
{
    QFETCH(int, chosenFirst);
    QFETCH(int, chosenSecond);

    Bench bench;
    Pty com3;
    QVERIFY(com3.linkAs(bench.dir.path(), 3));
    bench.choose(chosenFirst, 3);
    bench.clearRecords();
    bench.choose(chosenSecond, 3);

    QCOMPARE(bench.dialogs, times(unavailable(3), 1));
    QCOMPARE(bench.lines[3], times(unavailable(3), 1));
    QCOMPARE(bench.selectors[3]->itemIndex(), 0);
    QCOMPARE(bench.lines[1], times(opening(3), 2));
    QCOMPARE(bench.selectors[1]->itemIndex(), 3);
    QVERIFY(testsupport::isOpen(bench.core.reading(1)));
    QVERIFY(!testsupport::isOpen(bench.core.reading(3)));
}

// A device that refuses its line settings is not "unavailable": the error
// goes to the error report, the pass stops at that channel, and the
// selectors are left as they were.
void TestRedirectorPosix::refusedLineSettingsGoToTheErrorReport()
{
    std::array<qint32, velbrin::ChannelCount> baudRates = velbrin::productionBaudRates();
    baudRates[1] = -1; // no device takes this
    Bench bench(baudRates);
    Pty com3, com4;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com4.linkAs(bench.dir.path(), 4));
    MARK_MISSING(bench, 7);
    bench.preset(0, 7);
    bench.preset(2, 4);

    bench.choose(1, 3);

    QCOMPARE(bench.reports.size(), 1);
    QVERIFY(!bench.reports.at(0).isEmpty());
    QCOMPARE(bench.dialogs, times(unavailable(7), 1)); // channel 0 came first
    QCOMPARE(bench.lines[0], times(unavailable(7), 1));
    QVERIFY(bench.lines[1].isEmpty());
    QCOMPARE(bench.redirector.assignments(), (PortAssignments{0, 3, 4, -1, -1}));
    QVERIFY(!testsupport::isOpen(bench.core.reading(1)));
    QVERIFY(!testsupport::isOpen(bench.core.reading(2))); // after the failure: not tried
    QVERIFY(bench.lines[2].isEmpty());
    QCOMPARE(bench.selectors[0]->itemIndex(), 7); // the selectors are not shown again
}

// A device that goes away while open is reported once on its channel; the
// selector keeps its choice, so the next selection change tries it again and
// reports it as any missing port.
void TestRedirectorPosix::vanishedDeviceIsReportedOnceAndRetried()
{
    Bench bench;
    Pty com3, com5;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com5.linkAs(bench.dir.path(), 5));
    bench.choose(1, 3);
    bench.clearRecords();

    com3.closeMaster();
    QTRY_COMPARE(bench.lines[1], times(unavailable(3), 1));
    QTest::qWait(100);
    QCOMPARE(bench.lines[1], times(unavailable(3), 1));
    QVERIFY(bench.dialogs.isEmpty());
    QVERIFY(!testsupport::isOpen(bench.core.reading(1)));
    QCOMPARE(bench.selectors[1]->itemIndex(), 3);
    QCOMPARE(bench.redirector.assignments()[1], 3);
    // Its device is still chosen: a text for it counts as refused, so the
    // channel's counts add up.
    QVERIFY(bench.relay(1, "LAP"));
    QCOMPARE(bench.core.reading(1).refused, 1u);
    QCOMPARE(bench.core.reading(1).relayed + bench.core.reading(1).refused, bench.core.reading(1).received);

    bench.choose(0, 5);
    QCOMPARE(bench.dialogs, times(unavailable(3), 1));
    QCOMPARE(bench.lines[1], times(unavailable(3), 2));
    QCOMPARE(bench.selectors[1]->itemIndex(), 0);
    QCOMPARE(bench.lines[0], times(opening(5), 2));
}

// The adapter is pulled out and plugged back in, and comes back under the
// same COM link: the port opens again by itself, the list says so, and texts
// flow again; the choices stay as they were.
void TestRedirectorPosix::vanishedDeviceOpensAgainWhenItComesBack()
{
    Bench bench;
    auto first = std::make_unique<Pty>();
    QVERIFY(first->linkAs(bench.dir.path(), 3));
    bench.choose(2, 3);
    bench.clearRecords();

    first->closeMaster();
    QTRY_COMPARE(bench.lines[2], times(unavailable(3), 1));
    QVERIFY(testsupport::isGone(bench.core.reading(2)));
    first.reset();
    Pty second;
    QVERIFY(second.linkAs(bench.dir.path(), 3));

    QTRY_COMPARE_WITH_TIMEOUT(bench.lines[2], (QStringList{unavailable(3), opening(3)}), 5000);
    QVERIFY(testsupport::isOpen(bench.core.reading(2)));
    QVERIFY(!testsupport::isGone(bench.core.reading(2)));
    QVERIFY(bench.dialogs.isEmpty());
    QCOMPARE(bench.selectors[2]->itemIndex(), 3);
    QCOMPARE(bench.redirector.assignments()[2], 3);
    QVERIFY(bench.relay(2, "back"));
    QCOMPARE(second.readAtLeast(5), QByteArray("back\r"));
}

// What is now behind the link will not open: no dialog, no line, no storm
// of attempts; a selection change ends the search.
void TestRedirectorPosix::deviceThatComesBackRefusingIsTriedQuietly()
{
    Bench bench;
    Pty com3;
    QVERIFY(com3.linkAs(bench.dir.path(), 3));
    bench.choose(1, 3);
    bench.clearRecords();
    com3.closeMaster();
    QTRY_COMPARE(bench.lines[1], times(unavailable(3), 1));
    QVERIFY(QFile::remove(bench.dir.filePath(QStringLiteral("COM3"))));
    QVERIFY(testsupport::writeFile(bench.dir.filePath(QStringLiteral("COM3")), "not a device"));

    QTest::qWait(int(2.5 * RelayCore::LookForDevicesMilliseconds));
    QCOMPARE(bench.lines[1], times(unavailable(3), 1));
    QVERIFY(bench.dialogs.isEmpty());
    QVERIFY(testsupport::isGone(bench.core.reading(1)));
    QCOMPARE(testsupport::readFile(bench.dir.filePath(QStringLiteral("COM3"))), QByteArray("not a device"));

    bench.choose(1, 0);
    QTRY_VERIFY(!testsupport::isGone(bench.core.reading(1)));
}

QTEST_MAIN(TestRedirectorPosix)
#include "test_redirector_posix.moc"
