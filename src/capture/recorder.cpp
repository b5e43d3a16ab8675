#include "capture/recorder.h"

#include "storage/regularfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <pcap/pcap.h>

namespace capture {

struct Recorder::Dumper
{
    pcap_t *dead = nullptr;
    pcap_dumper_t *dumper = nullptr;
    QByteArray frame; // one frame's bytes, reused
    // The file's size at the last flush that succeeded: all of it is whole
    // records, and a failed write is cut back to it.
    qint64 wholeBytes = 0;

    void close()
    {
        if (dumper)
            pcap_dump_close(dumper);
        dumper = nullptr;
        if (dead)
            pcap_close(dead);
        dead = nullptr;
    }
    ~Dumper() { close(); }
};

namespace {

constexpr int Ipv4HeaderBytes = 20;
constexpr int UdpHeaderBytes = 8;

void put16(uchar *at, quint32 value)
{
    at[0] = uchar(value >> 8);
    at[1] = uchar(value);
}

void put32(uchar *at, quint32 value)
{
    put16(at, value >> 16);
    put16(at + 2, value);
}

// The IPv4 header's checksum: the ones' complement of the ones' complement
// sum of its 16-bit words.
quint16 headerChecksum(const uchar *header)
{
    quint32 sum = 0;
    for (int i = 0; i < Ipv4HeaderBytes; i += 2)
        sum += quint32(header[i]) << 8 | header[i + 1];
    while (sum > 0xffff)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// Raw IPv4 for one datagram: the headers tell its whole length, the bytes
// after them are what the listener kept. The destination address is
// 0.0.0.0: a listener bound to every address is not told which of them the
// datagram came to. The UDP checksum is 0, "not computed", which IPv4 allows.
void makeFrame(QByteArray &frame, const velbrin::TappedDatagram &datagram, QByteArrayView payload)
{
    const qint64 udpLength = qMin<qint64>(UdpHeaderBytes + datagram.length, 0xffff - Ipv4HeaderBytes);
    uchar header[Ipv4HeaderBytes + UdpHeaderBytes] = {};
    header[0] = 0x45; // version 4, five words of header
    put16(header + 2, quint32(Ipv4HeaderBytes + udpLength));
    put16(header + 6, 0x4000); // don't fragment, as the sender's system sends a small datagram
    header[8] = 64; // time to live
    header[9] = 17; // UDP
    put32(header + 12, datagram.senderIPv4);
    put32(header + 16, 0);
    put16(header + 10, headerChecksum(header));
    uchar *udp = header + Ipv4HeaderBytes;
    put16(udp, datagram.senderPort);
    put16(udp + 2, datagram.port);
    put16(udp + 4, quint32(udpLength));
    frame.resize(0);
    frame.append(reinterpret_cast<const char *>(header), sizeof header);
    frame.append(payload);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// libpcap's refusals, in the user's words; they start with the file's name.
QString refusalText(const char *message, const QByteArray &encodedPath)
{
    QByteArray why(message);
    if (why.startsWith(encodedPath + ": "))
        why = why.mid(encodedPath.size() + 2);
    if (why == "not a pcap file" || why.startsWith("truncated pcap file header"))
        return QStringLiteral("it is not a pcap capture file (a pcapng file cannot be appended to either); "
                              "name a new file, or one that --record wrote");
    if (why.startsWith("different linktype"))
        return QStringLiteral("it is a capture of another link layer; --record appends only to the raw-IPv4 "
                              "captures it writes");
    if (why.contains("cannot append"))
        return QStringLiteral("it is a capture that --record cannot append to (%1)").arg(QString::fromUtf8(why));
    return QString::fromUtf8(why);
}

} // namespace

// The whole name, as --status and the tooltip tell it.
Recorder::Recorder(QString path) : m_path(QFileInfo(path).absoluteFilePath()), m_dumper(std::make_unique<Dumper>())
{}

Recorder::~Recorder()
{
    stop();
}

velbrin::Result<std::unique_ptr<Recorder>> Recorder::open(const QString &path)
{
    using Opened = velbrin::Result<std::unique_ptr<Recorder>>;
    const auto refuse = [&path](const QString &why) {
        return Opened::failure(QStringLiteral("cannot record to %1: %2").arg(QDir::toNativeSeparators(path), why));
    };
    if (path.isEmpty())
        return Opened::failure(QStringLiteral("--record needs a file name"));
    // The data log's rules: a regular file, made if missing, never reached
    // through a link to someone else's file. libpcap then opens the same
    // name to append.
    {
        QFile file(path);
        storage::OpenFailure failure;
        if (!storage::openRegularFile(file, QIODevice::WriteOnly | QIODevice::Append, &failure))
            return refuse(failure.why);
    }

    char error[PCAP_ERRBUF_SIZE] = {};
    // File names and messages in UTF-8 on every system, as the reader has them.
    static const bool initialised = pcap_init(PCAP_CHAR_ENC_UTF_8, error) == 0;
    Q_UNUSED(initialised);
    std::unique_ptr<Recorder> recorder(new Recorder(path));
    Dumper &d = *recorder->m_dumper;
    d.dead = pcap_open_dead_with_tstamp_precision(DLT_RAW, SnapLength, PCAP_TSTAMP_PRECISION_MICRO);
    if (!d.dead)
        return refuse(QStringLiteral("libpcap cannot make a capture"));
    const QByteArray encodedPath = path.toUtf8();
    d.dumper = pcap_dump_open_append(d.dead, encodedPath.constData());
    if (!d.dumper)
        return refuse(refusalText(pcap_geterr(d.dead), encodedPath));
    // A new file's header goes out now: a full disk shows before the start.
    if (pcap_dump_flush(d.dumper) != 0) {
        const int why = errno;
        d.close();
        // The file is left as it was found: empty if it was new.
        return refuse(errnoText(why));
    }
    d.wholeBytes = pcap_dump_ftell64(d.dumper);
    recorder->m_bytes = d.wholeBytes;
    recorder->m_writing = true;
    recorder->m_thread = QThread::create([r = recorder.get()] { r->writeLoop(); });
    recorder->m_thread->setObjectName(QStringLiteral("record"));
    recorder->m_thread->start();
    return Opened::success(std::move(recorder));
}

void Recorder::tap(const velbrin::TappedDatagram &datagram) noexcept
{
    if (!m_writing.load(std::memory_order_relaxed))
        return;
    try {
        // The copy is made before the lock, so the writer never waits on it.
        Queued queued{datagram, datagram.payload.toByteArray()};
        queued.header.payload = {};
        QMutexLocker lock(&m_mutex);
        if (m_stopping)
            return;
        if (qsizetype(m_queue.size()) >= QueueDatagrams || m_queueBytes + queued.payload.size() > QueueBytes) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_queueBytes += queued.payload.size();
        m_queue.push_back(std::move(queued));
        if (m_writerIdle)
            m_wake.wakeOne();
    } catch (...) {
        // Out of memory: the relay goes on, the recording misses this one.
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void Recorder::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
        m_stopped.wakeAll();
    }
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_writing = false;
}

RecordingState Recorder::state() const
{
    RecordingState state;
    state.writing = m_writing.load();
    state.file = m_path;
    state.bytes = m_bytes.load();
    state.recorded = m_recorded.load();
    state.dropped = m_dropped.load();
    return state;
}

void Recorder::writeLoop()
{
    std::vector<Queued> batch;
    for (;;) {
        bool last = false;
        {
            QMutexLocker lock(&m_mutex);
            while (m_queue.empty() && !m_stopping) {
                m_writerIdle = true;
                m_wake.wait(&m_mutex);
                m_writerIdle = false;
            }
            batch.swap(m_queue);
            m_queueBytes = 0;
            // No tap adds to the queue once it is stopping: this batch is the last.
            last = m_stopping;
        }
        if (!batch.empty() && m_writing.load())
            writeBatch(batch);
        batch.clear();
        if (last)
            break;
        // A pause while the next batch gathers; a stop ends it at once.
        QMutexLocker lock(&m_mutex);
        if (!m_stopping)
            m_stopped.wait(&m_mutex, QDeadlineTimer(GatherMilliseconds));
    }
    // Flushed after each batch: closing adds nothing, and leaves the file whole.
    m_dumper->close();
}

bool Recorder::writeBatch(const std::vector<Queued> &batch)
{
    Dumper &d = *m_dumper;
    qint64 written = 0;
    for (const Queued &queued : batch) {
        makeFrame(d.frame, queued.header, queued.payload);
        pcap_pkthdr header{};
        header.ts.tv_sec = decltype(header.ts.tv_sec)(queued.header.arrivalUs / 1000000);
        header.ts.tv_usec = decltype(header.ts.tv_usec)(queued.header.arrivalUs % 1000000);
        header.caplen = bpf_u_int32(d.frame.size());
        header.len = bpf_u_int32(Ipv4HeaderBytes
                                 + qMin<qint64>(UdpHeaderBytes + queued.header.length, 0xffff - Ipv4HeaderBytes));
        pcap_dump(reinterpret_cast<u_char *>(d.dumper), &header, reinterpret_cast<const u_char *>(d.frame.constData()));
        written += qint64(sizeof(quint32) * 4) + d.frame.size(); // the record's header, then the frame
    }
    errno = 0;
    if (pcap_dump_flush(d.dumper) != 0 || std::ferror(pcap_dump_file(d.dumper))) {
        fail(errnoText(errno != 0 ? errno : EIO));
        return false;
    }
    d.wholeBytes += written;
    m_bytes = d.wholeBytes;
    m_recorded.fetch_add(qint64(batch.size()));
    return true;
}

void Recorder::fail(const QString &why)
{
    m_writing = false;
    m_dumper->close();
    // What went out of a batch that failed part-way would end the file in
    // the middle of a record: cut back to the last whole one, so that the
    // recording opens as it is. Cutting a file frees room, so this works on a
    // full disk too.
    QFile::resize(m_path, m_dumper->wholeBytes);
    emit failed(QStringLiteral("recording to %1 stopped: %2; the %3 datagrams recorded before it are kept")
                    .arg(QDir::toNativeSeparators(m_path), why)
                    .arg(m_recorded.load()));
}

} // namespace capture
