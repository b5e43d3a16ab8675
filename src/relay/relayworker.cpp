#include "relay/relayworker.h"

#include "platform/diagnostics.h"
#include "platform/serialport.h"
#include "platform/udplistener.h"
#include "reception/datagram.h"
#include "redirect/serialform.h"
#include "relay/displayfeed.h"
#include "relay/publishedreadings.h"
#include "relay/relaycore.h"

#include <QDir>


#include <chrono>

namespace relay {

using Device = ChannelReading::Device;
using Listening = ChannelReading::Listening;

RelayWorker::RelayWorker(Options options, DisplayFeed &feed, PublishedReadings &published)
    : m_directory(options.workingDirectory.isEmpty() ? QDir::currentPath() : std::move(options.workingDirectory)),
      m_feed(feed), m_published(published), m_tap(options.tap)
{
    m_lastDatagramMs.fill(-1);
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        // Read as the port to listen on until the channel listens.
        m_readings[c].udpPort = options.udpPorts[c];
        m_ports[c] = std::make_unique<platform::SerialPort>(m_directory, this);
        connect(m_ports[c].get(), &platform::SerialPort::lost, this, [this, c] { onPortLost(c); });
        connect(m_ports[c].get(), &platform::SerialPort::bytesTaken, this, [this, c] { publishBacklog(c); });
        m_readings[c].baudRate = options.baudRates[c];
        publish(c);
    }
    m_lookForDevices.setInterval(RelayCore::LookForDevicesMilliseconds);
    m_drainStep.setSingleShot(true);
    m_drainStep.setInterval(5);
    connect(&m_drainStep, &QTimer::timeout, this, &RelayWorker::drainStep);
    connect(&m_lookForDevices, &QTimer::timeout, this, &RelayWorker::lookForDevices);
}

RelayWorker::~RelayWorker() = default;

velbrin::Result<> RelayWorker::listen(int channel)
{
    ChannelReading &reading = m_readings.at(channel);
    if (m_listeners[channel])
        return velbrin::Result<>::success();
    // The configured port, or the one bound the last time it listened.
    const quint16 port = reading.udpPort;
    auto listener = std::make_unique<platform::UdpListener>(this);
    if (velbrin::Result<> bound = listener->bind(port); !bound.ok()) {
        qCInfo(lcVelbrin) << "channel" << channel << "cannot listen on UDP port" << port << ":" << bound.message();
        reading.listening = Listening::Taken;
        publish(channel);
        return bound;
    }
    connect(listener.get(), &platform::UdpListener::readyRead, this, [this, channel] { readDatagrams(channel); });
    reading.udpPort = listener->localPort();
    reading.listening = Listening::Yes;
    m_listeners[channel] = std::move(listener);
    publish(channel);
    return velbrin::Result<>::success();
}

void RelayWorker::closeListeners()
{
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        m_listeners[c].reset();
        m_readings[c].listening = Listening::Waiting;
        publish(c);
    }
}

void RelayWorker::expectPorts(const velbrin::PortAssignments &assignments)
{
    for (int c = 0; c < velbrin::ChannelCount; ++c)
        m_deviceChosen[c] = assignments[c] > 0;
}

velbrin::Result<velbrin::PortOpened> RelayWorker::openPort(int channel, quint16 comNumber)
{
    platform::SerialPort &port = *m_ports.at(channel);
    ++m_portCommands[channel];
    // Chosen, whether it opens or not: until the owner settles what becomes
    // of a port that did not, its texts count as refused.
    m_deviceChosen[channel] = true;
    if (port.isOpen())
        return velbrin::Result<velbrin::PortOpened>::success(velbrin::PortOpened::AlreadyOpen);
    port.setComNumber(comNumber);
    port.setBaudRate(m_readings[channel].baudRate);
    velbrin::Result<velbrin::PortOpened> opening = port.open();
    if (velbrin::portUnavailable(opening))
        qCInfo(lcVelbrin) << "COM" << comNumber << "unavailable:" << opening.message();
    // A search for a device that went away ends here either way.
    setDevice(channel, velbrin::portOpenedNow(opening) ? Device::Open : Device::None);
    return opening;
}

void RelayWorker::closeAllPorts()
{
    m_lookForDevices.stop();
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        ++m_portCommands[c];
        if (m_ports[c]->isOpen())
            m_ports[c]->close();
        setDevice(c, Device::None);
    }
}

void RelayWorker::closePort(int channel)
{
    platform::SerialPort &port = *m_ports.at(channel);
    ++m_portCommands[channel];
    if (port.isOpen())
        port.close();
    // No longer Gone: lookForDevices() passes it by from now on.
    setDevice(channel, Device::None);
}

void RelayWorker::lookForPort(int channel, quint16 comNumber)
{
    platform::SerialPort &port = *m_ports.at(channel);
    ++m_portCommands[channel];
    if (port.isOpen())
        return;
    port.setComNumber(comNumber);
    port.setBaudRate(m_readings[channel].baudRate);
    m_deviceChosen[channel] = true;
    setDevice(channel, Device::Gone);
    m_lookForDevices.start();
}

void RelayWorker::drainAndClosePorts(int milliseconds)
{
    m_drainDeadline = QDeadlineTimer(milliseconds);
    drainStep();
}

void RelayWorker::drainStep()
{
    bool unsent = false;
    for (const std::unique_ptr<platform::SerialPort> &port : m_ports) {
        if (!port->isOpen())
            continue; // a device that went away meanwhile takes nothing more
        port->push();
        unsent = unsent || port->bytesUnsent() > 0;
    }
    if (unsent && !m_drainDeadline.hasExpired()) {
        // A few milliseconds are a few bytes at the slowest line speed.
        m_drainStep.start();
        return;
    }
    closeAllPorts();
    emit drained();
}

void RelayWorker::onPortLost(int channel)
{
    setDevice(channel, Device::Gone);
    m_lookForDevices.start();
    emit portLost(channel);
}

void RelayWorker::lookForDevices()
{
    bool stillMissing = false;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (m_readings[c].device != Device::Gone)
            continue;
        platform::SerialPort &port = *m_ports[c];
        // The same COM number and line settings as before; a device that is
        // there but will not open is simply tried again next time, silently.
        if (velbrin::portOpenedNow(port.open())) {
            setDevice(c, Device::Open);
            qCInfo(lcVelbrin) << "COM" << port.comNumber() << "opened on channel" << c << "once it came";
            emit portReopened(c, m_portCommands[c]);
        } else {
            stillMissing = true;
        }
    }
    if (!stillMissing)
        m_lookForDevices.stop();
}

void RelayWorker::setDevice(int channel, Device device)
{
    ChannelReading &reading = m_readings[channel];
    reading.device = device;
    reading.comNumber = device == Device::None ? 0 : m_ports[channel]->comNumber();
    publish(channel);
    publishBacklog(channel);
}

storage::DatalogReport RelayWorker::createDatalog()
{
    return storage::createDatalog(m_directory);
}

storage::DatalogReport RelayWorker::countDatalogLines()
{
    return storage::countDatalogLines(m_directory);
}

void RelayWorker::publish(int channel)
{
    m_published.publish(channel, m_readings[channel], m_lastDatagramMs[channel]);
}

void RelayWorker::publishBacklog(int channel)
{
    m_published.publishBacklog(channel, m_ports[channel]->bytesQueued());
}

void RelayWorker::readDatagrams(int channel)
{
    platform::UdpListener *listener = m_listeners.at(channel).get();
    if (!listener)
        return;
    ChannelReading &reading = m_readings[channel];
    // Once per batch: the datagrams of one batch arrived together.
    const qint64 now = PublishedReadings::nowMilliseconds();
    const qint64 arrivalUs =
        m_tap
            ? std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count()
            : 0;
    // A few hundred at a time: in a flood that never lets up, the window's
    // commands (close the ports at the end, say) still get their turn.
    constexpr int ReadAtOnce = 256;
    listener->read(velbrin::MaxDatagramSize, ReadAtOnce, [&](const platform::UdpListener::Received &datagram) {
        m_lastDatagramMs[channel] = now;
        if (m_tap) // a copy, and on: the recording is written elsewhere
            m_tap->tap({arrivalUs, datagram.senderIPv4, datagram.senderPort, reading.udpPort, datagram.payload,
                        datagram.length});
        if (datagram.tooLong) // dropped whole: no part of it is shown, sent or logged
            ++reading.tooLong;
        else
            handleDatagram(channel, datagram.senderIPv4, datagram.payload);
        // The datagram counts once its handling has ended, whatever came of it.
        publish(channel);
    });
}

void RelayWorker::handleDatagram(int channel, quint32 senderIPv4, QByteArrayView payload)
{
    ChannelReading &reading = m_readings[channel];
    ++reading.received;
    // A fault in one datagram's handling must not stop the next one, and no
    // report interrupts the operator for it.
    try {
        const QByteArrayView text = reception::datagramText(payload);
        if (m_ports[channel]->isOpen()) {
            switch (forward(channel, text)) {
            case Taken::Whole:
                ++reading.relayed;
                break;
            case Taken::Part:
                ++reading.cut;
                break;
            case Taken::Nothing:
                ++reading.refused;
                break;
            }
            publishBacklog(channel);
        } else if (m_deviceChosen[channel]) {
            // Not open yet (the listeners start before the ports open), or
            // its device went away: the text goes nowhere, and the counts of
            // a channel with a device still add up.
            ++reading.refused;
        }
        // Logged whatever became of the serial write: the log is the record.
        if (velbrin::ChannelTable.at(channel).logged && storage::appendToDatalog(m_directory, text))
            ++reading.logged;
        if (m_feed.push(channel, senderIPv4, text))
            emit displayPending();
    } catch (const std::exception &e) {
        qCWarning(lcVelbrin) << "channel" << channel << "datagram dropped:" << e.what();
    } catch (...) {
        qCWarning(lcVelbrin) << "channel" << channel << "datagram dropped";
    }
}

RelayWorker::Taken RelayWorker::forward(int channel, QByteArrayView text)
{
    platform::SerialPort &port = *m_ports[channel];
    // Each write is tested against the transmit buffer on its own; the bytes
    // then go to the device together, one system call for the whole text.
    // On channel 4 each byte is a write, so a full buffer can stop a text
    // part-way, and the bytes before stay queued.
    int writesTaken = 0;
    const bool whole = redirect::forEachSerialWrite(velbrin::ChannelTable.at(channel).serialForm, text,
                                                    [&port, &writesTaken](QByteArrayView block) {
                                                        if (!port.queue(block))
                                                            return false;
                                                        ++writesTaken;
                                                        return true;
                                                    });
    port.push();
    if (whole)
        return Taken::Whole;
    return writesTaken > 0 ? Taken::Part : Taken::Nothing;
}

} // namespace relay
