// The relay core as its owner sees it: a facade over the relay worker, which
// runs the whole data path on a thread of its own (see relayworker.h). The
// owner sends it commands and reads the readings it publishes; a window that
// is busy, or a dialog that is open, never holds a datagram up.
//
// The commands are called from the owner's thread, in the order the program
// needs them, and run on the relay thread in that order. The owner never
// waits for one, with two exceptions whose answer the redirect passes need
// at once: listen() and openPort() (see askRelayThread()). Slow work (the
// drain at the end, creating and counting the data log) reports back by
// signal. snapshot() and reading() wait for nothing: they copy what the
// worker last published; a command's effect shows in them once the relay
// thread has run it (at the latest when the next listen() or openPort()
// returns).
#pragma once

#include "common/channeltable.h"
#include "common/datagramtap.h"
#include "common/portopened.h"
#include "common/result.h"
#include "relay/channelreading.h"
#include "relay/displayfeed.h"
#include "relay/publishedreadings.h"
#include "redirect/redirector.h"
#include "storage/datalog.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>

class QThread;

namespace relay {

class RelayWorker;

// The ports of the redirect passes (RedirectHost) are the core's.
class RelayCore final : public QObject, public redirect::RedirectHost
{
    Q_OBJECT

public:
    // What differs between a run of the program and a test of it; given to
    // the relay worker once, and read back from the readings (the ports)
    // and workingDirectory().
    struct Options
    {
        QString workingDirectory; // where the settings file, the COMN links and the data log are; empty: the current one
        std::array<quint16, velbrin::ChannelCount> udpPorts = velbrin::productionPorts(); // 0: any free port
        std::array<qint32, velbrin::ChannelCount> baudRates = velbrin::productionBaudRates();
        // Shown every datagram on the relay thread (a recording); outlives the core.
        velbrin::DatagramTap *tap = nullptr;
    };

    explicit RelayCore(Options options, QObject *parent = nullptr);
    ~RelayCore() override;

    // The working directory, resolved (never empty).
    const QString &workingDirectory() const;

    // Binds the channel's listener to every local IPv4 address at its port
    // (the channel's reading shows it: the configured one, or the one bound
    // before). Fails when the port is taken: the channel then stays silent
    // and reads Taken. A channel that listens already stays as it is. Waits
    // for the answer.
    [[nodiscard]] velbrin::Result<> listen(int channel);
    // Closes the listeners (they read Waiting again); datagrams still waiting
    // in the system are dropped.
    void closeListeners();

    // Which channels have a device chosen (an assignment above 0), before
    // or after their ports open: on such a channel every text counts as
    // relayed, refused or cut, and one for a port that is not open (not yet,
    // not any more, or never) is refused. The listeners start before the
    // ports open, so at start-up this comes first. openPort() and
    // lookForPort() choose their channel too; a choice ends only with the
    // next call of this, so that the texts that come while a redirect pass
    // has closed the ports count as refused.
    void expectPorts(const velbrin::PortAssignments &assignments);
    // Opens the channel's port on COM number comNumber with the channel's
    // line settings, for exclusive use. A port whose device went away is
    // looked for once a second and opened again when it comes back, until
    // the next openPort() or closeAllPorts(). Waits for the answer.
    [[nodiscard]] velbrin::Result<velbrin::PortOpened> openPort(int channel, quint16 comNumber) override;
    // Closes every open port, discarding what was still queued for it, and
    // ends every search for a device.
    void closeAllPorts() override;
    // Closes the channel's port if it is open, discarding what was still
    // queued for it, and ends the search for its device; the other ports
    // and searches go on.
    void closePort(int channel) override;
    // Looks for the device of the channel's port on COM number comNumber,
    // which did not open, once a second as for one that went away; when it
    // opens, portReopened() follows. Until the next openPort() or
    // closeAllPorts(). The channel reads Gone meanwhile.
    void lookForPort(int channel, quint16 comNumber) override;
    // Lets what is queued for the open ports go out, here and in the
    // system's output queues, for up to `milliseconds`, then closes every
    // port as closeAllPorts() does; drained() follows. For the end of a run,
    // once the listeners are closed.
    void drainAndClosePorts(int milliseconds);

    // The data log, created or counted between two datagrams; the report
    // follows in datalogReady().
    void createDatalog();
    void countDatalogLines();

    // The longest the owner's thread has waited on the relay thread so far
    // (for listen() and openPort()), in microseconds. The wait for the
    // thread to end, in the destructor, is told apart on the diagnostics
    // category.
    qint64 longestWaitMicroseconds() const { return m_longestWaitNs.load(std::memory_order_relaxed) / 1000; }

    DisplayFeed &feed() { return m_feed; }

    // What every channel is doing, as the worker last published it. A
    // datagram shows in it once its handling has ended (display line handed
    // over), with all its counts at once. Cheap: call it as often as needed.
    RelaySnapshot snapshot() const;
    ChannelReading reading(int channel) const;

    // How often a device that went away is looked for.
    static constexpr int LookForDevicesMilliseconds = 1000;

signals:
    // Display lines wait in feed(). Sent once until they are taken.
    void displayPending();
    // The device behind the channel's open port went away; the port is closed.
    void portLost(int channel);
    // The device came back and the channel's port is open again; or the
    // device of a port that was looked for came and the port opened. Only
    // when no command that opens, closes or looks for the channel's port
    // was given after it opened: a port that a redirect pass has closed (or
    // opened) since is not news any more.
    void portReopened(int channel);
    // drainAndClosePorts() is done: the ports are closed.
    void drained();
    // What createDatalog() or countDatalogLines() has for the user, in the
    // order they were called.
    void datalogReady(const storage::DatalogReport &report);

private:
    // The one way the owner waits on the relay thread: runs `function`
    // there and returns its value, or an error when it could not be run.
    // Only for listen() and openPort(): a redirect pass goes on by what the
    // opening of each port came to (a port that did not open sets its
    // selector to NONE, which runs a pass of its own inside this one), so it
    // needs the answer before its next step. Each wait is timed.
    template <typename Function> auto askRelayThread(Function &&function) -> velbrin::Result<decltype(function())>;
    // Everything else: queued behind the commands before it, not waited for.
    template <typename Function> void postToRelayThread(Function &&function);
    void noteWait(qint64 nanoseconds);
    // One more command for the channel's port (-1: every channel's).
    void countPortCommand(int channel);

    DisplayFeed m_feed;
    PublishedReadings m_published;
    QThread *m_thread = nullptr;
    RelayWorker *m_worker = nullptr; // lives on m_thread
    std::atomic<qint64> m_longestWaitNs{0};
    // Commands given that open, close or look for each channel's port; the
    // worker counts the same ones as it runs them.
    std::array<quint32, velbrin::ChannelCount> m_portCommands{};
};

} // namespace relay
