#include "reception/udpreceiver.h"

#include "platform/diagnostics.h"
#include "platform/udplistener.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QThread>

namespace reception {

namespace {
// How many datagrams the GUI thread takes from the shared queue at a time.
constexpr qsizetype TakeAtOnce = 1024;
// How many datagrams are read before they are passed on.
constexpr size_t PassOnAtOnce = 64;
// While the GUI thread works through a backlog it also reads the sockets
// after this many datagrams: on a busy machine the receiving thread may wait
// for a processor longer than the kernel's small queue lasts in a burst.
constexpr int ReadAgainAfter = 4;
} // namespace

UdpReceiver::UdpReceiver(int channelCount, QObject *parent)
    : QObject(parent), m_thread(new QThread), m_worker(new QObject), m_listeners(channelCount)
{
    m_thread->setObjectName(QStringLiteral("udp-receiver"));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

UdpReceiver::~UdpReceiver()
{
    closeAll();
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

bool UdpReceiver::listen(int channel, quint16 port)
{
    Listener &listener = m_listeners.at(channel);
    if (listener.udp)
        return true;
    bool bound = false;
    // Sockets must be created on the thread that serves them.
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            auto *socket = new platform::UdpListener;
            if (!socket->bind(port)) {
                qCInfo(lcVelbrin) << "channel" << channel << "cannot listen on" << port
                                  << socket->errorString();
                delete socket;
                return;
            }
            connect(socket, &platform::UdpListener::readyRead, m_worker, [this, channel] { drain(channel, Wait::Yes); });
            listener.udp = socket;
            listener.port = socket->localPort();
            bound = true;
        },
        Qt::BlockingQueuedConnection);
    // An idle GUI thread reads and handles a datagram itself, as soon as it
    // arrives: one hand-over less on the way to the serial port.
    if (bound && platform::UdpListener::sharesReading()) {
        listener.guiWatch = new QSocketNotifier(listener.udp->descriptor(), QSocketNotifier::Read, this);
        connect(listener.guiWatch, &QSocketNotifier::activated, this, [this, channel] {
            drain(channel, Wait::No);
            deliver();
        });
    }
    return bound;
}

bool UdpReceiver::isListening(int channel) const
{
    return m_listeners.at(channel).udp != nullptr;
}

quint16 UdpReceiver::localPort(int channel) const
{
    return m_listeners.at(channel).port;
}

void UdpReceiver::closeAll()
{
    for (Listener &listener : m_listeners) {
        delete listener.guiWatch;
        listener.guiWatch = nullptr;
    }
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(
            m_worker,
            [this] {
                for (Listener &listener : m_listeners) {
                    delete listener.udp;
                    listener.udp = nullptr;
                }
            },
            Qt::BlockingQueuedConnection);
    }
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    m_batch.clear();
}

void UdpReceiver::drain(int channel, Wait wait)
{
    Listener &listener = m_listeners.at(channel);
    if (!listener.udp)
        return;
    QMutex &reading = *listener.reading;
    if (wait == Wait::Yes)
        reading.lock();
    else if (!reading.tryLock())
        return;
    std::vector<ReceivedDatagram> &received = m_readBuffers[wait == Wait::Yes ? 0 : 1];
    listener.udp->readAll(MaxDatagramSize, [&](quint32 sender, QByteArrayView payload, bool tooLong) {
        // Too long for the program: dropped whole, never cut down.
        if (tooLong) {
            m_oversize.fetch_add(1);
            return;
        }
        received.push_back({channel, sender, payload.toByteArray()});
        if (received.size() >= PassOnAtOnce)
            enqueue(received);
    });
    enqueue(received);
    reading.unlock();
}

void UdpReceiver::enqueue(std::vector<ReceivedDatagram> &received)
{
    if (received.empty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        for (ReceivedDatagram &datagram : received) {
            if (qsizetype(m_queue.size()) >= QueueCapacity) {
                m_overflow.fetch_add(1);
            } else {
                m_queue.push_back(std::move(datagram));
                m_received.fetch_add(1);
            }
        }
    }
    received.clear();
    if (!m_deliveryPosted.exchange(true))
        QMetaObject::invokeMethod(this, &UdpReceiver::deliver, Qt::QueuedConnection);
}

void UdpReceiver::deliver()
{
    // The delivery that was posted is this one. Cleared before anything
    // else: a pass that starts on a batch left from the last one and again
    // runs out of time before the batch is empty must post the next pass,
    // or nothing would ever come again.
    m_deliveryPosted.store(false);
    if (m_delivering)
        return;
    m_delivering = true;
    QElapsedTimer slice;
    slice.start();
    int handled = 0;
    for (;;) {
        if (m_batch.empty()) {
            QMutexLocker lock(&m_mutex);
            // From here on, a datagram that the receiving thread queues posts a
            // new delivery of its own.
            m_deliveryPosted.store(false);
            const qsizetype take = qMin<qsizetype>(TakeAtOnce, m_queue.size());
            for (qsizetype i = 0; i < take; ++i) {
                m_batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            if (m_batch.empty())
                break;
        }
        // The handler may close the listeners (which clears the batch), so
        // take the datagram off the batch before handing it on.
        ReceivedDatagram datagram = std::move(m_batch.front());
        m_batch.pop_front();
        if (m_handler)
            m_handler(datagram);
        if (++handled % ReadAgainAfter == 0 && platform::UdpListener::sharesReading()) {
            for (int c = 0; c < int(m_listeners.size()); ++c)
                drain(c, Wait::No);
        }
        if (slice.elapsed() >= SliceMilliseconds) {
            // Let painting and input in; the rest follows on the next pass.
            if (!m_deliveryPosted.exchange(true))
                QMetaObject::invokeMethod(this, &UdpReceiver::deliver, Qt::QueuedConnection);
            break;
        }
    }
    m_delivering = false;
}

} // namespace reception
