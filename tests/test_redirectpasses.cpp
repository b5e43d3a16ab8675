// The redirect passes on their own, through a host that only records: which
// ports were opened and closed, which dialogs and lines came, which selectors
// were set, and in what order. It shows directly what the real selectors and
// ports show only in their effects: how many passes nest inside a user's
// click when ports fail, the order of the start-up's opens and dialogs, a
// port missing at start staying on "NONE" in the window, an awaited port's
// choice coming back without a pass where nobody is there to pick it, and a
// reload that touches only the channels whose choice changed.
#include "redirect/redirector.h"

#include <QSet>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

using redirect::Redirector;
using MissingPorts = redirect::Redirector::MissingPorts;
using velbrin::PortAssignments;
using velbrin::PortOpened;
using Opening = velbrin::Result<velbrin::PortOpened>;

Q_DECLARE_METATYPE(PortAssignments)
Q_DECLARE_METATYPE(MissingPorts)

namespace {

QString unavailable(int number)
{
    return QStringLiteral("COM port %1 unavailable!").arg(number);
}

QString opening(int number)
{
    return QStringLiteral("opening COM port %1").arg(number);
}

// Selectors are numbers, devices are COM numbers that exist, and every call
// is written down as one short entry of `events`. A pass shows as the
// "close all" it starts with.
class FakeHost final : public redirect::RedirectHost, public redirect::Presenter
{
public:
    explicit FakeHost(MissingPorts missingPorts = MissingPorts::FallBack) : redirector(*this, *this, missingPorts)
    {
        selectors.fill(-1);
    }

    int selectorIndex(int channel) const override { return selectors.at(channel); }
    void setSelectorIndex(int channel, int index) override
    {
        events << QStringLiteral("select %1 %2").arg(channel).arg(index);
        const int before = std::exchange(selectors.at(channel), index);
        // A change reaches the redirector as a click does; -1 and the
        // index already shown do not.
        if (index != before && index != -1)
            selectionChanged();
    }
    Opening openPort(int channel, quint16 comNumber) override
    {
        Opening opening = open(channel, comNumber);
        const char *outcome = velbrin::portUnavailable(opening) ? "unavailable" : "failed";
        if (opening.ok())
            outcome = opening.value() == PortOpened::Opened ? "opened" : "already open";
        events << QStringLiteral("open %1 COM%2 %3").arg(channel).arg(comNumber).arg(QLatin1String(outcome));
        return opening;
    }
    void closeAllPorts() override
    {
        events << QStringLiteral("close all");
        closedInPass << depth;
        openOn.fill(0);
        lookingFor.fill(0);
    }
    void closePort(int channel) override
    {
        events << QStringLiteral("close %1").arg(channel);
        openOn.at(channel) = 0;
        lookingFor.at(channel) = 0;
    }
    void lookForPort(int channel, quint16 comNumber) override
    {
        events << QStringLiteral("look %1 COM%2").arg(channel).arg(comNumber);
        lookingFor.at(channel) = comNumber;
    }
    void showUnavailable(int channel, const QString &text) override
    {
        events << QStringLiteral("dialog %1 %2").arg(channel).arg(text);
        openWhenDialogsCame << openOn;
        if (duringDialog)
            duringDialog(channel);
    }
    void addReportLine(int channel, const QString &line) override
    {
        events << QStringLiteral("line %1 %2").arg(channel).arg(line);
    }
    void reportError(const QString &message) override { events << QStringLiteral("error ") + message; }

    // A user's click on entry `index` of the channel's selector.
    void click(int channel, int index)
    {
        if (std::exchange(selectors.at(channel), index) != index)
            selectionChanged();
    }
    // The device of a port being looked for comes, and the port opens on it,
    // as the relay does once a second.
    bool deviceComes(int channel)
    {
        const int number = lookingFor.at(channel);
        if (number == 0 || !velbrin::portOpenedNow(open(channel, quint16(number))))
            return false;
        lookingFor.at(channel) = 0;
        redirector.onPortReopened(channel);
        return true;
    }
    // The start-up's steps for these choices, as the session runs them.
    velbrin::Result<> startUp(const PortAssignments &assignments)
    {
        const Redirector::StartupScope starting(redirector);
        redirector.setAssignments(assignments);
        if (velbrin::Result<> opened = redirector.openAssignedPorts(); !opened.ok())
            return opened;
        return redirector.showSelectors();
    }
    qsizetype count(const QString &event) const { return events.count(event); }
    qsizetype countStarting(const QString &prefix) const
    {
        qsizetype n = 0;
        for (const QString &event : events)
            n += event.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QSet<int> devices; // COM numbers with a device behind them
    QSet<int> refusingLineSettings; // COM numbers whose open fails outright
    std::array<int, velbrin::ChannelCount> selectors{};
    std::array<int, velbrin::ChannelCount> openOn{}; // the COM number each port is open on
    std::array<int, velbrin::ChannelCount> lookingFor{};
    QList<std::array<int, velbrin::ChannelCount>> openWhenDialogsCame;
    std::function<void(int channel)> duringDialog;
    QStringList events;
    // Selection changes being handled, one inside the other; and at each
    // close (the start of a pass), how many.
    int depth = 0;
    QList<int> closedInPass;
    Redirector redirector;

private:
    Opening open(int channel, quint16 comNumber)
    {
        if (openOn.at(channel) != 0)
            return Opening::success(PortOpened::AlreadyOpen);
        if (refusingLineSettings.contains(comNumber))
            return Opening::failure(QStringLiteral("refused its line settings"));
        if (!devices.contains(comNumber))
            return Opening::failure(velbrin::ErrorKind::NotFound, QStringLiteral("missing"));
        if (std::find(openOn.begin(), openOn.end(), comNumber) != openOn.end())
            return Opening::failure(velbrin::ErrorKind::InUse, QStringLiteral("in use on another channel"));
        openOn.at(channel) = comNumber;
        return Opening::success(PortOpened::Opened);
    }
    void selectionChanged()
    {
        ++depth;
        redirector.onSelectionChanged();
        --depth;
    }
};

} // namespace

class TestRedirectPasses : public QObject
{
    Q_OBJECT

private slots:
    void oneFailedPortNestsOnePass();
    void failedPortsRepeatOpensAndDialogs_data();
    void failedPortsRepeatOpensAndDialogs();
    void startUpOpensEveryPortBeforeItsDialogs_data();
    void startUpOpensEveryPortBeforeItsDialogs();
    void startUpAtAPortThatFailsOutright_data();
    void startUpAtAPortThatFailsOutright();
    void portMissingAtStartStaysOnNone();
    void awaitedPortComesBackWithoutAPass();
    void portThatComesDuringTheStartUpDialogsIsReportedAfterThem();
    void userChoiceOnAnAwaitedChannelEndsTheWait();
    void reloadTouchesOnlyChangedChannels_data();
    void reloadTouchesOnlyChangedChannels();
};

// A click on channel 0 while channel 2 names a missing port: the pass fails
// channel 2, whose selector going to "NONE" runs a second pass inside the
// first, before the later selectors are set. The whole sequence, call by call.
void TestRedirectPasses::oneFailedPortNestsOnePass()
{
    FakeHost host;
    host.devices = {5};
    host.selectors[2] = 8;

    host.click(0, 5);

    const QStringList expected{
        QStringLiteral("close all"),
        QStringLiteral("open 0 COM5 opened"),
        QStringLiteral("line 0 ") + opening(5),
        QStringLiteral("open 2 COM8 unavailable"),
        QStringLiteral("dialog 2 ") + unavailable(8),
        QStringLiteral("line 2 ") + unavailable(8),
        QStringLiteral("select 0 5"),
        QStringLiteral("select 1 -1"),
        QStringLiteral("select 2 0"),
        // the pass inside, run by that change
        QStringLiteral("close all"),
        QStringLiteral("open 0 COM5 opened"),
        QStringLiteral("line 0 ") + opening(5),
        QStringLiteral("select 0 5"),
        QStringLiteral("select 1 -1"),
        QStringLiteral("select 2 0"),
        QStringLiteral("select 3 -1"),
        QStringLiteral("select 4 -1"),
        // back in the first pass
        QStringLiteral("select 3 -1"),
        QStringLiteral("select 4 -1"),
    };
    QCOMPARE(host.events, expected);
    QCOMPARE(host.closedInPass, (QList<int>{1, 2}));
    QCOMPARE(host.redirector.assignments(), (PortAssignments{5, -1, 0, -1, -1}));
    QCOMPARE(host.redirector.choices(), host.redirector.assignments()); // a user's pass awaits nothing
}

void TestRedirectPasses::failedPortsRepeatOpensAndDialogs_data()
{
    QTest::addColumn<QList<int>>("failing");

    QTest::newRow("one failed channel") << QList<int>{2};
    QTest::newRow("channels 1 and 3 failed") << QList<int>{1, 3};
    QTest::newRow("three failed channels") << QList<int>{1, 3, 4};
    QTest::newRow("all four others failed") << QList<int>{1, 2, 3, 4};
}

// With k failed channels a click runs k + 1 passes, each inside the one
// before: every pass closes all ports and opens channel 0's again, and the
// j-th failed channel is tried, and its dialog shown, j times. (The program's
// one proof of the rule; test_redirector shows the real selectors start the
// nested pass.)
void TestRedirectPasses::failedPortsRepeatOpensAndDialogs()
{
    QFETCH(QList<int>, failing);

    FakeHost host;
    host.devices = {5};
    for (const int channel : failing)
        host.selectors[channel] = 5 + channel; // C6 to C9: missing

    host.click(0, 5);

    const int k = int(failing.size());
    QList<int> nesting; // each pass inside the one before
    for (int pass = 1; pass <= k + 1; ++pass)
        nesting << pass;
    QCOMPARE(host.closedInPass, nesting);
    QCOMPARE(host.count(QStringLiteral("open 0 COM5 opened")), k + 1);
    QCOMPARE(host.count(QStringLiteral("line 0 ") + opening(5)), k + 1);
    QStringList dialogs;
    for (int pass = 0; pass < k; ++pass) {
        for (int j = pass; j < k; ++j)
            dialogs << QStringLiteral("dialog %1 ").arg(failing[j]) + unavailable(5 + failing[j]);
    }
    QStringList seenDialogs;
    for (const QString &event : host.events) {
        if (event.startsWith(QStringLiteral("dialog ")))
            seenDialogs << event;
    }
    QCOMPARE(seenDialogs, dialogs);
    for (int j = 1; j <= k; ++j) {
        const int channel = failing[j - 1];
        QCOMPARE(host.count(QStringLiteral("open %1 COM%2 unavailable").arg(channel).arg(5 + channel)), j);
        QCOMPARE(host.count(QStringLiteral("line %1 ").arg(channel) + unavailable(5 + channel)), j);
        QCOMPARE(host.selectors[channel], 0);
        QCOMPARE(host.redirector.assignments()[channel], 0);
    }
    QCOMPARE(host.countStarting(QStringLiteral("look ")), 0);
    QCOMPARE(host.countStarting(QStringLiteral("error ")), 0);
    QCOMPARE(host.openOn[0], 5);
}

void TestRedirectPasses::startUpOpensEveryPortBeforeItsDialogs_data()
{
    QTest::addColumn<MissingPorts>("missingPorts");

    QTest::newRow("window: back to NONE") << MissingPorts::FallBack;
    QTest::newRow("headless: awaited") << MissingPorts::Await;
}

// At start-up every port that opens is opened first; then come the dialogs
// and lines of the others, in channel order. In the window their channels
// stay on "NONE" and their choices are gone; without one each is looked for
// and its choice kept. Setting the selectors runs no pass.
void TestRedirectPasses::startUpOpensEveryPortBeforeItsDialogs()
{
    QFETCH(MissingPorts, missingPorts);
    const bool await = missingPorts == MissingPorts::Await;
    FakeHost host(missingPorts);
    host.devices = {3, 4};

    QVERIFY(host.startUp({7, 3, 9, 4, 0}).ok());

    QStringList expected{
        QStringLiteral("open 0 COM7 unavailable"), QStringLiteral("open 1 COM3 opened"),
        QStringLiteral("line 1 ") + opening(3),    QStringLiteral("open 2 COM9 unavailable"),
        QStringLiteral("open 3 COM4 opened"),      QStringLiteral("line 3 ") + opening(4),
    };
    if (await)
        expected << QStringLiteral("look 0 COM7") << QStringLiteral("look 2 COM9");
    expected += QStringList{
        QStringLiteral("dialog 0 ") + unavailable(7),
        QStringLiteral("line 0 ") + unavailable(7),
        QStringLiteral("dialog 2 ") + unavailable(9),
        QStringLiteral("line 2 ") + unavailable(9),
        QStringLiteral("select 0 0"),
        QStringLiteral("select 1 3"),
        QStringLiteral("select 2 0"),
        QStringLiteral("select 3 4"),
        QStringLiteral("select 4 0"),
    };
    QCOMPARE(host.events, expected);
    // Both dialogs came with channels 1 and 3 open.
    QCOMPARE(host.openWhenDialogsCame.size(), 2);
    for (const auto &open : host.openWhenDialogsCame)
        QCOMPARE(open, (std::array<int, velbrin::ChannelCount>{0, 3, 0, 4, 0}));
    QCOMPARE(host.redirector.assignments(), (PortAssignments{0, 3, 0, 4, 0}));
    QCOMPARE(host.redirector.choices(), await ? (PortAssignments{7, 3, 9, 4, 0}) : (PortAssignments{0, 3, 0, 4, 0}));
    QCOMPARE(host.redirector.awaited(0), await ? 7 : 0);
    QCOMPARE(host.redirector.awaited(2), await ? 9 : 0);
    QCOMPARE(host.redirector.unavailableAtStart(0), await ? 0 : 7);
    QCOMPARE(host.redirector.unavailableAtStart(2), await ? 0 : 9);
    QCOMPARE(host.lookingFor, (std::array<int, velbrin::ChannelCount>{await ? 7 : 0, 0, await ? 9 : 0, 0, 0}));
}

// A device that fails outright ends the opening there in the window, as in
// any pass; the dialog of an earlier channel still comes, and the error goes
// back. Without a window the later channels are opened all the same, and the
// port that failed is looked for as a missing one is.
void TestRedirectPasses::startUpAtAPortThatFailsOutright_data()
{
    QTest::addColumn<MissingPorts>("missingPorts");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<PortAssignments>("choices");

    QTest::newRow("window: stops there") << MissingPorts::FallBack
                                         << QStringList{
                                                QStringLiteral("open 0 COM7 unavailable"),
                                                QStringLiteral("open 2 COM3 failed"),
                                                QStringLiteral("dialog 0 ") + unavailable(7),
                                                QStringLiteral("line 0 ") + unavailable(7),
                                            }
                                         << PortAssignments{0, 0, 3, 4, 0};
    QTest::newRow("without a window: goes on, and awaits it")
        << MissingPorts::Await
        << QStringList{
               QStringLiteral("open 0 COM7 unavailable"),
               QStringLiteral("open 2 COM3 failed"),
               QStringLiteral("open 3 COM4 opened"),
               QStringLiteral("line 3 ") + opening(4),
               QStringLiteral("look 0 COM7"),
               QStringLiteral("look 2 COM3"),
               QStringLiteral("dialog 0 ") + unavailable(7),
               QStringLiteral("line 0 ") + unavailable(7),
               QStringLiteral("dialog 2 ") + unavailable(3),
               QStringLiteral("line 2 ") + unavailable(3),
           }
        << PortAssignments{7, 0, 3, 4, 0};
}

void TestRedirectPasses::startUpAtAPortThatFailsOutright()
{
    QFETCH(MissingPorts, missingPorts);
    QFETCH(QStringList, expected);
    QFETCH(PortAssignments, choices);
    FakeHost host(missingPorts);
    host.devices = {3, 4};
    host.refusingLineSettings = {3};

    const velbrin::Result<> started = host.startUp({7, 0, 3, 4, 0});

    QVERIFY(!started.ok());
    QCOMPARE(started.message(), QStringLiteral("refused its line settings"));
    QCOMPARE(host.events, expected);
    QCOMPARE(host.redirector.choices(), choices);
}

// In the window, a port missing at start is not opened again unless the
// operator picks it: its device coming changes nothing, a pass for another
// channel does not try it, and the channel says what to do until the
// operator picks a port for it.
void TestRedirectPasses::portMissingAtStartStaysOnNone()
{
    FakeHost host(MissingPorts::FallBack);
    host.devices = {3, 5};
    QVERIFY(host.startUp({7, 3, 0, 0, 0}).ok());
    QCOMPARE(host.selectors[0], 0);
    QCOMPARE(host.redirector.unavailableAtStart(0), 7);
    host.devices << 7;
    QVERIFY(!host.deviceComes(0)); // nobody looks for it
    host.events.clear();

    host.click(2, 5);
    QCOMPARE(host.countStarting(QStringLiteral("open 0")), 0);
    QCOMPARE(host.countStarting(QStringLiteral("dialog")), 0);
    QCOMPARE(host.openOn, (std::array<int, velbrin::ChannelCount>{0, 3, 5, 0, 0}));
    QCOMPARE(host.redirector.choices(), (PortAssignments{0, 3, 5, 0, 0}));
    QCOMPARE(host.redirector.unavailableAtStart(0), 7);

    host.events.clear();
    host.click(0, 7);
    QCOMPARE(host.count(QStringLiteral("open 0 COM7 opened")), 1);
    QCOMPARE(host.count(QStringLiteral("line 0 ") + opening(7)), 1);
    QCOMPARE(host.redirector.choices(), (PortAssignments{7, 3, 5, 0, 0}));
    QCOMPARE(host.redirector.unavailableAtStart(0), 0);
}

// The awaited device comes: its channel's list says so and its selector
// shows the choice again, with no pass (nothing closed or opened). A later
// click re-applies the ports as usual, with the choice in them, and goes on
// looking for the port still awaited.
void TestRedirectPasses::awaitedPortComesBackWithoutAPass()
{
    FakeHost host(MissingPorts::Await);
    host.devices = {3, 4};
    QVERIFY(host.startUp({7, 3, 9, 4, 0}).ok());
    host.events.clear();

    host.devices << 9;
    QVERIFY(host.deviceComes(2));

    QCOMPARE(host.events, (QStringList{QStringLiteral("line 2 ") + opening(9), QStringLiteral("select 2 9")}));
    QCOMPARE(host.redirector.assignments(), (PortAssignments{0, 3, 9, 4, 0}));
    QCOMPARE(host.redirector.choices(), (PortAssignments{7, 3, 9, 4, 0}));
    QCOMPARE(host.redirector.awaited(2), 0);

    host.events.clear();
    host.click(4, 4); // taken by channel 3: fails, and nests one pass
    QCOMPARE(host.count(QStringLiteral("close all")), 2);
    QCOMPARE(host.count(QStringLiteral("open 2 COM9 opened")), 2);
    QCOMPARE(host.count(QStringLiteral("dialog 4 ") + unavailable(4)), 1);
    QCOMPARE(host.countStarting(QStringLiteral("dialog 0")), 0); // the awaited port brings no dialog
    QCOMPARE(host.count(QStringLiteral("look 0 COM7")), 2); // again after each pass's close
    QCOMPARE(host.lookingFor[0], 7);
    QCOMPARE(host.redirector.choices(), (PortAssignments{7, 3, 9, 4, 0}));

    host.devices << 7;
    QVERIFY(host.deviceComes(0));
    QCOMPARE(host.redirector.assignments(), (PortAssignments{7, 3, 9, 4, 0}));
    QCOMPARE(host.selectors, (std::array<int, velbrin::ChannelCount>{7, 3, 9, 4, 0}));
}

// While the start-up's dialogs are up the event loop runs, and an awaited
// port may open then: its lines come after its own dialog and line.
void TestRedirectPasses::portThatComesDuringTheStartUpDialogsIsReportedAfterThem()
{
    FakeHost host(MissingPorts::Await);
    host.devices = {3};
    host.duringDialog = [&host](int channel) {
        if (channel == 0) {
            host.devices << 9;
            QVERIFY(host.deviceComes(2));
        }
    };

    QVERIFY(host.startUp({7, 3, 9, 0, 0}).ok());

    const QStringList expected{
        QStringLiteral("open 0 COM7 unavailable"),
        QStringLiteral("open 1 COM3 opened"),
        QStringLiteral("line 1 ") + opening(3),
        QStringLiteral("open 2 COM9 unavailable"),
        QStringLiteral("look 0 COM7"),
        QStringLiteral("look 2 COM9"),
        QStringLiteral("dialog 0 ") + unavailable(7),
        QStringLiteral("line 0 ") + unavailable(7),
        QStringLiteral("dialog 2 ") + unavailable(9),
        QStringLiteral("line 2 ") + unavailable(9),
        QStringLiteral("line 2 ") + opening(9),
        QStringLiteral("select 2 9"),
        QStringLiteral("select 0 0"),
        QStringLiteral("select 1 3"),
        QStringLiteral("select 2 9"),
        QStringLiteral("select 3 0"),
        QStringLiteral("select 4 0"),
    };
    QCOMPARE(host.events, expected);
    QCOMPARE(host.redirector.choices(), (PortAssignments{7, 3, 9, 0, 0}));
}

// The user moves an awaited channel's selector: that choice counts from
// then on, and the old port is no longer looked for.
void TestRedirectPasses::userChoiceOnAnAwaitedChannelEndsTheWait()
{
    FakeHost host(MissingPorts::Await);
    host.devices = {5};
    QVERIFY(host.startUp({7, 0, 0, 0, 0}).ok());
    QCOMPARE(host.redirector.choices(), (PortAssignments{7, 0, 0, 0, 0}));
    host.events.clear();

    host.click(0, 5);

    QCOMPARE(host.events.first(), QStringLiteral("close all"));
    QCOMPARE(host.count(QStringLiteral("open 0 COM5 opened")), 1);
    QCOMPARE(host.countStarting(QStringLiteral("look ")), 0);
    QCOMPARE(host.redirector.awaited(0), 0);
    QCOMPARE(host.redirector.choices(), (PortAssignments{5, 0, 0, 0, 0}));
    QVERIFY(!host.deviceComes(0));
}

void TestRedirectPasses::reloadTouchesOnlyChangedChannels_data()
{
    QTest::addColumn<MissingPorts>("missingPorts");
    QTest::addColumn<PortAssignments>("before");
    QTest::addColumn<PortAssignments>("after");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<PortAssignments>("choices");
    QTest::addColumn<PortAssignments>("lookingFor");

    const auto line = [](int channel, const QString &text) { return QStringLiteral("line %1 ").arg(channel) + text; };
    // COM3, COM4 and COM5 have devices; COM7 and COM9 do not.
    QTest::newRow("unchanged: nothing closed or opened")
        << MissingPorts::Await << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{3, 4, 0, 0, 0} << QStringList{}
        << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{};
    QTest::newRow("unchanged awaited port: still awaited, no second report")
        << MissingPorts::Await << PortAssignments{7, 4, 0, 0, 0} << PortAssignments{7, 4, 0, 0, 0}
        << QStringList{QStringLiteral("look 0 COM7")} << PortAssignments{7, 4, 0, 0, 0}
        << PortAssignments{7, 0, 0, 0, 0};
    QTest::newRow("one channel moves, the other stays open")
        << MissingPorts::Await << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{5, 4, 0, 0, 0}
        << QStringList{QStringLiteral("close 0"), QStringLiteral("open 0 COM5 opened"), line(0, opening(5))}
        << PortAssignments{5, 4, 0, 0, 0} << PortAssignments{};
    QTest::newRow("two channels swap ports")
        << MissingPorts::Await << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{4, 3, 0, 0, 0}
        << QStringList{QStringLiteral("close 0"),
                       QStringLiteral("close 1"),
                       QStringLiteral("open 0 COM4 opened"),
                       line(0, opening(4)),
                       QStringLiteral("open 1 COM3 opened"),
                       line(1, opening(3))}
        << PortAssignments{4, 3, 0, 0, 0} << PortAssignments{};
    QTest::newRow("a channel to NONE") << MissingPorts::Await << PortAssignments{3, 4, 0, 0, 0}
                                       << PortAssignments{3, 0, 0, 0, 0} << QStringList{QStringLiteral("close 1")}
                                       << PortAssignments{3, 0, 0, 0, 0} << PortAssignments{};
    QTest::newRow("the same port by another number")
        << MissingPorts::Await << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{3, 65540, 0, 0, 0}
        << QStringList{QStringLiteral("close 1"), QStringLiteral("open 1 COM4 opened"), line(1, opening(65540))}
        << PortAssignments{3, 65540, 0, 0, 0} << PortAssignments{};
    QTest::newRow("a new missing port is reported and awaited")
        << MissingPorts::Await << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{3, 9, 0, 0, 0}
        << QStringList{QStringLiteral("close 1"), QStringLiteral("open 1 COM9 unavailable"),
                       QStringLiteral("look 1 COM9"), QStringLiteral("dialog 1 ") + unavailable(9),
                       line(1, unavailable(9))}
        << PortAssignments{3, 9, 0, 0, 0} << PortAssignments{0, 9, 0, 0, 0};
    QTest::newRow("an awaited port given up for one that is there")
        << MissingPorts::Await << PortAssignments{7, 4, 0, 0, 0} << PortAssignments{5, 4, 0, 0, 0}
        << QStringList{QStringLiteral("close 0"), QStringLiteral("open 0 COM5 opened"), line(0, opening(5))}
        << PortAssignments{5, 4, 0, 0, 0} << PortAssignments{};
    QTest::newRow("window: a new missing port falls back to NONE")
        << MissingPorts::FallBack << PortAssignments{3, 4, 0, 0, 0} << PortAssignments{3, 9, 0, 0, 0}
        << QStringList{QStringLiteral("close 1"), QStringLiteral("open 1 COM9 unavailable"),
                       QStringLiteral("dialog 1 ") + unavailable(9), line(1, unavailable(9))}
        << PortAssignments{3, 0, 0, 0, 0} << PortAssignments{};
}

// The settings file read again: only the channels whose choice changed are
// closed and opened, the others are not touched at all (so nothing they are
// sent meanwhile goes astray); the changed ones are opened and reported as
// at start-up.
void TestRedirectPasses::reloadTouchesOnlyChangedChannels()
{
    QFETCH(MissingPorts, missingPorts);
    QFETCH(PortAssignments, before);
    QFETCH(PortAssignments, after);
    QFETCH(QStringList, expected);
    QFETCH(PortAssignments, choices);
    QFETCH(PortAssignments, lookingFor);

    FakeHost host(missingPorts);
    host.devices = {3, 4, 5};
    QVERIFY(host.startUp(before).ok());
    host.events.clear();

    {
        const Redirector::StartupScope starting(host.redirector);
        QVERIFY(host.redirector.applyNewChoices(after).ok());
    }

    QCOMPARE(host.events, expected);
    QCOMPARE(host.redirector.choices(), choices);
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        const bool open = choices[c] > 0 && lookingFor[c] == 0;
        QCOMPARE(host.openOn[c], open ? int(quint16(choices[c])) : 0);
        QCOMPARE(host.lookingFor[c], lookingFor[c]);
    }
}

QTEST_GUILESS_MAIN(TestRedirectPasses)
#include "test_redirectpasses.moc"
