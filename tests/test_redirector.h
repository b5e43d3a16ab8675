// What the redirector's tests share: the Bench (five real selectors, the
// relay core on free ports, the Redirector between them, all it reports
// recorded), a port made missing, and the lines it reports.
#pragma once

#include "redirect/redirector.h"
#include "redirect/serialform.h"
#include "relay/relaycore.h"
#include "readings.h"
#include "testsupport.h"
#include "widgets/messages.h"
#include "widgets/radiogroup.h"

#include <QFile>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <array>
#include <functional>

using redirect::Redirector;
using relay::RelayCore;
using testsupport::Pty;
using velbrin::PortAssignments;
using velbrin::SerialForm;
using widgets::RadioGroup;

constexpr qint64 TransmitBufferSize = 4096;

inline QString opening(int number)
{
    return QStringLiteral("opening COM port %1").arg(number);
}

inline QString unavailable(qint64 number)
{
    return QStringLiteral("COM port %1 unavailable!").arg(number);
}

inline QStringList times(const QString &line, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(line);
    return lines;
}

// Five selectors in a window, a working directory, the relay core listening
// on free ports, and the Redirector between them, with everything it reports
// recorded.
class Bench final : public redirect::RedirectHost, public redirect::Presenter
{
public:
    explicit Bench(std::array<qint32, velbrin::ChannelCount> baudRates = velbrin::productionBaudRates())
        : core(RelayCore::Options{.workingDirectory = dir.path(), .udpPorts = {}, .baudRates = baudRates})
    {
        const QStringList entries = redirect::selectorEntries();
        for (int c = 0; c < velbrin::ChannelCount; ++c) {
            selectors[c] = new RadioGroup(QStringLiteral("Redirect"), &window);
            selectors[c]->setItems(entries);
            selectors[c]->setColumns(6);
            QObject::connect(selectors[c], &RadioGroup::itemIndexChanged, &window,
                             [this] { redirector.onSelectionChanged(); });
            QVERIFY(core.listen(c).ok());
        }
        QObject::connect(&core, &RelayCore::portLost, &window, [this](int c) { redirector.onPortLost(c); });
        QObject::connect(&core, &RelayCore::portReopened, &window, [this](int c) { redirector.onPortReopened(c); });
    }

    int selectorIndex(int channel) const override { return selectors.at(channel)->itemIndex(); }
    void setSelectorIndex(int channel, int index) override { selectors.at(channel)->setItemIndex(index); }
    velbrin::Result<velbrin::PortOpened> openPort(int channel, quint16 comNumber) override
    {
        return core.openPort(channel, comNumber);
    }
    void closeAllPorts() override { core.closeAllPorts(); }
    void closePort(int channel) override { core.closePort(channel); }
    void lookForPort(int channel, quint16 comNumber) override { core.lookForPort(channel, comNumber); }
    void showUnavailable(int, const QString &text) override
    {
        dialogs.append(text);
        if (duringDialog)
            duringDialog();
        if (realDialogs)
            widgets::showErrorDialog(text);
    }
    void addReportLine(int channel, const QString &line) override { lines.at(channel).append(line); }
    void reportError(const QString &message) override { reports.append(message); }

    // A user's click on entry k of channel c's selector.
    void choose(int channel, int entry) { selectors[channel]->button(entry)->click(); }

    // Chooses an entry without anything being applied, as before start-up ends.
    void preset(int channel, int entry)
    {
        const Redirector::StartupScope starting(redirector);
        choose(channel, entry);
    }

    void clearRecords()
    {
        for (QStringList &list : lines)
            list.clear();
        dialogs.clear();
        reports.clear();
    }

    // Sends a text to the channel and waits until the relay has handled it.
    bool relay(int channel, const QByteArray &text)
    {
        const quint64 before = testsupport::handled(core.reading(channel));
        if (!testsupport::sendDatagram(core.reading(channel).udpPort, text))
            return false;
        return QTest::qWaitFor([&] { return testsupport::handled(core.reading(channel)) > before; }, 5000);
    }

    QWidget window;
    QTemporaryDir dir;
    RelayCore core;
    Redirector redirector{*this, *this};
    bool realDialogs = false;
    std::function<void()> duringDialog;
    std::array<RadioGroup *, velbrin::ChannelCount> selectors{};
    std::array<QStringList, velbrin::ChannelCount> lines;
    QStringList dialogs;
    QStringList reports;
};

// For a test that needs COM`number` to be missing: a device that does not
// exist, a link to nothing in the working directory. Where the system names
// the ports and has that one (Windows), the test cannot run.
#define MARK_MISSING(bench, number)                                                                          \
    LEAVE_WITHOUT_DEVICE((bench).dir.path(), number, testsupport::NoDevice::LinkToNothing)

// Texts of `size` bytes, each of one letter, until the channel's port does
// not take one whole (refused, or on channel 4 cut). Returns the texts it
// took; `refused` gets the one it did not.
inline QList<QByteArray> relayUntilRefused(Bench &bench, int channel, qsizetype size, QByteArray *refused)
{
    const auto notWhole = [&bench, channel] {
        const relay::ChannelReading reading = bench.core.reading(channel);
        return reading.refused + reading.cut;
    };
    QList<QByteArray> taken;
    for (int i = 0; i < 100; ++i) {
        const QByteArray text(size, static_cast<char>('A' + i % 26));
        const quint64 before = notWhole();
        if (!bench.relay(channel, text))
            break;
        if (notWhole() > before) {
            *refused = text;
            break;
        }
        taken.append(text);
    }
    return taken;
}
