// The relay worker: the whole data path, on the relay thread. It owns the
// five UDP listeners, the five serial ports, the timer that looks for devices
// that went away or did not open, and the data-log appends. For each datagram, in order of
// arrival on its port, it receives it, writes its text to the channel's
// serial port, appends it to the data log on the logging channel, hands the
// display line to the DisplayFeed, and then publishes the channel's reading.
//
// Every function here runs on the relay thread; RelayCore sends the commands
// and reads what is published. The worker never waits on anyone.
#pragma once

#include "common/channeltable.h"
#include "common/datagramtap.h"
#include "common/portopened.h"
#include "common/result.h"
#include "relay/channelreading.h"
#include "storage/datalog.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>

namespace platform {
class SerialPort;
class UdpListener;
} // namespace platform

namespace relay {

class DisplayFeed;
class PublishedReadings;

class RelayWorker final : public QObject
{
    Q_OBJECT

public:
    // What a run of the relay is given once, up front (RelayCore::Options).
    struct Options
    {
        QString workingDirectory; // where the COMN links and the data log are; empty: the current directory
        std::array<quint16, velbrin::ChannelCount> udpPorts{}; // 0: any free port
        std::array<qint32, velbrin::ChannelCount> baudRates{};
        velbrin::DatagramTap *tap = nullptr; // shown every datagram (a recording); outlives the worker
    };

    // The feed and the publication belong to the caller and outlive the worker.
    RelayWorker(Options options, DisplayFeed &feed, PublishedReadings &published);
    ~RelayWorker() override;

    // Set before the worker moves to its thread, and never changed: any
    // thread may read it.
    const QString &workingDirectory() const { return m_directory; }

    velbrin::Result<> listen(int channel);
    void closeListeners();

    void expectPorts(const velbrin::PortAssignments &assignments);
    velbrin::Result<velbrin::PortOpened> openPort(int channel, quint16 comNumber);
    void closeAllPorts();
    void closePort(int channel);
    void lookForPort(int channel, quint16 comNumber);
    // Lets what is queued for the open ports go out, here and in the
    // system's output queues, for up to `milliseconds`, then closes every
    // port; drained() follows. The relay thread stays free meanwhile: a
    // timer looks again every few milliseconds.
    void drainAndClosePorts(int milliseconds);

    storage::DatalogReport createDatalog();
    storage::DatalogReport countDatalogLines();

signals:
    // What RelayCore's signals of the same names say; RelayCore passes them on.
    void displayPending();
    void portLost(int channel);
    // `portCommands`: how many commands that open, close or look for the
    // channel's port had run when it opened (see RelayCore::portReopened).
    void portReopened(int channel, quint32 portCommands);
    // drainAndClosePorts() is done: the ports are closed.
    void drained();

private:
    // How much of a text the serial port took.
    enum class Taken { Whole, Part, Nothing };

    void readDatagrams(int channel);
    void handleDatagram(int channel, quint32 senderIPv4, QByteArrayView payload);
    Taken forward(int channel, QByteArrayView text);
    void onPortLost(int channel);
    void lookForDevices();
    void setDevice(int channel, ChannelReading::Device device);
    void publish(int channel);
    void publishBacklog(int channel);
    // One look of drainAndClosePorts(): pushes, and ends it once nothing is
    // unsent or the deadline has passed.
    void drainStep();

    const QString m_directory;
    DisplayFeed &m_feed;
    PublishedReadings &m_published;
    velbrin::DatagramTap *const m_tap;
    // Children of the worker, so that they move to the relay thread with it.
    std::array<std::unique_ptr<platform::UdpListener>, velbrin::ChannelCount> m_listeners;
    std::array<std::unique_ptr<platform::SerialPort>, velbrin::ChannelCount> m_ports;
    QTimer m_lookForDevices{this};
    QTimer m_drainStep{this};
    QDeadlineTimer m_drainDeadline;
    // What each channel is doing; the worker's own copy, published whole.
    // Its backlog and superseded count are published elsewhere.
    std::array<ChannelReading, velbrin::ChannelCount> m_readings{};
    std::array<qint64, velbrin::ChannelCount> m_lastDatagramMs{};
    // Whether a device is chosen for the channel, open or not: from
    // expectPorts(), openPort() or lookForPort() until the next expectPorts()
    // says otherwise. A text for a chosen device that is not open is refused,
    // so that a redirect pass, which closes every port before it opens the
    // chosen ones again, leaves no text counted as received only.
    std::array<bool, velbrin::ChannelCount> m_deviceChosen{};
    // Commands run that open, close or look for each channel's port.
    std::array<quint32, velbrin::ChannelCount> m_portCommands{};
};

} // namespace relay
