#include "relay/relaycore.h"

#include "platform/diagnostics.h"
#include "platform/serialport.h"
#include "platform/udplistener.h"
#include "reception/datagram.h"
#include "redirect/serialform.h"

#include <QThread>
#include <QTimer>

#include <type_traits>

namespace relay {

template <typename Function> auto RelayCore::onRelayThread(Function &&function) const
{
    using Value = std::invoke_result_t<Function>;
    if (QThread::currentThread() == m_thread)
        return function();
    if constexpr (std::is_void_v<Value>) {
        QMetaObject::invokeMethod(m_worker, std::forward<Function>(function), Qt::BlockingQueuedConnection);
    } else {
        Value value{};
        QMetaObject::invokeMethod(
            m_worker, [&] { value = function(); }, Qt::BlockingQueuedConnection);
        return value;
    }
}

RelayCore::RelayCore(Options options, QObject *parent)
    : QObject(parent), m_directory(std::move(options.workingDirectory)), m_baudRates(options.baudRates),
      m_thread(new QThread), m_worker(new QObject)
{
    m_thread->setObjectName(QStringLiteral("relay"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
    onRelayThread([this] {
        for (int c = 0; c < velbrin::ChannelCount; ++c) {
            m_ports[c] = new platform::SerialPort(m_directory, m_worker);
            connect(m_ports[c], &platform::SerialPort::lost, m_worker, [this, c] { onPortLost(c); });
        }
        m_lookForDevices = new QTimer(m_worker);
        m_lookForDevices->setInterval(LookForDevicesMilliseconds);
        connect(m_lookForDevices, &QTimer::timeout, m_worker, [this] { lookForVanishedDevices(); });
    });
}

RelayCore::~RelayCore()
{
    onRelayThread([this] {
        // The ports and listeners go with it, on the thread that owns them.
        delete m_worker;
        m_worker = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool RelayCore::listen(int channel, quint16 port)
{
    return onRelayThread([this, channel, port] {
        if (m_listeners.at(channel))
            return true;
        auto *listener = new platform::UdpListener(m_worker);
        if (!listener->bind(port)) {
            qCInfo(lcVelbrin) << "channel" << channel << "cannot listen on UDP port" << port << ":"
                              << listener->errorString();
            delete listener;
            return false;
        }
        connect(listener, &platform::UdpListener::readyRead, m_worker, [this, channel] { readDatagrams(channel); });
        m_listeners[channel] = listener;
        m_listening[channel].store(true, std::memory_order_relaxed);
        return true;
    });
}

bool RelayCore::isListening(int channel) const
{
    return onRelayThread([this, channel] { return m_listeners.at(channel) != nullptr; });
}

quint16 RelayCore::localPort(int channel) const
{
    return onRelayThread([this, channel] {
        const platform::UdpListener *listener = m_listeners.at(channel);
        return listener ? listener->localPort() : quint16(0);
    });
}

void RelayCore::closeListeners()
{
    onRelayThread([this] {
        for (platform::UdpListener *&listener : m_listeners) {
            delete listener;
            listener = nullptr;
        }
        for (std::atomic<bool> &listening : m_listening)
            listening.store(false, std::memory_order_relaxed);
    });
}

redirect::PortOpening RelayCore::openPort(int channel, quint16 comNumber)
{
    return onRelayThread([this, channel, comNumber] {
        platform::SerialPort *port = m_ports.at(channel);
        m_vanished.at(channel) = false;
        if (port->isOpen())
            return redirect::PortOpening{redirect::PortOpening::AlreadyOpen, {}};
        port->setComNumber(comNumber);
        port->setBaudRate(m_baudRates.at(channel));
        switch (port->open()) {
        case platform::SerialPort::OpenResult::Opened:
            setPortState(channel, ChannelStatus::Port::Open);
            return redirect::PortOpening{redirect::PortOpening::Opened, {}};
        case platform::SerialPort::OpenResult::Unavailable:
            qCInfo(lcVelbrin) << "COM" << comNumber << "unavailable:" << port->errorString();
            return redirect::PortOpening{redirect::PortOpening::Unavailable, {}};
        case platform::SerialPort::OpenResult::Failed:
            break;
        }
        return redirect::PortOpening{redirect::PortOpening::Failed, port->errorString()};
    });
}

void RelayCore::closeAllPorts()
{
    onRelayThread([this] {
        m_vanished.fill(false);
        m_lookForDevices->stop();
        for (int c = 0; c < velbrin::ChannelCount; ++c) {
            if (m_ports[c]->isOpen())
                m_ports[c]->close();
            setPortState(c, ChannelStatus::Port::None);
        }
    });
}

bool RelayCore::isPortVanished(int channel) const
{
    return onRelayThread([this, channel] { return m_vanished.at(channel); });
}

void RelayCore::onPortLost(int channel)
{
    m_vanished.at(channel) = true;
    setPortState(channel, ChannelStatus::Port::Vanished);
    m_lookForDevices->start();
    emit portLost(channel);
}

void RelayCore::lookForVanishedDevices()
{
    bool stillMissing = false;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (!m_vanished[c])
            continue;
        platform::SerialPort *port = m_ports[c];
        // The same COM number and line settings as before; a device that is
        // back but will not open is simply tried again next time, silently.
        if (port->open() == platform::SerialPort::OpenResult::Opened) {
            m_vanished[c] = false;
            setPortState(c, ChannelStatus::Port::Open);
            qCInfo(lcVelbrin) << "COM" << port->comNumber() << "is back on channel" << c;
            emit portReopened(c);
        } else {
            stillMissing = true;
        }
    }
    if (!stillMissing)
        m_lookForDevices->stop();
}

bool RelayCore::isPortOpen(int channel) const
{
    return onRelayThread([this, channel] { return m_ports.at(channel)->isOpen(); });
}

qint64 RelayCore::bytesQueued(int channel) const
{
    return onRelayThread([this, channel] { return m_ports.at(channel)->bytesQueued(); });
}

storage::DatalogReport RelayCore::createDatalog()
{
    return onRelayThread([this] { return storage::createDatalog(m_directory); });
}

storage::DatalogReport RelayCore::countDatalogLines()
{
    return onRelayThread([this] { return storage::countDatalogLines(m_directory); });
}

ChannelCounters RelayCore::counters(int channel) const
{
    const Counters &counters = m_counters.at(channel);
    ChannelCounters out;
    out.received = counters.received.load(std::memory_order_relaxed);
    out.tooLong = counters.tooLong.load(std::memory_order_relaxed);
    out.relayed = counters.relayed.load(std::memory_order_relaxed);
    out.refused = counters.refused.load(std::memory_order_relaxed);
    out.logged = counters.logged.load(std::memory_order_relaxed);
    out.handled = counters.handled.load(std::memory_order_acquire);
    out.superseded = m_feed.supersededCount(channel);
    return out;
}

void RelayCore::setPortState(int channel, ChannelStatus::Port state)
{
    m_comNumber[channel].store(m_ports[channel]->comNumber(), std::memory_order_relaxed);
    m_portState[channel].store(int(state), std::memory_order_release);
}

ChannelStatus RelayCore::status(int channel) const
{
    ChannelStatus status;
    status.listening = m_listening.at(channel).load(std::memory_order_relaxed);
    status.port = ChannelStatus::Port(m_portState.at(channel).load(std::memory_order_acquire));
    status.comNumber = m_comNumber.at(channel).load(std::memory_order_relaxed);
    status.counters = counters(channel);
    return status;
}

void RelayCore::readDatagrams(int channel)
{
    platform::UdpListener *listener = m_listeners.at(channel);
    if (!listener)
        return;
    Counters &counters = m_counters.at(channel);
    // A few hundred at a time: in a flood that never lets up, the window's
    // commands (close the ports at the end, say) still get their turn.
    constexpr int ReadAtOnce = 256;
    listener->read(velbrin::MaxDatagramSize, ReadAtOnce, [&](quint32 sender, QByteArrayView payload, bool tooLong) {
        counters.received.fetch_add(1, std::memory_order_relaxed);
        if (tooLong) // dropped whole: no part of it is shown, sent or logged
            counters.tooLong.fetch_add(1, std::memory_order_relaxed);
        else
            handleDatagram(channel, sender, payload);
        counters.handled.fetch_add(1, std::memory_order_release);
    });
}

void RelayCore::handleDatagram(int channel, quint32 senderIPv4, QByteArrayView payload)
{
    // A fault in one datagram's handling must not stop the next one, and no
    // report interrupts the operator for it.
    try {
        const QByteArrayView text = reception::datagramText(payload);
        Counters &counters = m_counters.at(channel);
        if (m_ports.at(channel)->isOpen()) {
            if (forward(channel, text))
                counters.relayed.fetch_add(1, std::memory_order_relaxed);
            else
                counters.refused.fetch_add(1, std::memory_order_relaxed);
        }
        // Logged whatever became of the serial write: the log is the record.
        if (velbrin::ChannelTable.at(channel).logged && storage::appendToDatalog(m_directory, text))
            counters.logged.fetch_add(1, std::memory_order_relaxed);
        if (m_feed.push(channel, senderIPv4, text))
            emit displayPending();
    } catch (const std::exception &e) {
        qCWarning(lcVelbrin) << "channel" << channel << "datagram dropped:" << e.what();
    } catch (...) {
        qCWarning(lcVelbrin) << "channel" << channel << "datagram dropped";
    }
}

bool RelayCore::forward(int channel, QByteArrayView text)
{
    platform::SerialPort *port = m_ports.at(channel);
    // Each write is tested against the transmit buffer on its own; the bytes
    // then go to the device together, one system call for the whole text.
    const bool taken = redirect::forEachSerialWrite(velbrin::ChannelTable.at(channel).serialForm, text,
                                                    [port](QByteArrayView block) { return port->queue(block); });
    port->push();
    return taken;
}

} // namespace relay
