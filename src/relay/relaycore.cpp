/*
 * Hands each of the owner's commands to the worker through its event queue, waiting for the answer
 * only where the owner needs one at once. Both kinds of call go through the same queue, so they
 * run in the order given. Readings take no part in this: they are copied from what the worker
 * published. Commands that touch a port are also counted here before they are handed over, which
 * lets a late report of a reopened port be recognised and dropped.
 */
#include "relay/relaycore.h"

#include "platform/diagnostics.h"
#include "relay/relayworker.h"

#include <QElapsedTimer>
#include <QThread>

#include <optional>

namespace relay {

// The outer Result tells only whether the function ran; a worker method's own success or failure
// is the value inside it.
template <typename Function>
auto RelayCore::askRelayThread(Function &&function) -> velbrin::Result<decltype(function())>
{
    using Value = decltype(function());
    // A blocking queued call to the current thread would wait for itself forever.
    if (QThread::currentThread() == m_thread)
        return velbrin::Result<Value>::success(function());
    // Stays empty until the function has run, so Value needs no default constructor.
    std::optional<Value> value;
    QElapsedTimer waited;
    waited.start();
    // The lambda may hold references to these locals because the blocking call returns only after
    // it has run.
    const bool ran = QMetaObject::invokeMethod(
        m_worker, [&] { value.emplace(function()); }, Qt::BlockingQueuedConnection);
    noteWait(waited.nsecsElapsed());
    if (!ran || !value) {
        qCWarning(lcVelbrin) << "a command could not be run on the relay thread";
        return velbrin::Result<Value>::failure(QStringLiteral("The relay did not take the command"));
    }
    return velbrin::Result<Value>::success(std::move(*value));
}

template <typename Function> void RelayCore::postToRelayThread(Function &&function)
{
    // Run at once, ahead of whatever is still queued.
    if (QThread::currentThread() == m_thread) {
        function();
        return;
    }
    // The caller does not wait, so the function must capture its arguments by value.
    if (!QMetaObject::invokeMethod(m_worker, std::forward<Function>(function), Qt::QueuedConnection))
        qCWarning(lcVelbrin) << "a command could not be handed to the relay thread";
}

void RelayCore::noteWait(qint64 nanoseconds)
{
    // Only the owner's thread writes it.
    if (nanoseconds > m_longestWaitNs.load(std::memory_order_relaxed))
        m_longestWaitNs.store(nanoseconds, std::memory_order_relaxed);
}

void RelayCore::countPortCommand(int channel)
{
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        if (channel < 0 || c == channel)
            ++m_portCommands[c];
    }
}

RelayCore::RelayCore(Options options, QObject *parent)
    : QObject(parent), m_thread(new QThread),
      m_worker(new RelayWorker({std::move(options.workingDirectory), options.udpPorts, options.baudRates, options.tap},
                               m_feed, m_published))
{
    // Emitted on the relay thread; a receiver on another thread gets them queued.
    connect(m_worker, &RelayWorker::displayPending, this, &RelayCore::displayPending, Qt::DirectConnection);
    connect(m_worker, &RelayWorker::portLost, this, &RelayCore::portLost, Qt::DirectConnection);
    // Queued to this thread, where the commands are counted as they are given.
    connect(m_worker, &RelayWorker::portReopened, this, [this](int channel, quint32 portCommands) {
        // Example: openPort(1) makes both counts 1, and a later reopening reports 1. If
        // closePort(1) was given before that report arrives here, the count is 2 and the report is
        // dropped.
        if (portCommands == m_portCommands.at(channel))
            emit portReopened(channel);
    });
    connect(m_worker, &RelayWorker::drained, this, &RelayCore::drained, Qt::DirectConnection);
    m_thread->setObjectName(QStringLiteral("relay"));
    // The worker has no parent, as moveToThread() requires; its child objects move with it.
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

RelayCore::~RelayCore()
{
    // The ports and listeners go with it, on the thread that owns them,
    // after the commands still queued; then the thread ends.
    QElapsedTimer waited;
    waited.start();
    RelayWorker *worker = m_worker;
    if (!QMetaObject::invokeMethod(
            m_worker,
            [worker] {
                // Deleted before quit(), while the thread that owns its ports and listeners still
                // runs.
                delete worker;
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection)) {
        // Nothing was queued, so the thread is stopped first and the worker deleted from here.
        m_thread->quit();
        m_thread->wait();
        delete m_worker;
    }
    // The worker refers to m_feed and m_published, which are destroyed only after this body ends.
    m_thread->wait();
    // For the benchmark, which reads it from outside.
    qCInfo(lcVelbrin).nospace() << "the owner's thread waited at most " << longestWaitMicroseconds()
                                << " us on the relay thread, and " << waited.nsecsElapsed() / 1000
                                << " us for it to end";
    delete m_thread;
}

const QString &RelayCore::workingDirectory() const
{
    return m_worker->workingDirectory();
}

velbrin::Result<> RelayCore::listen(int channel)
{
    velbrin::Result<velbrin::Result<>> answer = askRelayThread([this, channel] { return m_worker->listen(channel); });
    if (!answer.ok())
        return velbrin::Result<>::failure(answer.message());
    return std::move(answer).value();
}

void RelayCore::closeListeners()
{
    postToRelayThread([this] { m_worker->closeListeners(); });
}

void RelayCore::expectPorts(const velbrin::PortAssignments &assignments)
{
    postToRelayThread([this, assignments] { m_worker->expectPorts(assignments); });
}

velbrin::Result<velbrin::PortOpened> RelayCore::openPort(int channel, quint16 comNumber)
{
    // Counted even if the opening fails, as the worker does; the two counts must stay in step.
    countPortCommand(channel);
    velbrin::Result<velbrin::Result<velbrin::PortOpened>> answer =
        askRelayThread([this, channel, comNumber] { return m_worker->openPort(channel, comNumber); });
    if (!answer.ok())
        return velbrin::Result<velbrin::PortOpened>::failure(answer.message());
    return std::move(answer).value();
}

void RelayCore::closeAllPorts()
{
    countPortCommand(-1);
    postToRelayThread([this] { m_worker->closeAllPorts(); });
}

void RelayCore::closePort(int channel)
{
    countPortCommand(channel);
    postToRelayThread([this, channel] { m_worker->closePort(channel); });
}

void RelayCore::lookForPort(int channel, quint16 comNumber)
{
    countPortCommand(channel);
    postToRelayThread([this, channel, comNumber] { m_worker->lookForPort(channel, comNumber); });
}

void RelayCore::drainAndClosePorts(int milliseconds)
{
    // The worker counts this only when the drain ends, so a port reopened during the drain reports
    // an older number and is not announced.
    countPortCommand(-1);
    postToRelayThread([this, milliseconds] { m_worker->drainAndClosePorts(milliseconds); });
}

// Emitted on the relay thread: the owner gets the report queued.
void RelayCore::createDatalog()
{
    postToRelayThread([this] { emit datalogReady(m_worker->createDatalog()); });
}

void RelayCore::countDatalogLines()
{
    postToRelayThread([this] { emit datalogReady(m_worker->countDatalogLines()); });
}

ChannelReading RelayCore::reading(int channel) const
{
    ChannelReading reading = m_published.read(channel, PublishedReadings::nowMilliseconds());
    // The feed keeps this count, so it is fetched separately from the published reading.
    reading.superseded = m_feed.supersededCount(channel);
    return reading;
}

RelaySnapshot RelayCore::snapshot() const
{
    // One clock value for all channels, so they are read against the same moment.
    const qint64 now = PublishedReadings::nowMilliseconds();
    RelaySnapshot snapshot;
    for (int c = 0; c < velbrin::ChannelCount; ++c) {
        snapshot[c] = m_published.read(c, now);
        snapshot[c].superseded = m_feed.supersededCount(c);
    }
    return snapshot;
}

} // namespace relay
