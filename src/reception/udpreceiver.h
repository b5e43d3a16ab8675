// The five UDP listeners. Datagrams are read off the sockets as soon as they
// arrive (the kernel's queue holds only a few hundred): by a thread of their
// own, and by the GUI thread itself when it is idle or working through a
// backlog. Either way they are queued in order of arrival, and the handler
// sees each one exactly once, on the GUI thread. What waits in between is
// bounded: a flood the program cannot keep up with costs a fixed amount of
// memory, and the excess is dropped and counted.
#pragma once

#include "reception/datagram.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
class QThread;

namespace platform {
class UdpListener;
}

namespace reception {

class UdpReceiver final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const ReceivedDatagram &)>;

    // Datagrams waiting for the GUI thread, at most.
    static constexpr qsizetype QueueCapacity = 65536;
    // How long one pass of handling may hold the GUI thread before it lets
    // painting and input in.
    static constexpr int SliceMilliseconds = 8;

    explicit UdpReceiver(int channelCount, QObject *parent = nullptr);
    ~UdpReceiver() override;

    // Called on the GUI thread for every datagram, in order of arrival.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Binds the channel's listener to every local IPv4 address at port, with no
    // sharing of the address. False when that fails (the port is taken).
    bool listen(int channel, quint16 port);
    bool isListening(int channel) const;
    quint16 localPort(int channel) const;
    // Closes every listener; datagrams not yet handled are discarded.
    void closeAll();

    // Datagrams taken off the sockets and queued for the handler.
    quint64 receivedCount() const { return m_received.load(); }
    // Datagrams dropped because the queue to the GUI thread was full.
    quint64 overflowCount() const { return m_overflow.load(); }
    // Datagrams dropped for being longer than MaxDatagramSize.
    quint64 oversizeCount() const { return m_oversize.load(); }

private:
    // Reads what waits on the channel's socket into the queue. The receiving
    // thread waits its turn; the GUI thread only reads when nobody else is.
    enum class Wait { Yes, No };
    void drain(int channel, Wait wait);
    void enqueue(std::vector<ReceivedDatagram> &received);
    // GUI thread.
    void deliver();

    struct Listener
    {
        platform::UdpListener *udp = nullptr; // lives on the receiving thread
        quint16 port = 0;
        // Held while datagrams are read off the socket and queued, so that
        // whichever thread reads, they are queued in order of arrival.
        std::unique_ptr<QMutex> reading = std::make_unique<QMutex>();
        // The GUI thread's own watch on the socket (GUI thread).
        QSocketNotifier *guiWatch = nullptr;
    };

    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr; // context object on the receiving thread
    std::vector<Listener> m_listeners;
    Handler m_handler;

    QMutex m_mutex;
    std::deque<ReceivedDatagram> m_queue; // guarded by m_mutex
    std::atomic<bool> m_deliveryPosted{false};
    std::atomic<quint64> m_received{0};
    std::atomic<quint64> m_overflow{0};
    std::atomic<quint64> m_oversize{0};

    // What one drain has read and not yet queued: [0] on the receiving
    // thread, [1] on the GUI thread.
    std::vector<ReceivedDatagram> m_readBuffers[2];

    std::deque<ReceivedDatagram> m_batch; // GUI thread only
    bool m_delivering = false;
};

} // namespace reception
