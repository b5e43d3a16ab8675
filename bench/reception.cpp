// Reception: datagrams sent to the window's ports and handled by it. Steady
// rates and back-to-back bursts; how many got through, how fast the window
// handled them, whether each channel's arrived once each and in order, and
// what it cost in memory.
#include "scenarios.h"

#include "reception/udpreceiver.h"

namespace bench {

namespace {

// Every reception datagram is 30 bytes: a 10-digit sequence number, a space
// and filler.
constexpr int PayloadSize = 30;

// Deals the datagrams out to the ports in turn, so ports must not be empty. The numbers run across
// all ports: with five of them, the third gets 2, 7, 12 and so on, and gaps within one channel are
// normal.
std::vector<Datagram> numbered(const std::vector<quint16> &ports, int count)
{
    std::vector<Datagram> datagrams;
    datagrams.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        datagrams.push_back({ports[std::size_t(i) % ports.size()], sequencePayload(quint64(i), 10, " ", PayloadSize)});
    return datagrams;
}

// Missing datagrams alone do not break the order: 1000 sent with 990 different ones seen in
// sequence gives "yes (10 missing)". Only when the watcher finds the order broken are the three
// fault counts shown.
QString orderText(const LineWatcher &watcher, quint64 sent)
{
    if (watcher.inOrder() && watcher.unique() == sent)
        return QStringLiteral("yes");
    if (watcher.inOrder())
        return QStringLiteral("yes (%1 missing)").arg(sent - watcher.unique());
    return QStringLiteral("no (%1 dup, %2 out of order, %3 unparsed)")
        .arg(watcher.duplicates())
        .arg(watcher.outOfOrder())
        .arg(watcher.unparsed());
}

} // namespace

int runReception(const Options &options)
{
    say(QString());
    say(QStringLiteral("== reception: datagrams in -> handled by the window (TForm1::handledCount)"));
    struct Plan
    {
        QString name;
        int count;
        double rate; // per second; 0 for back to back
        bool allChannels;
    };
    // The paced runs get their count from rate times seconds, so 5 seconds at 1000/s is 5000
    // datagrams. The burst size is a total: on five channels each one gets a fifth of it.
    const std::vector<Plan> plans{
        {QStringLiteral("1000/s, ch 0"), int(1000 * options.seconds), 1000, false},
        {QStringLiteral("5000/s, ch 0"), int(5000 * options.seconds), 5000, false},
        {QStringLiteral("burst, ch 0"), options.burst, 0, false},
        {QStringLiteral("burst, ch 0-4"), options.burst, 0, true},
    };

    Table table({QStringLiteral("run"), QStringLiteral("sent"), QStringLiteral("handled"), QStringLiteral("lost"),
                 QStringLiteral("kernel drops"), QStringLiteral("overflow"), QStringLiteral("oversize"),
                 QStringLiteral("stuck"), QStringLiteral("sent/s"), QStringLiteral("handled/s"),
                 QStringLiteral("in order"), QStringLiteral("alive after"), QStringLiteral("peak MB"),
                 QStringLiteral("rss MB")});
    QStringList notes;
    bool peakResets = false;
    for (const Plan &plan : plans) {
        // A window of its own for every run, so that one run's trouble cannot
        // spoil the next one's figures.
        BenchWindow window;
        if (!window.isValid()) {
            say(QStringLiteral("cannot start the window: ") + window.error());
            return 1;
        }
        app::TForm1 &form = window.form();
        LineWatcher watcher(form);
        // The watcher must be in place before the sender starts, or the first lines would be
        // missed.
        watcher.reset(quint64(plan.count));
        std::vector<quint16> ports{window.port(0)};
        if (plan.allChannels) {
            for (int c = 1; c < app::ChannelCount; ++c)
                ports.push_back(window.port(c));
        }
        // One unreadable port makes the whole sum -1, because a partial sum would pass for a low
        // drop count. The cast keeps both returns the same type, which the lambda's deduced return
        // type needs.
        const auto kernelDrops = [&ports] {
            qint64 sum = 0;
            for (const quint16 port : ports) {
                const qint64 drops = udpSocketDrops(port);
                if (drops < 0)
                    return qint64(-1);
                sum += drops;
            }
            return sum;
        };
        const qint64 drops0 = kernelDrops();
        // Reset after the window is built and just before sending, so the peak belongs to this
        // run. The result chooses the wording of the explanation under the table.
        peakResets = resetPeakMemory();

        Sender sender;
        sender.start(numbered(ports, plan.count), plan.rate);
        const quint64 handled = settle([&] { return form.handledCount(); }, quint64(plan.count),
                                       [&] { return sender.finished(); }, options.settleMs);
        // The sender's count, times and error are read only after its thread has been joined.
        sender.join();
        const Memory memory = readMemory();
        const qint64 drops1 = kernelDrops();
        // Unknown at either end means unknown overall; the table then shows "?" for the drops and
        // for stuck, which is worked out from them.
        const qint64 drops = drops0 < 0 || drops1 < 0 ? -1 : drops1 - drops0;
        const quint64 overflow = form.receiver().overflowCount();
        const quint64 oversize = form.receiver().oversizeCount();

        const quint64 sent = quint64(sender.sent());
        // Signed, so that more handled than sent would show as a negative number and not wrap
        // round.
        const qint64 lost = qint64(sent) - qint64(handled);
        const double sendSeconds = sender.sendSeconds();
        const QString order = orderText(watcher, sent);
        // The probe is one more datagram through the same window, so the handled count, the drops,
        // the memory reading and the order text are all taken before it.
        const bool alive = window.handlesProbe(0, options.settleMs);
        // With 10000 sent, 9000 handled, 700 kernel drops and 200 overflows, lost is 1000 and
        // stuck is 100. The send rate divides by the gaps between sends, one fewer than the sends:
        // 5001 over 5 s is 1000/s. A burst too quick to time passes -1 instead.
        table.add({plan.name, QString::number(sent), QString::number(handled), QString::number(lost),
                   drops < 0 ? QStringLiteral("?") : QString::number(drops), QString::number(overflow),
                   QString::number(oversize),
                   drops < 0 ? QStringLiteral("?") : QString::number(lost - drops - qint64(overflow + oversize)),
                   fixed(sendSeconds > 0 ? double(sent - 1) / sendSeconds : -1), fixed(watcher.rate()), order,
                   alive ? QStringLiteral("yes") : QStringLiteral("NO"), megabytes(memory.peakKb),
                   megabytes(memory.rssKb)});
        if (!sender.error().isEmpty())
            notes << plan.name + QStringLiteral(": sender stopped: ") + sender.error();
        if (sender.retries() > 0)
            notes << plan.name + QStringLiteral(": %1 sends retried for a full queue").arg(sender.retries());
        for (const QString &dialog : window.dialogs())
            notes << plan.name + QStringLiteral(": the window showed a dialog: ") + dialog;
    }
    table.print();
    say(QStringLiteral("lost = sent - handled after %1 ms without progress; kernel drops = dropped at the listening "
                       "socket (its queue was full); stuck = lost - kernel drops - overflow - oversize, i.e. read off "
                       "the socket but never handled; alive after = a datagram sent after the run was handled; "
                       "handled/s from the first to the last line added; peak = VmHWM %2.")
            .arg(options.settleMs)
            .arg(peakResets ? QStringLiteral("since the run started (window included)") : QStringLiteral("of the whole process")));
    for (const QString &note : std::as_const(notes))
        say(QStringLiteral("note: ") + note);
    // Losses and notes do not change the return value; only a window that cannot start gives 1.
    return 0;
}

} // namespace bench
