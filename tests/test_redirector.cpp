// Tests of serial redirection: the selectors, the opening and reporting of the
// five ports (with the repeated passes that failed ports cause), the start-up
// guard, hand-edited port numbers, and each channel's serial form, on
// pseudo-terminals linked as COMN in a temporary working directory.
#include "redirect/redirector.h"

#include "platform/messages.h"
#include "platform/radiogroup.h"
#include "platform/serialport.h"
#include "testsupport.h"

#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::RadioGroup;
using platform::SerialPort;
using redirect::Redirector;
using redirect::SerialChannel;
using redirect::SerialForm;
using testsupport::Pty;

Q_DECLARE_METATYPE(SerialForm)

namespace {

QList<SerialChannel> productionChannels()
{
    return {{2400, SerialForm::TextAndCr},
            {9600, SerialForm::TextAndCr},
            {9600, SerialForm::TextAndCr},
            {9600, SerialForm::TextAndCr},
            {9600, SerialForm::BytesOneByOne}};
}

QString opening(int number)
{
    return QStringLiteral("opening COM port %1").arg(number);
}

QString unavailable(qint64 number)
{
    return QStringLiteral("COM port %1 unavailable!").arg(number);
}

QStringList times(const QString &line, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(line);
    return lines;
}

// The five selectors in a window, a working directory, the start-up guard,
// and the Redirector wired to them, with everything it reports recorded.
class Bench
{
public:
    explicit Bench(QList<SerialChannel> channels = productionChannels())
    {
        QStringList entries{QStringLiteral("NONE")};
        for (int k = 1; k <= 10; ++k)
            entries.append(QStringLiteral("C%1").arg(k));
        QList<RadioGroup *> selectorList;
        for (int c = 0; c < 5; ++c) {
            selectors[c] = new RadioGroup(QStringLiteral("Redirect"), &window);
            selectors[c]->setItems(entries);
            selectors[c]->setColumns(6);
            selectorList.append(selectors[c]);
        }
        Redirector::Hooks hooks;
        hooks.addLine = [this](int channel, const QString &line) { lines[channel].append(line); };
        hooks.showUnavailable = [this](const QString &text) {
            dialogs.append(text);
            if (duringDialog)
                duringDialog();
            if (realDialogs)
                platform::showErrorDialog(text);
        };
        hooks.reportError = [this](const QString &message) { reports.append(message); };
        redirector = std::make_unique<Redirector>(channels, selectorList, dir.path(), guard, hooks);
    }

    // A user's click on entry k of channel c's selector.
    void choose(int channel, int entry) { selectors[channel]->button(entry)->click(); }

    // Chooses entries without anything being applied, as before start-up ends.
    void preset(int channel, int entry)
    {
        const bool wasGuarded = guard;
        guard = true;
        choose(channel, entry);
        guard = wasGuarded;
    }

    // COMN names a device that does not exist.
    bool markMissing(int number) const
    {
        return QFile::link(dir.filePath(QStringLiteral("no-such-device")),
                           dir.filePath(QStringLiteral("COM%1").arg(number)));
    }

    void clearRecords()
    {
        for (QStringList &list : lines)
            list.clear();
        dialogs.clear();
        reports.clear();
    }

    QWidget window;
    QTemporaryDir dir;
    bool guard = false;
    bool realDialogs = false;
    std::function<void()> duringDialog;
    std::array<RadioGroup *, 5> selectors{};
    std::array<QStringList, 5> lines;
    QStringList dialogs;
    QStringList reports;
    std::unique_ptr<Redirector> redirector;
};

// Writes to a device that does not read until exactly `queued` bytes wait in
// the port's buffer. Returns everything the port took.
QByteArray fillTo(SerialPort &port, qint64 queued)
{
    QByteArray taken;
    for (int i = 0; i < 100000 && port.bytesQueued() < queued; ++i) {
        const QByteArray part(qMin<qint64>(1000, queued - port.bytesQueued()), static_cast<char>('A' + i % 26));
        if (!port.write(part))
            break;
        taken += part;
    }
    return taken;
}

} // namespace

class TestRedirector : public QObject
{
    Q_OBJECT

private slots:
    void serialWrites_data();
    void serialWrites();
    void choosingAPortReappliesEveryChannel();
    void choosingAMissingPort();
    void choosingADeviceWithoutPermission();
    void severalFailedPortsRepeatThePasses_data();
    void severalFailedPortsRepeatThePasses();
    void startupGuardHoldsSelectionsBack();
    void startupWithHandEditedValue();
    void handEditedValueOpensItsLow16Bits_data();
    void handEditedValueOpensItsLow16Bits();
    void handEditedMultipleOf65536IsUnavailable();
    void twoChannelsOnOnePort_data();
    void twoChannelsOnOnePort();
    void refusedLineSettingsGoToTheErrorReport();
    void forwardWritesEachChannelsForm();
    void forwardStopsAtARefusedByte();
    void vanishedDeviceIsReportedOnceAndRetried();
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

    QCOMPARE(redirect::SerialWrites(form, text), writes);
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
    QCOMPARE(bench.redirector->assignments(), (PortAssignments{5, 3, -1, -1, -1}));
    QVERIFY(bench.dialogs.isEmpty() && bench.reports.isEmpty());
    QCOMPARE(bench.redirector->port(0)->baudRate(), 2400);
    QCOMPARE(bench.redirector->port(1)->baudRate(), 9600);

    QVERIFY(bench.redirector->Forward(1, "LAP 12 01:02"));
    QCOMPARE(com3.readAtLeast(13), QByteArray("LAP 12 01:02\r"));

    // "NONE" closes the channel's port; nothing is sent for it any more.
    bench.choose(1, 0);
    QVERIFY(!bench.redirector->port(1)->isOpen());
    QCOMPARE(bench.lines[1], times(opening(3), 1));
    QVERIFY(bench.redirector->Forward(1, "LAP"));
    QCOMPARE(com3.read(200, 20), QByteArray());

    bench.redirector->CloseAllPorts();
    QVERIFY(!bench.redirector->port(0)->isOpen());
}

// Choosing C7 where COM7 does not exist: the dialog, then the same line in
// the channel's list, the selector back on "NONE", and the other assigned
// channel's opening line twice.
void TestRedirector::choosingAMissingPort()
{
    Bench bench;
    bench.realDialogs = true;
    testsupport::DialogAnswerer answerer;
    Pty com5;
    QVERIFY(com5.linkAs(bench.dir.path(), 5));
    QVERIFY(bench.markMissing(7));
    bench.choose(0, 5);
    bench.clearRecords();

    // While the dialog is up, the channels before the failed one are open and
    // take texts; the list line comes only after the dialog.
    QStringList linesDuringDialog;
    bool forwardedDuringDialog = false;
    bench.duringDialog = [&] {
        linesDuringDialog = bench.lines[2];
        forwardedDuringDialog = bench.redirector->Forward(0, "during");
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
    QCOMPARE(bench.redirector->assignments()[2], 0);
    QCOMPARE(bench.lines[0], times(opening(5), 2));
    QVERIFY(bench.redirector->port(0)->isOpen());
    QVERIFY(bench.reports.isEmpty());
    QVERIFY(com5.readAtLeast(7).startsWith("during\r"));
}

// A device that exists but that this user may not open (the serial adapter
// of a user outside the group dialout) is reported like a missing one.
void TestRedirector::choosingADeviceWithoutPermission()
{
    Bench bench;
    bench.realDialogs = true;
    testsupport::DialogAnswerer answerer;
    Pty com7;
    QVERIFY(com7.linkAs(bench.dir.path(), 7));
    const group *dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !dialout)
        QSKIP("needs root and a group dialout to hand the device to");
    const QByteArray device = QFile::encodeName(com7.slavePath());
    QCOMPARE(::chown(device.constData(), uid_t(-1), dialout->gr_gid), 0);
    QCOMPARE(::chmod(device.constData(), 0060), 0);
    const testsupport::HeldToFilePermissions asAnOrdinaryUser;

    bench.choose(2, 7);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.at(0).text, unavailable(7));
    QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Critical);
    QCOMPARE(bench.lines[2], times(unavailable(7), 1));
    QCOMPARE(bench.selectors[2]->itemIndex(), 0);
    QCOMPARE(bench.redirector->assignments()[2], 0);
    QVERIFY(bench.reports.isEmpty());
}

void TestRedirector::severalFailedPortsRepeatThePasses_data()
{
    QTest::addColumn<QList<int>>("failing");

    QTest::newRow("one failed channel") << QList<int>{2};
    QTest::newRow("channels 1 and 3 failed") << QList<int>{1, 3};
    QTest::newRow("three failed channels") << QList<int>{1, 3, 4};
}

// Each pass moves one more failed selector to "NONE", and the nested pass it
// starts tries the later failed ports again: with k failed channels the j-th
// fails j times and the channel that opens reports it k + 1 times.
void TestRedirector::severalFailedPortsRepeatThePasses()
{
    QFETCH(QList<int>, failing);

    Bench bench;
    Pty com5;
    QVERIFY(com5.linkAs(bench.dir.path(), 5));
    for (int channel : failing) {
        QVERIFY(bench.markMissing(6 + channel));
        bench.preset(channel, 6 + channel);
    }

    bench.choose(0, 5);

    const int k = static_cast<int>(failing.size());
    QStringList expectedDialogs;
    for (int j = 1; j <= k; ++j) {
        const int channel = failing.at(j - 1);
        QCOMPARE(bench.lines[channel], times(unavailable(6 + channel), j));
        QCOMPARE(bench.selectors[channel]->itemIndex(), 0);
        QCOMPARE(bench.redirector->assignments()[channel], 0);
    }
    // In order: pass 1 fails all of them, pass 2 all but the first, ...
    for (int pass = 0; pass < k; ++pass) {
        for (int j = pass; j < k; ++j)
            expectedDialogs.append(unavailable(6 + failing.at(j)));
    }
    QCOMPARE(bench.dialogs, expectedDialogs);
    QCOMPARE(bench.lines[0], times(opening(5), k + 1));
    QVERIFY(bench.redirector->port(0)->isOpen());
    QVERIFY(bench.reports.isEmpty());
}

void TestRedirector::startupGuardHoldsSelectionsBack()
{
    Bench bench;
    Pty com3;
    QVERIFY(com3.linkAs(bench.dir.path(), 3));
    bench.guard = true;
    bench.redirector->assignments() = {0, 4, 0, 0, 0};

    bench.choose(1, 3);
    QCOMPARE(bench.redirector->ApplyRedirects(), QString());
    bench.redirector->ReadSelectors();

    QCOMPARE(bench.redirector->assignments(), (PortAssignments{0, 4, 0, 0, 0}));
    QVERIFY(!bench.redirector->port(1)->isOpen());
    QVERIFY(bench.lines[1].isEmpty());

    // Once start-up is over, the same selection applies.
    bench.guard = false;
    QCOMPARE(bench.redirector->ApplyRedirects(), QString());
    QCOMPARE(bench.redirector->assignments()[1], 3);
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

    bench.guard = true; // the start-up steps as the window runs them
    bench.redirector->assignments() = {12, 0, -5, 0, -1};
    QCOMPARE(bench.redirector->OpenAssignedPorts(), QString());
    bench.redirector->ShowSelectors();
    bench.guard = false;

    QCOMPARE(bench.lines[0], times(opening(12), 1)); // no nested pass under the guard
    QCOMPARE(bench.selectors[0]->itemIndex(), 10);
    QCOMPARE(bench.selectors[2]->itemIndex(), -1);
    QCOMPARE(bench.selectors[4]->itemIndex(), -1);
    QCOMPARE(bench.redirector->assignments(), (PortAssignments{12, 0, -5, 0, -1}));
    QVERIFY(bench.redirector->Forward(0, "start"));
    QCOMPARE(com12.readAtLeast(6), QByteArray("start\r"));

    bench.choose(1, 3);
    QCOMPARE(bench.redirector->assignments(), (PortAssignments{10, 3, -1, 0, -1}));
    QCOMPARE(bench.lines[0], (QStringList{opening(12), opening(10)}));
    QVERIFY(bench.redirector->Forward(0, "later"));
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
    QVERIFY(device.linkAs(bench.dir.path(), comNumber));
    bench.guard = true;
    bench.redirector->assignments() = {0, 0, 0, value, 0};
    QCOMPARE(bench.redirector->OpenAssignedPorts(), QString());
    bench.redirector->ShowSelectors();

    QCOMPARE(bench.lines[3], times(opening(value), 1)); // the value itself, not the port's number
    QCOMPARE(bench.redirector->port(3)->comNumber(), quint16(comNumber));
    QCOMPARE(bench.selectors[3]->itemIndex(), 10);
    QVERIFY(bench.redirector->Forward(3, "x"));
    QCOMPARE(device.readAtLeast(2), QByteArray("x\r"));
}

void TestRedirector::handEditedMultipleOf65536IsUnavailable()
{
    Bench bench;
    bench.guard = true;
    bench.redirector->assignments() = {65536, 0, 0, 0, 0};
    QCOMPARE(bench.redirector->OpenAssignedPorts(), QString());

    QCOMPARE(bench.dialogs, times(unavailable(65536), 1));
    QCOMPARE(bench.lines[0], times(unavailable(65536), 1));
    QCOMPARE(bench.redirector->assignments()[0], 0);
    QVERIFY(!bench.redirector->port(0)->isOpen());
}

void TestRedirector::twoChannelsOnOnePort_data()
{
    QTest::addColumn<int>("chosenFirst");
    QTest::addColumn<int>("chosenSecond");

    QTest::newRow("the later channel chooses a port in use") << 1 << 3;
    QTest::newRow("the earlier channel chooses a port in use") << 3 << 1;
}

// The lower-numbered channel gets the port; the other reports it unavailable
// and falls back to "NONE", whichever chose it first.
void TestRedirector::twoChannelsOnOnePort()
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
    QVERIFY(bench.redirector->port(1)->isOpen());
    QVERIFY(!bench.redirector->port(3)->isOpen());
}

// A device that refuses its line settings is not "unavailable": the error
// goes to the error report, the pass stops at that channel, and the
// selectors are left as they were.
void TestRedirector::refusedLineSettingsGoToTheErrorReport()
{
    QList<SerialChannel> channels = productionChannels();
    channels[1].baudRate = -1; // no device takes this
    Bench bench(channels);
    Pty com3, com4;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com4.linkAs(bench.dir.path(), 4));
    QVERIFY(bench.markMissing(7));
    bench.preset(0, 7);
    bench.preset(2, 4);

    bench.choose(1, 3);

    QCOMPARE(bench.reports.size(), 1);
    QVERIFY(!bench.reports.at(0).isEmpty());
    QCOMPARE(bench.dialogs, times(unavailable(7), 1)); // channel 0 came first
    QCOMPARE(bench.lines[0], times(unavailable(7), 1));
    QVERIFY(bench.lines[1].isEmpty());
    QCOMPARE(bench.redirector->assignments(), (PortAssignments{0, 3, 4, -1, -1}));
    QVERIFY(!bench.redirector->port(1)->isOpen());
    QVERIFY(!bench.redirector->port(2)->isOpen()); // after the failure: not tried
    QVERIFY(bench.lines[2].isEmpty());
    QCOMPARE(bench.selectors[0]->itemIndex(), 7); // no ShowSelectors
}

void TestRedirector::forwardWritesEachChannelsForm()
{
    Bench bench;
    Pty com3, com4;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com4.linkAs(bench.dir.path(), 4));
    bench.choose(0, 3);
    bench.choose(4, 4);

    QVERIFY(bench.redirector->Forward(0, "HELLO"));
    QCOMPARE(com3.readAtLeast(6), QByteArray("HELLO\r"));
    QVERIFY(bench.redirector->Forward(4, "HELLO"));
    QVERIFY(bench.redirector->Forward(4, ""));
    QVERIFY(bench.redirector->Forward(4, "!"));
    QCOMPARE(com4.readAtLeast(6), QByteArray("HELLO!"));

    // A channel without an open port sends nothing and refuses nothing.
    QVERIFY(bench.redirector->Forward(2, "HELLO"));
    QCOMPARE(com3.read(100, 20) + com4.read(100, 20), QByteArray());
}

// On the byte-by-byte channel each byte is tested against the free part of
// the buffer, and the bytes after the first refused one are skipped; the
// block channels send all or nothing.
void TestRedirector::forwardStopsAtARefusedByte()
{
    Bench bench;
    Pty com3, com4;
    QVERIFY(com3.linkAs(bench.dir.path(), 3) && com4.linkAs(bench.dir.path(), 4));
    bench.choose(1, 3);
    bench.choose(4, 4);

    // Neither device reads, so both ports fill up. (The kernel may still take
    // a few more bytes at any moment, so the checks below hold whatever the
    // exact free part is.)
    const QByteArray taken1 = fillTo(*bench.redirector->port(1), 4000);
    const QByteArray taken4 = fillTo(*bench.redirector->port(4), 4000);

    // Byte by byte: the writes stop at the first refused byte, so the device
    // gets a beginning of the text and never a gap.
    QByteArray text(5000, 'a');
    for (int i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    QVERIFY(!bench.redirector->Forward(4, text));
    QCOMPARE(bench.redirector->port(4)->bytesQueued(), SerialPort::TransmitBufferSize);

    // A block: taken whole or not at all.
    QVERIFY(!bench.redirector->Forward(1, QByteArray(SerialPort::TransmitBufferSize, 'b'))); // 4097 with the CR
    QVERIFY(bench.redirector->Forward(1, QByteArray(95, 'c'))); // 96 with the CR

    QByteArray got4 = com4.readAtLeast(taken4.size() + 96, 20000);
    got4 += com4.read(200, 20);
    QVERIFY(got4.startsWith(taken4));
    const QByteArray sent4 = got4.mid(taken4.size());
    QVERIFY(sent4.size() >= 96 && sent4.size() < text.size());
    QCOMPARE(sent4, text.left(sent4.size()));

    const QByteArray expected3 = taken1 + QByteArray(95, 'c') + '\r';
    QCOMPARE(com3.readAtLeast(expected3.size(), 20000), expected3);
    QCOMPARE(com3.read(200, 20), QByteArray());
}

// A device that goes away while open is reported once on its channel; the
// selector keeps its choice, so the next selection change tries it again and
// reports it as any missing port.
void TestRedirector::vanishedDeviceIsReportedOnceAndRetried()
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
    QVERIFY(!bench.redirector->port(1)->isOpen());
    QCOMPARE(bench.selectors[1]->itemIndex(), 3);
    QCOMPARE(bench.redirector->assignments()[1], 3);
    QVERIFY(bench.redirector->Forward(1, "LAP"));

    bench.choose(0, 5);
    QCOMPARE(bench.dialogs, times(unavailable(3), 1));
    QCOMPARE(bench.lines[1], times(unavailable(3), 2));
    QCOMPARE(bench.selectors[1]->itemIndex(), 0);
    QCOMPARE(bench.lines[0], times(opening(5), 2));
}

QTEST_MAIN(TestRedirector)

#include "test_redirector.moc"
