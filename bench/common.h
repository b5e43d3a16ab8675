// Shared pieces of the benchmark: the program's window on free ports in a
// temporary working directory, UDP senders on threads of their own, a watcher
// of the lines the lists gain, pseudo-terminals, percentiles and the process's
// memory figures.
#pragma once

#include "app/tform1.h"
#include "testsupport.h"

#include <QByteArray>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// What the command line sets.
struct Options
{
    double seconds = 3.0;          // length of each steady-rate run
    int burst = 10000;             // datagrams in a back-to-back burst
    qint64 logBytes = qint64(1) << 30; // size of the log that is counted
    int settleMs = 2000;           // quiet time after which a run counts as over
};

// ---------------------------------------------------------------- memory

struct Memory
{
    qint64 peakKb = -1; // VmHWM
    qint64 rssKb = -1;  // VmRSS
};
Memory readMemory();
// Starts a new peak from the current resident size (Linux clear_refs "5").
// False where the kernel does not offer it: peaks then cover the whole run.
bool resetPeakMemory();
QString megabytes(qint64 kb);

// ---------------------------------------------------------------- numbers

// Nearest-rank percentile (0 to 100) of values; sorts them. -1 when empty.
double percentile(std::vector<double> &values, double p);
QString fixed(double value, int decimals = 0);

// A compact text table: columns sized to their widest cell, the first one
// left-aligned and the rest right-aligned.
class Table
{
public:
    explicit Table(QStringList header) : m_rows{std::move(header)} {}
    void add(QStringList row) { m_rows.append(std::move(row)); }
    void print() const;

private:
    QList<QStringList> m_rows;
};

void say(const QString &line);

// ---------------------------------------------------------------- sending

struct Datagram
{
    quint16 port = 0;
    QByteArray payload;
};

// The bytes a benchmark datagram carries: the sequence number, zero-padded to
// `digits`, then `tail`, then filler up to `size` bytes (when size is larger).
QByteArray sequencePayload(quint64 sequence, int digits, const QByteArray &tail = {}, int size = 0);

// Sends a list of datagrams to 127.0.0.1 from a plain POSIX socket on a thread
// of its own, so that the GUI thread is only the program's. rate > 0 paces the
// sends evenly; rate 0 sends them back to back. A send the kernel refuses for
// a full queue (EAGAIN, ENOBUFS) is retried until it goes, so every datagram
// is actually sent.
class Sender
{
public:
    Sender() = default;
    ~Sender() { join(); }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void start(std::vector<Datagram> datagrams, double rate);
    bool finished() const { return m_finished.load(); }
    void join();

    // Valid once finished.
    int sent() const { return m_sent; }
    quint64 retries() const { return m_retries; }
    QString error() const { return m_error; }
    // When each datagram went, by index (just before its send call).
    const std::vector<Clock::time_point> &sendTimes() const { return m_times; }
    double sendSeconds() const;

private:
    void run(double rate);

    std::vector<Datagram> m_datagrams;
    std::vector<Clock::time_point> m_times;
    std::thread m_thread;
    std::atomic<bool> m_finished{true};
    int m_sent = 0;
    quint64 m_retries = 0;
    QString m_error;
};

// A UDP port on loopback that nobody holds at this moment.
quint16 freeUdpPort();
// Whether some socket is bound to this UDP port on any IPv4 address.
bool udpPortBound(quint16 port);
// Datagrams the kernel dropped at the socket bound to this UDP port, mostly
// for a full receive queue (the "drops" column of /proc/net/udp); -1 when no
// such socket is found. Read it while the socket is open.
qint64 udpSocketDrops(quint16 port);

// ---------------------------------------------------------------- event loop

// Runs the GUI thread's event loop until done() holds or timeoutMs pass,
// checking every pollMs without spinning. Returns done().
bool runEventsUntil(const std::function<bool()> &done, int timeoutMs, int pollMs = 2);

// Runs the event loop until progress() reaches target, or makes no progress
// for quietMs (counted from the sender's end once finished() holds). Returns
// the last value of progress().
quint64 settle(const std::function<quint64()> &progress, quint64 target,
               const std::function<bool()> &finished, int quietMs);

// ---------------------------------------------------------------- the window

// The real window in a fresh temporary working directory, listening on free
// UDP ports, shown on the offscreen platform.
class BenchWindow
{
public:
    // settings: content for velbrink7.dat (none when empty); links: COM
    // numbers and the devices their COMN entries point at.
    explicit BenchWindow(const QByteArray &settings = {}, const QList<std::pair<int, QString>> &links = {});
    ~BenchWindow();

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    app::TForm1 &form() const { return *m_form; }
    quint16 port(int channel) const;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList dialogs() const
    {
        QStringList seen;
        for (const testsupport::SeenDialog &dialog : m_dialogs.seen)
            seen << dialog.title + QStringLiteral(": ") + dialog.text;
        return seen;
    }
    // Sends one datagram ("probe") to the channel and says whether the window
    // handles it within waitMs: after a run, whether the window still works.
    bool handlesProbe(int channel, int waitMs) const;

private:
    QTemporaryDir m_dir;
    // Any dialog is answered as Escape would, and remembered.
    testsupport::DialogAnswerer m_dialogs{QMessageBox::Cancel};
    std::unique_ptr<app::TForm1> m_form;
    QString m_error;
};

// Watches the lines the five lists gain while the window handles datagrams
// whose text starts with a sequence number: when the first and the last one
// came (timed inside the handler), and whether each channel's numbers arrive
// once each and in rising order. Report lines (no ">") are not counted.
class LineWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit LineWatcher(app::TForm1 &form, QObject *parent = nullptr);

    // Starts a run whose sequence numbers lie in [base, base + limit).
    void reset(quint64 limit, quint64 base = 0);

    quint64 lines() const { return m_lines; }
    quint64 unique() const { return m_unique; }
    quint64 duplicates() const { return m_duplicates; }
    quint64 outOfOrder() const { return m_outOfOrder; }
    quint64 unparsed() const { return m_unparsed; }
    bool inOrder() const { return m_duplicates == 0 && m_outOfOrder == 0 && m_unparsed == 0; }
    // Lines per second from the first to the last; -1 with fewer than two.
    double rate() const;
    // When the line of sequence number base + index was added; epoch if never.
    Clock::time_point addedAt(std::size_t index) const
    {
        return index < m_added.size() ? m_added[index] : Clock::time_point{};
    }

private:
    void onInserted(int channel, int first, int last);

    app::TForm1 &m_form;
    std::vector<Clock::time_point> m_added; // by index; epoch until seen
    quint64 m_base = 0;
    std::vector<qint64> m_lastSequence; // per channel, -1 before the first
    quint64 m_lines = 0;
    quint64 m_unique = 0;
    quint64 m_duplicates = 0;
    quint64 m_outOfOrder = 0;
    quint64 m_unparsed = 0;
    Clock::time_point m_first{};
    Clock::time_point m_last{};
};

// Parses the digits at the start of text; -1 when there are none.
qint64 leadingNumber(QByteArrayView text);

// ---------------------------------------------------------------- serial

// A pseudo-terminal in raw mode: the program opens the slave side, the
// benchmark reads the master side.
using testsupport::Pty;

// Reads a pseudo-terminal's master side on a thread of its own and timestamps
// every record as it arrives: a run of digits ended by any other byte.
class RecordReader
{
public:
    explicit RecordReader(int masterFd);
    ~RecordReader();
    RecordReader(const RecordReader &) = delete;
    RecordReader &operator=(const RecordReader &) = delete;

    // Expects the records base to base + count - 1 from now on; anything else
    // counts as stray.
    void expect(quint64 base, quint64 count);

    struct Result
    {
        quint64 received = 0; // distinct expected records
        quint64 duplicates = 0;
        quint64 outOfOrder = 0;
        quint64 stray = 0;
        std::vector<Clock::time_point> arrivals; // by index; epoch when missing
    };
    Result result() const;
    quint64 received() const;

private:
    void run();
    void record(quint64 sequence, Clock::time_point when);

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex; // guards what follows, up to the thread
    Result m_state;
    quint64 m_base = 0;
    qint64 m_lastIndex = -1;
    std::thread m_thread;
};

// Latency figures of one serial run, in microseconds.
struct Latency
{
    quint64 sent = 0;
    quint64 received = 0;
    quint64 duplicates = 0;
    quint64 outOfOrder = 0;
    qint64 kernelDrops = -1; // udpSocketDrops() during the run
    double p50 = -1;
    double p99 = -1;
    double max = -1;
};
Latency latencyOf(const Sender &sender, const RecordReader::Result &arrived);
// Median of the times from send to a line in the list; -1 when none.
double medianToList(const Sender &sender, const LineWatcher &watcher);

} // namespace bench
