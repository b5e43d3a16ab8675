// Tests of serial redirection: the selectors, the opening and reporting of the
// five ports (with the repeated passes that failed ports cause), the start-up
// guard, hand-edited port numbers, and each channel's serial form on the
// line. Real selectors, the real relay core on loopback UDP, and
// pseudo-terminals linked as COMN in a temporary working directory (on
// Windows, the COM port pairs tools/windows/test.sh sets up). What only Linux
// can stage of a device is in test_redirector_posix.cpp.
#include "redirect/redirector.h"

#include "redirect/serialform.h"
#include "relay/relaycore.h"
#include "readings.h"
#include "test_redirector.h"
#include "testsupport.h"
#include "widgets/messages.h"
#include "widgets/radiogroup.h"

#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(SerialForm)

class TestRedirector : public QObject
{
    Q_OBJECT

private slots:
    void serialWrites_data();
    void serialWrites();
    void choosingAPortReappliesEveryChannel();
    void choosingAMissingPort();
    void startupGuardHoldsSelectionsBack();
    void startupWithHandEditedValue();
    void handEditedValueOpensItsLow16Bits_data();
    void handEditedValueOpensItsLow16Bits();
    void handEditedMultipleOf65536IsUnavailable();
    void forwardWritesEachChannelsForm();
    void forwardStopsAtARefusedByte();
};

void TestRedirector::serialWrites_data()
{
    QTest::addColumn<SerialForm>("form");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("writes");

    const QByteArray highBytes("\x80\xA9\xFF", 3);
    QTest::newRow("text and CR: one block")
        << SerialForm::TextAndCr << QByteArray("LAP 12 01:02") << QList<QByteArray>{"LAP 12 01:02\r"};
    QTest::newRow("text and CR: empty text still sends CR")
        << SerialForm::TextAndCr << QByteArray() << QList<QByteArray>{"\r"};
    QTest::newRow("text and CR: CR, LF and high bytes unchanged")
        << SerialForm::TextAndCr << QByteArray("a\rb\n") + highBytes
        << QList<QByteArray>{QByteArray("a\rb\n") + highBytes + '\r'};
    QTest::newRow("one by one: five bytes, no CR")
        << SerialForm::BytesOneByOne << QByteArray("HELLO") << QList<QByteArray>{"H", "E", "L", "L", "O"};
    QTest::newRow("one by one: empty text writes nothing")
        << SerialForm::BytesOneByOne << QByteArray() << QList<QByteArray>{};
    QTest::newRow("one by one: CR and high bytes are bytes like any")
        << SerialForm::BytesOneByOne << QByteArray("\r") + highBytes
        << QList<QByteArray>{"\r", "\x80", "\xA9", "\xFF"};
}

void TestRedirector::serialWrites()
{
    QFETCH(SerialForm, form);
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, writes);

    QCOMPARE(redirect::serialWrites(form, text), writes);
}

// Choosing C3 on channel 1 while COM3 exists: every assigned port is closed
// and opened again, so channel 0 reports its port a second time.
void TestRedirector::choosingAPortReappliesEveryChannel()
{
    Bench bench;
    Pty com3, com5;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com5.linkAs(bench.dir.path(), 5));

    bench.choose(0, 5);
    QCOMPARE(bench.lines[0], times(opening(5), 1));
    bench.choose(1, 3);

    QCOMPARE(bench.lines[0], times(opening(5), 2));
    QCOMPARE(bench.lines[1], times(opening(3), 1));
    QCOMPARE(bench.redirector.assignments(), (PortAssignments{5, 3, -1, -1, -1}));
    QVERIFY(bench.dialogs.isEmpty() && bench.reports.isEmpty());

    QVERIFY(bench.relay(1, "LAP 12 01:02"));
    QCOMPARE(com3.readAtLeast(13), QByteArray("LAP 12 01:02\r"));

    // "NONE" closes the channel's port; nothing is sent for it any more.
    bench.choose(1, 0);
    QVERIFY(!testsupport::isOpen(bench.core.reading(1)));
    QCOMPARE(bench.lines[1], times(opening(3), 1));
    QVERIFY(bench.relay(1, "LAP"));
    QCOMPARE(com3.read(200, 20), QByteArray());

    bench.redirector.closeAllPorts();
    QTRY_VERIFY(!testsupport::isOpen(bench.core.reading(0)));
}

// Choosing C7 where COM7 does not exist: the dialog, then the same line in
// the channel's list, the selector back on "NONE", and the other assigned
// channel's opening line twice: the real selector going to "NONE" runs the
// nested pass. How passes nest with several failed ports is shown, call by
// call, in test_redirectpasses.
void TestRedirector::choosingAMissingPort()
{
    Bench bench;
    bench.realDialogs = true;
    testsupport::DialogAnswerer answerer;
    Pty com5;
    QVERIFY(com5.linkAs(bench.dir.path(), 5));
    MARK_MISSING(bench, 7);
    bench.choose(0, 5);
    bench.clearRecords();

    // While the dialog is up, the channels before the failed one are open and
    // take texts; the list line comes only after the dialog.
    QStringList linesDuringDialog;
    bool forwardedDuringDialog = false;
    bench.duringDialog = [&] {
        linesDuringDialog = bench.lines[2];
        forwardedDuringDialog = bench.relay(0, "during");
    };
    bench.choose(2, 7);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.at(0).title, QStringLiteral("Error"));
    QCOMPARE(answerer.seen.at(0).text, unavailable(7));
    QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Critical);
    QVERIFY(linesDuringDialog.isEmpty());
    QVERIFY(forwardedDuringDialog);
    QCOMPARE(bench.lines[2], times(unavailable(7), 1));
    QCOMPARE(bench.selectors[2]->itemIndex(), 0);
    QCOMPARE(bench.redirector.assignments()[2], 0);
    QCOMPARE(bench.lines[0], times(opening(5), 2));
    QVERIFY(testsupport::isOpen(bench.core.reading(0)));
    QVERIFY(bench.reports.isEmpty());
    QVERIFY(com5.readAtLeast(7).startsWith("during\r"));
}

void TestRedirector::startupGuardHoldsSelectionsBack()
{
    Bench bench;
    Pty com3;
    QVERIFY(com3.linkAs(bench.dir.path(), 3));
    bench.redirector.setAssignments({0, 4, 0, 0, 0});
    {
        const Redirector::StartupScope starting(bench.redirector);
        bench.choose(1, 3);
        QVERIFY(bench.redirector.applyRedirects().ok());
        bench.redirector.readSelectors();

        QCOMPARE(bench.redirector.assignments(), (PortAssignments{0, 4, 0, 0, 0}));
        QVERIFY(!testsupport::isOpen(bench.core.reading(1)));
        QVERIFY(bench.lines[1].isEmpty());
    }
    // Once start-up is over, the same selection applies.
    QVERIFY(bench.redirector.applyRedirects().ok());
    QCOMPARE(bench.redirector.assignments()[1], 3);
    QCOMPARE(bench.lines[1], times(opening(3), 1));
}

// A settings file holding 12 for channel 0: start-up opens COM12 while the
// selector shows C10, and the next selection change makes it 10.
void TestRedirector::startupWithHandEditedValue()
{
    Bench bench;
    Pty com12, com10, com3;
    QVERIFY(com12.linkAs(bench.dir.path(), 12) && com10.linkAs(bench.dir.path(), 10)
            && com3.linkAs(bench.dir.path(), 3));

    {
        // The start-up steps as the window runs them.
        const Redirector::StartupScope starting(bench.redirector);
        bench.redirector.setAssignments({12, 0, -5, 0, -1});
        QVERIFY(bench.redirector.openAssignedPorts().ok());
        QVERIFY(bench.redirector.showSelectors().ok());
    }

    QCOMPARE(bench.lines[0], times(opening(12), 1)); // no nested pass while starting
    QCOMPARE(bench.selectors[0]->itemIndex(), 10);
    QCOMPARE(bench.selectors[2]->itemIndex(), -1);
    QCOMPARE(bench.selectors[4]->itemIndex(), -1);
    QCOMPARE(bench.redirector.assignments(), (PortAssignments{12, 0, -5, 0, -1}));
    QVERIFY(bench.relay(0, "start"));
    QCOMPARE(com12.readAtLeast(6), QByteArray("start\r"));

    bench.choose(1, 3);
    QCOMPARE(bench.redirector.assignments(), (PortAssignments{10, 3, -1, 0, -1}));
    QCOMPARE(bench.lines[0], (QStringList{opening(12), opening(10)}));
    QVERIFY(bench.relay(0, "later"));
    QCOMPARE(com10.readAtLeast(6), QByteArray("later\r"));
    QCOMPARE(com12.read(200, 20), QByteArray());
}

void TestRedirector::handEditedValueOpensItsLow16Bits_data()
{
    QTest::addColumn<qint32>("value");

    QTest::newRow("12") << 12;
    QTest::newRow("65535, the highest COM number") << 65535;
    QTest::newRow("65548 is COM12") << 65548;
    QTest::newRow("131084 is COM12") << 131084;
}

void TestRedirector::handEditedValueOpensItsLow16Bits()
{
    QFETCH(qint32, value);

    Bench bench;
    Pty device;
    const int comNumber = value % 65536;
    // On Windows only the ports tools/windows/test.sh sets up (COM1 to COM16)
    // can stand in for a device.
    if (comNumber > 16)
        SKIP_UNLESS(AnyComNumber);
    QVERIFY(device.linkAs(bench.dir.path(), comNumber));
    {
        const Redirector::StartupScope starting(bench.redirector);
        bench.redirector.setAssignments({0, 0, 0, value, 0});
        QVERIFY(bench.redirector.openAssignedPorts().ok());
        QVERIFY(bench.redirector.showSelectors().ok());
    }

    QCOMPARE(bench.lines[3], times(opening(value), 1)); // the value itself, not the port's number
    QCOMPARE(bench.selectors[3]->itemIndex(), 10);
    QVERIFY(bench.relay(3, "x"));
    QCOMPARE(device.readAtLeast(2), QByteArray("x\r"));
}

void TestRedirector::handEditedMultipleOf65536IsUnavailable()
{
    Bench bench;
    const Redirector::StartupScope starting(bench.redirector);
    bench.redirector.setAssignments({65536, 0, 0, 0, 0});
    QVERIFY(bench.redirector.openAssignedPorts().ok());

    QCOMPARE(bench.dialogs, times(unavailable(65536), 1));
    QCOMPARE(bench.lines[0], times(unavailable(65536), 1));
    QCOMPARE(bench.redirector.assignments()[0], 0);
    QVERIFY(!testsupport::isOpen(bench.core.reading(0)));
}

void TestRedirector::forwardWritesEachChannelsForm()
{
    Bench bench;
    Pty com3, com4;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com4.linkAs(bench.dir.path(), 4));
    bench.choose(0, 3);
    bench.choose(4, 4);

    QVERIFY(bench.relay(0, "HELLO"));
    QCOMPARE(com3.readAtLeast(6), QByteArray("HELLO\r"));
    QVERIFY(bench.relay(4, "HELLO"));
    QVERIFY(bench.relay(4, ""));
    QVERIFY(bench.relay(4, "!"));
    QCOMPARE(com4.readAtLeast(6), QByteArray("HELLO!"));
    QCOMPARE(bench.core.reading(4).relayed, 3u);

    // A channel without an open port sends nothing and refuses nothing.
    QVERIFY(bench.relay(2, "HELLO"));
    QCOMPARE(com3.read(100, 20) + com4.read(100, 20), QByteArray());
    QCOMPARE(bench.core.reading(2).relayed + bench.core.reading(2).refused, 0u);
}

// Neither device reads, so both ports fill up. On the byte-by-byte channel
// each byte is tested against the free part of the 4096-byte buffer and the
// bytes after the first refused one are skipped, so the device gets whole
// texts and then the beginning of one, never a gap; a block channel takes a
// text whole or not at all.
void TestRedirector::forwardStopsAtARefusedByte()
{
    Bench bench;
    Pty com3, com4;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com4.linkAs(bench.dir.path(), 4));
    bench.choose(1, 3);
    bench.choose(4, 4);

    QByteArray refused4;
    const QList<QByteArray> taken4 = relayUntilRefused(bench, 4, 1000, &refused4);
    QVERIFY(!refused4.isEmpty());
    QCOMPARE(bench.core.reading(4).backlogBytes, TransmitBufferSize);
    QByteArray refused1;
    const QList<QByteArray> taken1 = relayUntilRefused(bench, 1, 1000, &refused1);
    QVERIFY(!refused1.isEmpty());
    QCOMPARE(bench.core.reading(1).refused, 1u);

    const QByteArray whole4 = taken4.join();
    QByteArray got4 = com4.readAtLeast(whole4.size(), 20000);
    got4 += com4.read(200, 50);
    QVERIFY(got4.startsWith(whole4));
    const QByteArray part = got4.mid(whole4.size());
    QVERIFY(part.size() < refused4.size());
    QCOMPARE(part, refused4.left(part.size()));
    // A text of which the first bytes went out counts as cut, not refused.
    const relay::ChannelReading four = bench.core.reading(4);
    QCOMPARE(four.cut, part.isEmpty() ? 0u : 1u);
    QCOMPARE(four.refused + four.cut, 1u);

    QByteArray expected1;
    for (const QByteArray &text : taken1)
        expected1 += text + '\r';
    QCOMPARE(com3.readAtLeast(expected1.size(), 20000), expected1);
    QCOMPARE(com3.read(200, 50), QByteArray());
}

QTEST_MAIN(TestRedirector)

#include "test_redirector.moc"
