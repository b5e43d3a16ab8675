// The relay core: the whole data path, on a thread of its own, with no
// widgets. It owns the five UDP listeners, the five serial ports and the
// data-log appends. For each datagram, in order of arrival on its port, it
// receives it, writes its text to the channel's serial port, appends it to
// the data log on the logging channel, and then hands the display line to
// whoever shows it (DisplayFeed). A window that is busy, or a dialog that is
// open, never holds a datagram up.
//
// The public functions are called from the owner's thread, one at a time;
// each runs on the relay thread and returns when it is done there. The relay
// never waits on its owner.
#pragma once

#include "common/channeltable.h"
#include "redirect/redirector.h"
#include "relay/displayfeed.h"
#include "storage/datalog.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>

class QThread;
class QTimer;

namespace platform {
class SerialPort;
class UdpListener;
} // namespace platform

namespace relay {

// What a channel has done since the core was made.
struct ChannelCounters
{
    quint64 received = 0; // datagrams taken, too long ones included
    quint64 tooLong = 0; // dropped whole for being longer than 1024 bytes
    quint64 relayed = 0; // texts written whole to the serial port
    quint64 refused = 0; // texts the serial port had no room for
    quint64 logged = 0; // texts appended to the data log
    quint64 superseded = 0; // display lines never shown (a list keeps only 200)
    quint64 handled = 0; // datagrams whose handling has ended, whatever came of it
};

// The state of a channel at a glance, for the operator.
struct ChannelStatus
{
    enum class Port { None, Open, Vanished };

    bool listening = false;
    Port port = Port::None;
    quint16 comNumber = 0; // of the open or vanished port
    ChannelCounters counters;
};

class RelayCore final : public QObject
{
    Q_OBJECT

public:
    // What differs between a run of the program and a test of it.
    struct Options
    {
        QString workingDirectory; // where the COMN links and the data log are
        std::array<qint32, velbrin::ChannelCount> baudRates = velbrin::productionBaudRates();
    };

    explicit RelayCore(Options options, QObject *parent = nullptr);
    ~RelayCore() override;

    QString workingDirectory() const { return m_directory; }

    // Binds the channel's listener to every local IPv4 address at port (0:
    // any free port). False when the port is taken: the channel then stays
    // silent.
    bool listen(int channel, quint16 port);
    bool isListening(int channel) const;
    quint16 localPort(int channel) const;
    // Closes the listeners; datagrams still waiting in the system are dropped.
    void closeListeners();

    // Opens the channel's port on COM number comNumber with the channel's
    // line settings, for exclusive use. A port whose device went away is
    // looked for once a second and opened again when it comes back, until
    // the next openPort() or closeAllPorts().
    redirect::PortOpening openPort(int channel, quint16 comNumber);
    // Closes every open port, discarding what was still queued for it.
    void closeAllPorts();
    bool isPortOpen(int channel) const;
    // The channel's port is closed because its device went away, and is
    // being looked for.
    bool isPortVanished(int channel) const;
    // Bytes written to the channel's port that the device has not taken yet.
    qint64 bytesQueued(int channel) const;

    // The data log, created or counted between two datagrams.
    storage::DatalogReport createDatalog();
    storage::DatalogReport countDatalogLines();

    DisplayFeed &feed() { return m_feed; }
    ChannelCounters counters(int channel) const;
    // Read without disturbing the relay: cheap to call often.
    ChannelStatus status(int channel) const;

    // How often a vanished device is looked for.
    static constexpr int LookForDevicesMilliseconds = 1000;

signals:
    // Display lines wait in feed(). Sent once until they are taken.
    void displayPending();
    // The device behind the channel's open port went away; the port is closed.
    void portLost(int channel);
    // The device came back and the channel's port is open again.
    void portReopened(int channel);

private:
    template <typename Function> auto onRelayThread(Function &&function) const;

    // Relay thread.
    void readDatagrams(int channel);
    void handleDatagram(int channel, quint32 senderIPv4, QByteArrayView payload);
    bool forward(int channel, QByteArrayView text);
    void onPortLost(int channel);
    void setPortState(int channel, ChannelStatus::Port state);
    void lookForVanishedDevices();

    struct Counters
    {
        std::atomic<quint64> received{0};
        std::atomic<quint64> tooLong{0};
        std::atomic<quint64> relayed{0};
        std::atomic<quint64> refused{0};
        std::atomic<quint64> logged{0};
        std::atomic<quint64> handled{0};
    };

    const QString m_directory;
    const std::array<qint32, velbrin::ChannelCount> m_baudRates;
    QThread *m_thread = nullptr;
    // Lives on the relay thread; the listeners and ports are its children.
    QObject *m_worker = nullptr;
    std::array<platform::UdpListener *, velbrin::ChannelCount> m_listeners{}; // relay thread
    std::array<platform::SerialPort *, velbrin::ChannelCount> m_ports{}; // relay thread
    std::array<bool, velbrin::ChannelCount> m_vanished{}; // relay thread
    QTimer *m_lookForDevices = nullptr; // relay thread
    std::array<Counters, velbrin::ChannelCount> m_counters;
    // Written on the relay thread, read by status().
    std::array<std::atomic<bool>, velbrin::ChannelCount> m_listening{};
    std::array<std::atomic<int>, velbrin::ChannelCount> m_portState{};
    std::array<std::atomic<quint16>, velbrin::ChannelCount> m_comNumber{};
    DisplayFeed m_feed;
};

} // namespace relay
