// `velbrin --record FILE`: every datagram the listeners take in, written to a
// pcap capture file (raw IPv4, an IPv4 and a UDP header made for each) with
// its arrival time, sender and port, so that tcpdump, Wireshark and tshark
// open it and `velbrin --replay` sends it again.
//
// The relay thread only copies each datagram into a queue (tap()); a thread
// of the recorder's own writes them through libpcap and flushes. The queue is
// bounded: a writer that falls that far behind (a disk that stalls) loses
// datagrams from the recording, counted, never from the relay.
#pragma once

#include "common/datagramtap.h"
#include "common/result.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

namespace capture {

// How a recording is doing, for the status strip and --status.
struct RecordingState
{
    bool writing = false; // false once stopped, by stop() or by a failed write
    QString file;
    qint64 bytes = 0; // the file's size, as far as written
    qint64 recorded = 0; // datagrams written in this run
    qint64 dropped = 0; // datagrams left out because the writer fell behind
};

class Recorder final : public QObject, public velbrin::DatagramTap
{
    Q_OBJECT

public:
    // The queue holds at most this many datagrams, or this many bytes.
    static constexpr qsizetype QueueDatagrams = 65536;
    static constexpr qsizetype QueueBytes = 64 * 1024 * 1024;
    // What the file's header says the capture keeps of a packet: all of the
    // largest IPv4 packet.
    static constexpr int SnapLength = 65535;
    // The writer takes the queue at most this often, so that a steady
    // stream costs one write and flush per period, not one per datagram.
    static constexpr int GatherMilliseconds = 20;

    ~Recorder() override;

    // Opens `path` to append to, as the data log is opened: a regular file,
    // created if missing, never through a link to someone else's file. An
    // existing file must be a pcap capture of raw IPv4 that this program
    // can append to (microsecond times, this machine's byte order, the same
    // snap length); it is never truncated. Fails with a sentence for the
    // user that names the file.
    static velbrin::Result<std::unique_ptr<Recorder>> open(const QString &path);

    // On the relay thread: a copy into the queue, nothing more.
    void tap(const velbrin::TappedDatagram &datagram) noexcept override;

    // Writes what is queued and closes the file, whole; once. Later taps
    // are ignored.
    void stop();

    RecordingState state() const;

signals:
    // The recording stopped on its own, when a write failed (a full disk):
    // once, with the sentence for the user. Sent from the writer's thread.
    void failed(const QString &message);

private:
    struct Queued
    {
        velbrin::TappedDatagram header; // its payload view is not used once queued
        QByteArray payload;
    };
    struct Dumper; // libpcap's, kept out of this header

    explicit Recorder(QString path);
    void writeLoop();
    bool writeBatch(const std::vector<Queued> &batch);
    void fail(const QString &why);

    const QString m_path;
    std::unique_ptr<Dumper> m_dumper; // used by the writer thread only, once it runs
    QThread *m_thread = nullptr;

    QMutex m_mutex;
    QWaitCondition m_wake; // the queue is no longer empty, or stop()
    QWaitCondition m_stopped; // stop(), to end a writer's gathering pause early
    std::vector<Queued> m_queue; // guarded by m_mutex
    qsizetype m_queueBytes = 0; // guarded by m_mutex
    bool m_stopping = false; // guarded by m_mutex
    bool m_writerIdle = false; // guarded by m_mutex: waiting on m_wake for a datagram

    std::atomic<bool> m_writing{false};
    std::atomic<qint64> m_bytes{0};
    std::atomic<qint64> m_recorded{0};
    std::atomic<qint64> m_dropped{0};
};

} // namespace capture
