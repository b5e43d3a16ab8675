#include "relay/relaycore.h"

#include "relay/relayworker.h"

#include <QThread>

#include <optional>
#include <type_traits>

namespace relay {

static_assert(RelayCore::LookForDevicesMilliseconds == RelayWorker::LookForDevicesMilliseconds);

template <typename Function> auto RelayCore::onRelayThread(Function &&function) const
{
    using Value = std::invoke_result_t<Function>;
    if (QThread::currentThread() == m_thread)
        return function();
    if constexpr (std::is_void_v<Value>) {
        QMetaObject::invokeMethod(m_worker, std::forward<Function>(function), Qt::BlockingQueuedConnection);
    } else {
        std::optional<Value> value;
        QMetaObject::invokeMethod(
            m_worker, [&] { value.emplace(function()); }, Qt::BlockingQueuedConnection);
        return std::move(*value);
    }
}

RelayCore::RelayCore(Options options, QObject *parent)
    : QObject(parent), m_directory(std::move(options.workingDirectory)), m_thread(new QThread),
      m_worker(new RelayWorker(m_directory, options.baudRates, m_feed, m_published, options.tap))
{
    // Emitted on the relay thread; a receiver on another thread gets them queued.
    connect(m_worker, &RelayWorker::displayPending, this, &RelayCore::displayPending, Qt::DirectConnection);
    connect(m_worker, &RelayWorker::portLost, this, &RelayCore::portLost, Qt::DirectConnection);
    connect(m_worker, &RelayWorker::portReopened, this, &RelayCore::portReopened, Qt::DirectConnection);
    m_thread->setObjectName(QStringLiteral("relay"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

RelayCore::~RelayCore()
{
    // The ports and listeners go with it, on the thread that owns them.
    onRelayThread([this] { delete m_worker; });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

velbrin::Result<> RelayCore::listen(int channel, quint16 port)
{
    return onRelayThread([this, channel, port] { return m_worker->listen(channel, port); });
}

void RelayCore::closeListeners()
{
    onRelayThread([this] { m_worker->closeListeners(); });
}

void RelayCore::expectPorts(const velbrin::PortAssignments &assignments)
{
    onRelayThread([this, assignments] { m_worker->expectPorts(assignments); });
}

velbrin::PortOpening RelayCore::openPort(int channel, quint16 comNumber)
{
    return onRelayThread([this, channel, comNumber] { return m_worker->openPort(channel, comNumber); });
}

void RelayCore::closeAllPorts()
{
    onRelayThread([this] { m_worker->closeAllPorts(); });
}

void RelayCore::closePort(int channel)
{
    onRelayThread([this, channel] { m_worker->closePort(channel); });
}

void RelayCore::lookForPort(int channel, quint16 comNumber)
{
    onRelayThread([this, channel, comNumber] { m_worker->lookForPort(channel, comNumber); });
}

void RelayCore::drainPorts(int milliseconds)
{
    onRelayThread([this, milliseconds] { m_worker->drainPorts(milliseconds); });
}

storage::DatalogReport RelayCore::createDatalog()
{
    return onRelayThread([this] { return m_worker->createDatalog(); });
}

storage::DatalogReport RelayCore::countDatalogLines()
{
    return onRelayThread([this] { return m_worker->countDatalogLines(); });
}

ChannelReading RelayCore::reading(int channel) const
{
    ChannelReading reading = m_published.read(channel, PublishedReadings::nowMilliseconds());
    reading.superseded = m_feed.supersededCount(channel);
    return reading;
}

RelaySnapshot RelayCore::snapshot() const
{
    const qint64 now = PublishedReadings::nowMilliseconds();
    RelaySnapshot snapshot;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        snapshot[c] = m_published.read(c, now);
        snapshot[c].superseded = m_feed.supersededCount(c);
    }
    return snapshot;
}

} // namespace relay
