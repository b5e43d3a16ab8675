// The data log: a burst on channel 2 checked line by line against what was
// sent, and the time and memory it takes to count the lines of a large log.
#include "scenarios.h"

#include "reception/udpreceiver.h"
#include "storage/datalog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace bench {

namespace {

// Length of each text in the burst. Sending and checking both build their texts from it, so
// changing it here keeps the two in step.
constexpr int PayloadSize = 30;
constexpr int LargeLogLineSize = 60; // bytes, CR LF included

// Each logged line falls into exactly one of foreign, duplicates and unique, so these three add up
// to logged. The other two overlap them: an altered line is also unique or a duplicate, and an out
// of order line is also unique.
struct LogCheck
{
    quint64 logged = 0; // lines after the header
    quint64 unique = 0;
    quint64 duplicates = 0;
    quint64 outOfOrder = 0;
    quint64 altered = 0; // a number we sent, but not the text we sent with it
    quint64 foreign = 0; // not a text of this run at all
    bool header = false;
};

// Expects the texts to be numbered from 0 to sent - 1 and keeps one bit per number to tell a first
// sighting from a repeat. Nothing is sorted, so the order of the file itself is what gets judged.
LogCheck checkLog(const QByteArray &content, quint64 sent)
{
    LogCheck check;
    std::vector<bool> seen(sent, false);
    // Below any valid number, so that text 0 in first place is not taken as out of order.
    qint64 previous = -1;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // Splitting "a\r\nb\r\n" at LF gives three pieces, the last one empty. Only that piece is
        // skipped; a last line cut off before its line end is still checked.
        if (i == lines.size() - 1 && line.isEmpty())
            break; // what follows the last line end
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0) {
            // A first line that is not the header falls through and is checked like any other, so
            // a missing header does not hide a text.
            check.header = line.startsWith("File created at ");
            if (check.header)
                continue;
        }
        ++check.logged;
        const qint64 sequence = leadingNumber(line);
        // The negative case is tested first, so the cast cannot turn it into a huge number, and
        // past this point the sequence is a valid index into seen.
        if (sequence < 0 || quint64(sequence) >= sent) {
            ++check.foreign;
            continue;
        }
        // The text is rebuilt from its number and compared whole. A mismatch does not end the
        // check: the line still counts as seen, so a damaged text is reported as altered and not
        // also as missing.
        if (line != sequencePayload(quint64(sequence), 10, " ", PayloadSize))
            ++check.altered;
        // A repeat leaves previous alone, so a late second copy is a duplicate only and does not
        // upset the order check of the lines after it.
        if (seen[size_t(sequence)]) {
            ++check.duplicates;
            continue;
        }
        seen[size_t(sequence)] = true;
        ++check.unique;
        // Compared with the last new number, not with the highest so far. For 0, 1, 3, 2, 4 only
        // the 2 counts, and for 0, 5, 1, 2, 3 only the 1 does: each step back counts once.
        if (sequence < previous)
            ++check.outOfOrder;
        previous = sequence;
    }
    return check;
}

// Channel 2's texts against the log file.
bool measureLogging(const Options &options)
{
    BenchWindow window;
    if (!window.isValid()) {
        say(QStringLiteral("cannot start the window: ") + window.error());
        return false;
    }
    app::TForm1 &form = window.form();
    LineWatcher watcher(form);
    // Reset before the sender starts, or the first datagrams could be missing from the rate.
    watcher.reset(quint64(options.burst));

    const quint16 port = window.port(app::DatalogChannel);
    // All texts are built before the sender starts, so making them does not slow the burst.
    std::vector<Datagram> datagrams;
    for (int i = 0; i < options.burst; ++i)
        datagrams.push_back({port, sequencePayload(quint64(i), 10, " ", PayloadSize)});
    // Both counters are read before the first datagram, and only their growth is charged to the
    // burst.
    const quint64 handled0 = form.handledCount();
    const qint64 drops0 = udpSocketDrops(port);
    Sender sender;
    sender.start(std::move(datagrams), 0);
    // The log is opened only after this wait, so that lines still on their way are not reported as
    // missing.
    const quint64 handled = settle([&] { return form.handledCount() - handled0; }, quint64(options.burst),
                                   [&] { return sender.finished(); }, options.settleMs);
    sender.join();
    const qint64 drops1 = udpSocketDrops(port);
    const qint64 drops = drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0;
    const quint64 overflow = form.receiver().overflowCount();

    QFile log(window.path(QString::fromLatin1(storage::DatalogFileName)));
    if (!log.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("cannot read the data log: ") + log.errorString());
        return false;
    }
    const QByteArray content = log.readAll();
    log.close();
    // The probe goes to the logged channel itself, so it must follow readAll(); sent earlier, its
    // text could end up among the lines being checked.
    const bool alive = window.handlesProbe(app::DatalogChannel, options.settleMs);
    // The check is bounded by what was really sent, not by options.burst, so a datagram that never
    // left does not count as missing.
    const quint64 sent = quint64(sender.sent());
    const LogCheck check = checkLog(content, sent);

    Table table({QStringLiteral("burst, ch 2"), QStringLiteral("sent"), QStringLiteral("handled"),
                 QStringLiteral("logged"), QStringLiteral("missing"), QStringLiteral("duplicates"),
                 QStringLiteral("out of order"), QStringLiteral("altered"), QStringLiteral("foreign"),
                 QStringLiteral("logged/s"), QStringLiteral("kernel drops"), QStringLiteral("overflow"),
                 QStringLiteral("stuck"), QStringLiteral("alive after"), QStringLiteral("log bytes")});
    // Missing cannot wrap below zero, as unique is at most sent. Stuck is worked out in signed
    // numbers, because its parts come from separate counters: 10000 sent, 9990 handled, 7 dropped
    // and 1 overflowed leaves 2.
    table.add({QStringLiteral("datalog.txt"), QString::number(sent), QString::number(handled),
               QString::number(check.logged), QString::number(sent - check.unique),
               QString::number(check.duplicates), QString::number(check.outOfOrder),
               QString::number(check.altered), QString::number(check.foreign), fixed(watcher.rate()),
               drops < 0 ? QStringLiteral("?") : QString::number(drops), QString::number(overflow),
               drops < 0 ? QStringLiteral("?") : QString::number(qint64(sent) - qint64(handled) - drops - qint64(overflow)),
               alive ? QStringLiteral("yes") : QStringLiteral("NO"), QString::number(content.size())});
    table.print();
    say(QStringLiteral("header line: %1; logged/s = channel 2's handling rate (line added, then the text appended) "
                       "from the first to the last datagram; "
                       "kernel drops = dropped at the listening socket (queue full); stuck = sent - handled - kernel drops - "
                       "overflow, i.e. read off the socket but never handled; alive after = a datagram sent after the "
                       "run was handled (it is not in the log check, which was read before).")
            .arg(check.header ? QStringLiteral("present") : QStringLiteral("MISSING")));
    if (sender.retries() > 0)
        say(QStringLiteral("note: %1 sends retried for a full queue").arg(sender.retries()));
    // True means that the figures could be taken, not that they are good: missing or altered lines
    // show up in the table only.
    return true;
}

// Writes a log of `bytes` bytes: a header and numbered lines of 60 bytes.
bool writeLargeLog(const QString &path, qint64 bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    // One line serves as a template of which only the first ten bytes change: 10 digits, a space,
    // 47 times x, CR and LF make 60.
    QByteArray line(LargeLogLineSize, 'x');
    line[LargeLogLineSize - 2] = '\r';
    line[LargeLogLineSize - 1] = '\n';
    line[10] = ' ';
    constexpr qsizetype ChunkLines = 1 << 16;
    QByteArray chunk;
    chunk.reserve(ChunkLines * LargeLogLineSize);
    quint64 number = 0;
    qint64 left = bytes;
    while (left > 0) {
        chunk.clear();
        // Stops once the chunk covers what is left, so it overshoots by less than a line. For 130
        // bytes, three lines make 180 and the cut below leaves the third with just its ten digits
        // and no line end.
        for (qsizetype i = 0; i < ChunkLines && chunk.size() < left; ++i) {
            const QByteArray digits = QByteArray::number(number++).rightJustified(10, '0');
            std::memcpy(line.data(), digits.constData(), 10);
            chunk += line;
        }
        if (chunk.size() > left)
            chunk.truncate(left);
        if (file.write(chunk) != chunk.size()) {
            *error = file.errorString();
            return false;
        }
        left -= chunk.size();
    }
    // Closing flushes what QFile still buffers, so a full disk may show only now; hence the error
    // is checked after it.
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Counting a large log the way start-up does.
bool measureCounting(const Options &options)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        say(QStringLiteral("no temporary directory"));
        return false;
    }
    const QString path = dir.filePath(QString::fromLatin1(storage::DatalogFileName));
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!writeLargeLog(path, options.logBytes, &error)) {
        QFile::remove(path);
        say(QStringLiteral("cannot write the large log: ") + error);
        return false;
    }
    const double writeSeconds = double(clock.nsecsElapsed()) / 1e9;
    // Rounded up, because a cut last line counts as a line too: 130 bytes give (130 + 59) / 60 =
    // 3.
    const qint64 expectedLines = (options.logBytes + LargeLogLineSize - 1) / LargeLogLineSize;

    // The order matters: the peak is reset after the log was written, then read, and the clock
    // restarts last. Growth in the peak thus belongs to the counting, and reading the memory is
    // not timed.
    const bool peakResets = resetPeakMemory();
    const Memory before = readMemory();
    clock.restart();
    const storage::DatalogReport report = storage::CountDatalogLines(dir.path());
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const Memory after = readMemory();
    QFile::remove(path);

    const QString reported = report.error.isEmpty() ? report.lines.join(QStringLiteral(" | ")) : QStringLiteral("error: ") + report.error;
    // Units of 1048576 bytes, the same for the writing and the counting speed.
    const double mb = double(options.logBytes) / (1024.0 * 1024.0);
    Table table({QStringLiteral("count"), QStringLiteral("bytes"), QStringLiteral("expected lines"),
                 QStringLiteral("seconds"), QStringLiteral("MB/s"), QStringLiteral("peak MB before"),
                 QStringLiteral("peak MB after"), QStringLiteral("rss MB before"), QStringLiteral("rss MB after")});
    table.add({QStringLiteral("CountDatalogLines"), QString::number(options.logBytes), QString::number(expectedLines),
               fixed(seconds, 3), fixed(mb / seconds, 0), megabytes(before.peakKb), megabytes(after.peakKb),
               megabytes(before.rssKb), megabytes(after.rssKb)});
    table.print();
    say(QStringLiteral("reported: ") + reported);
    say(QStringLiteral("the log was written just before (%1 s, %2 MB/s) and the page cache was not dropped, "
                       "so it is most likely read from memory; peak = VmHWM %3; the file is deleted afterwards.")
            .arg(writeSeconds, 0, 'f', 2)
            .arg(mb / writeSeconds, 0, 'f', 0)
            .arg(peakResets ? QStringLiteral("reset just before counting") : QStringLiteral("of the whole process")));
    return true;
}

} // namespace

int runDatalog(const Options &options)
{
    say(QString());
    say(QStringLiteral("== datalog: a burst on channel 2 against datalog.txt"));
    const bool logged = measureLogging(options);
    say(QString());
    say(QStringLiteral("== datalog: counting the lines of a large log"));
    // Runs even when the first part failed, so one failure does not cost the other part's figures;
    // either one makes the result 1.
    const bool counted = measureCounting(options);
    return logged && counted ? 0 : 1;
}

} // namespace bench
