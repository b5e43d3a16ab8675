// velbrin_soak: the real window under a long, mixed load on all five channels
// at once, with every serial port on a pseudo-terminal and the data log on.
// It works out from what was sent what the program must have shown, written
// and logged, compares that with what came out, and watches memory while the
// lists are full. It measures and prints; it asserts nothing.
#include "probes.h"
#include "traffic.h"

#include "app/tform1.h"
#include "platform/serialport.h"
#include "reception/channellist.h"
#include "reception/udpreceiver.h"
#include "redirect/redirector.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using soak::Channels;

struct Options
{
    quint64 datagrams = 1000000;
    // Well inside what one core handles with this mix (some 5000 a second,
    // most of it spent on channel 4's one-byte writes), so that a run shows
    // what is lost when the program keeps up: nothing.
    double rate = 2500; // per second, all channels together; 0: back to back
    int printEvery = 10; // seconds between progress lines
    int quietMs = 3000;  // no progress for this long ends a phase
};

void say(const QString &line)
{
    std::fputs(qPrintable(line), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString mb(qint64 kb)
{
    return kb < 0 ? QStringLiteral("?") : QString::number(double(kb) / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
    return probe.localPort();
}

QString verdict(quint64 got, quint64 expected)
{
    if (got == expected)
        return QStringLiteral("ok");
    if (got < expected)
        return QStringLiteral("SHORT by %1").arg(expected - got);
    return QStringLiteral("OVER by %1").arg(got - expected);
}

// One sample of the run, taken on the GUI thread about once a second.
struct Sample
{
    double seconds = 0;
    quint64 sent = 0;
    quint64 handled = 0;
    soak::Memory memory;
    std::array<int, Channels> listLines{};
};

QString describe(const Sample &s)
{
    QString lists;
    for (int c = 0; c < Channels; ++c)
        lists += (c ? QStringLiteral("/") : QString()) + QString::number(s.listLines[c]);
    return QStringLiteral("t=%1s sent=%2 handled=%3 RSS=%4 peak=%5 lists=%6")
        .arg(s.seconds, 0, 'f', 1)
        .arg(s.sent)
        .arg(s.handled)
        .arg(mb(s.memory.rssKb), mb(s.memory.peakKb), lists);
}

// Everything one run needs, so that the checks can read it from one place.
class Soak final : public QObject
{
public:
    explicit Soak(const Options &options) : m_options(options) {}
    // Returns the process exit status: 0 when the run could be made (whatever
    // it found), 1 when it could not be set up.
    int run();

private:
    bool setUp();
    void tick();
    Sample sample() const;
    quint64 totalSent() const;
    quint64 totalShown() const;
    void report();

    Options m_options;
    QTemporaryDir m_dir;
    std::array<std::unique_ptr<testsupport::Pty>, Channels> m_ptys;
    std::unique_ptr<app::TForm1> m_form;
    std::unique_ptr<soak::PtyDrain> m_drain;
    std::vector<std::unique_ptr<soak::Sender>> m_senders;
    QTimer m_ticker;
    QEventLoop m_loop;
    QStringList m_dialogs;

    Clock::time_point m_begin;
    std::array<quint64, Channels> m_shown{};
    std::array<int, Channels> m_lost{};
    std::array<qint64, Channels> m_maxQueued{};
    std::array<quint64, Channels> m_expectedShare{};
    std::vector<Sample> m_samples;
    std::vector<std::pair<QString, Sample>> m_milestones;
    bool m_listsFull = false;
    int m_nextMilestone = 0;
    int m_phase = 0; // 0 sending, 1 handling the rest, 2 serial output draining
    quint64 m_lastProgress = 0;
    Clock::time_point m_lastProgressAt;
    Clock::time_point m_sendEnd;
    Clock::time_point m_handleEnd;
    Clock::time_point m_lastSample;
    Clock::time_point m_lastPrint;
};

bool Soak::setUp()
{
    if (!m_dir.isValid()) {
        say(QStringLiteral("cannot make a temporary directory"));
        return false;
    }
    QByteArray settings;
    for (int c = 0; c < Channels; ++c) {
        m_ptys[c] = std::make_unique<testsupport::Pty>();
        if (!m_ptys[c]->isValid()) {
            say(QStringLiteral("cannot open a pseudo-terminal"));
            return false;
        }
        const QString link = m_dir.filePath(QStringLiteral("COM%1").arg(c + 1));
        if (!QFile::link(m_ptys[c]->slavePath(), link)) {
            say(QStringLiteral("cannot link %1").arg(link));
            return false;
        }
        settings += QByteArray::number(c + 1) + "\r\n"; // channel c on COM(c+1)
    }
    QFile file(m_dir.filePath(QStringLiteral("velbrink7.dat")));
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
        say(QStringLiteral("cannot write the settings file"));
        return false;
    }
    file.close();

    app::WindowOptions options;
    options.workingDirectory = m_dir.path();
    for (quint16 &port : options.udpPorts)
        port = freeUdpPort();
    m_form = std::make_unique<app::TForm1>(options);
    for (int c = 0; c < Channels; ++c) {
        connect(m_form->redirector().port(c), &platform::SerialPort::lost, this, [this, c] { ++m_lost[c]; });
    }
    m_form->show();

    for (int c = 0; c < Channels; ++c) {
        if (!m_form->receiver().isListening(c)) {
            say(QStringLiteral("channel %1 is not listening").arg(c));
            return false;
        }
        say(QStringLiteral("channel %1 at start-up: %2").arg(c).arg(m_form->list(c)->lines().join(QStringLiteral(" | "))));
        // Display lines from here on: each one is a datagram handled.
        connect(m_form->list(c)->model(), &QAbstractItemModel::rowsInserted, this,
                [this, c](const QModelIndex &, int first, int last) { m_shown[c] += quint64(last - first + 1); });
    }
    return true;
}

quint64 Soak::totalSent() const
{
    quint64 sent = 0;
    for (const auto &sender : m_senders)
        sent += sender->sentSoFar();
    return sent;
}

quint64 Soak::totalShown() const
{
    quint64 shown = 0;
    for (const quint64 n : m_shown)
        shown += n;
    return shown;
}

Sample Soak::sample() const
{
    Sample s;
    s.seconds = std::chrono::duration<double>(Clock::now() - m_begin).count();
    s.sent = totalSent();
    s.handled = m_form->handledCount();
    s.memory = soak::readMemory();
    for (int c = 0; c < Channels; ++c)
        s.listLines[c] = m_form->list(c)->count();
    return s;
}

void Soak::tick()
{
    // A run must never hang on a dialog; none is expected.
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        m_dialogs << box->text();
        box->done(QMessageBox::Ok);
    }
    for (int c = 0; c < Channels; ++c)
        m_maxQueued[c] = qMax(m_maxQueued[c], m_form->redirector().port(c)->bytesQueued());

    const auto now = Clock::now();
    static constexpr int MilestonePercent[] = {10, 50, 100};
    const quint64 sent = totalSent();
    while (m_nextMilestone < 3 && sent * 100 >= m_options.datagrams * quint64(MilestonePercent[m_nextMilestone])) {
        m_milestones.emplace_back(QStringLiteral("%1% sent").arg(MilestonePercent[m_nextMilestone]), sample());
        say(QStringLiteral("  %1: %2").arg(m_milestones.back().first, describe(m_milestones.back().second)));
        ++m_nextMilestone;
    }
    if (now - m_lastSample >= std::chrono::seconds(1)) {
        m_lastSample = now;
        m_samples.push_back(sample());
        const Sample &s = m_samples.back();
        if (!m_listsFull) {
            bool full = true;
            for (const int lines : s.listLines)
                full = full && lines >= reception::ChannelList::MaxLines;
            if (full) {
                m_listsFull = true;
                m_milestones.emplace_back(QStringLiteral("lists full"), s);
                say(QStringLiteral("  lists full: %1").arg(describe(s)));
            }
        }
        if (now - m_lastPrint >= std::chrono::seconds(m_options.printEvery)) {
            m_lastPrint = now;
            say(QStringLiteral("  %1").arg(describe(s)));
        }
    }

    // Each phase ends when everything has arrived, or when nothing has
    // moved for a while (what is missing by then is reported, not waited for).
    quint64 progress = 0;
    quint64 target = 0;
    switch (m_phase) {
    case 0: {
        bool done = true;
        for (const auto &sender : m_senders)
            done = done && sender->finished();
        if (done) {
            m_sendEnd = now;
            m_phase = 1;
            m_lastProgress = totalShown();
            m_lastProgressAt = now;
        }
        return;
    }
    case 1:
        progress = totalShown();
        for (const auto &sender : m_senders)
            target += sender->expected().accepted;
        break;
    case 2:
        for (int c = 0; c < Channels; ++c) {
            progress += m_drain->bytes(c);
            target += m_senders[c]->expected().serialBytes;
        }
        break;
    default:
        return;
    }
    if (progress != m_lastProgress) {
        m_lastProgress = progress;
        m_lastProgressAt = now;
        if (m_phase == 1)
            m_handleEnd = now;
    }
    const bool quiet = now - m_lastProgressAt >= std::chrono::milliseconds(m_options.quietMs);
    if (progress >= target || quiet) {
        if (m_phase == 1 && progress >= target)
            m_handleEnd = now;
        ++m_phase;
        m_lastProgress = ~quint64(0);
        m_lastProgressAt = now;
        if (m_phase == 3)
            m_loop.quit(); // not the application's quit: that would close the window
    }
}

int Soak::run()
{
    if (!setUp())
        return 1;
    const soak::Memory atStart = soak::readMemory();
    say(QStringLiteral("after start-up: RSS=%1 peak=%2").arg(mb(atStart.rssKb), mb(atStart.peakKb)));

    std::array<int, Channels> masters{};
    for (int c = 0; c < Channels; ++c)
        masters[c] = m_ptys[c]->masterFd();
    m_drain = std::make_unique<soak::PtyDrain>(masters);

    const quint64 total = m_options.datagrams;
    for (int c = 0; c < Channels; ++c) {
        const quint64 count = total / Channels + (quint64(c) < total % Channels ? 1 : 0);
        const double rate = m_options.rate > 0 ? m_options.rate * double(count) / double(total) : 0;
        m_senders.push_back(std::make_unique<soak::Sender>(c, m_form->receiver().localPort(c), count, rate,
                                                          c != 4, c == 2));
    }
    say(QStringLiteral("sending %1 datagrams on five channels %2")
            .arg(total)
            .arg(m_options.rate > 0 ? QStringLiteral("at %1 per second overall").arg(m_options.rate)
                                    : QStringLiteral("back to back")));

    m_begin = Clock::now() + std::chrono::milliseconds(50);
    m_lastSample = m_lastPrint = m_begin;
    for (auto &sender : m_senders)
        sender->start(m_begin);
    connect(&m_ticker, &QTimer::timeout, this, &Soak::tick);
    m_ticker.start(100);
    m_loop.exec();
    m_ticker.stop();
    for (auto &sender : m_senders)
        sender->join();
    report();
    return 0;
}

void Soak::report()
{
    const Sample final = sample();
    std::array<qint64, Channels> drops{};
    for (int c = 0; c < Channels; ++c)
        drops[c] = soak::kernelDrops(m_form->receiver().localPort(c));
    const quint64 overflow = m_form->receiver().overflowCount();
    const quint64 oversizeSeen = m_form->receiver().oversizeCount();
    const quint64 handled = m_form->handledCount();

    // Shutdown as on a close: settings saved, listeners and ports closed.
    m_form->close();
    QCoreApplication::processEvents();
    m_drain->stop();
    const soak::Memory afterClose = soak::readMemory();

    quint64 sent = 0, oversize = 0, accepted = 0, shown = 0, retries = 0;
    for (int c = 0; c < Channels; ++c) {
        const soak::Expected &e = m_senders[c]->expected();
        sent += e.sent;
        oversize += e.oversize;
        accepted += e.accepted;
        shown += m_shown[c];
        retries += m_senders[c]->retries();
    }
    const double sendSeconds = std::chrono::duration<double>(m_sendEnd - m_begin).count();
    const double handleSeconds = std::chrono::duration<double>(m_handleEnd - m_begin).count();

    say(QString());
    say(QStringLiteral("== datagrams"));
    say(QStringLiteral("sent %1 in %2 s (%3/s); send retries for a full kernel queue: %4")
            .arg(sent)
            .arg(sendSeconds, 0, 'f', 1)
            .arg(sendSeconds > 0 ? double(sent) / sendSeconds : 0, 0, 'f', 0)
            .arg(retries));
    say(QStringLiteral("oversize (1025 bytes, dropped by design): sent %1, dropped by the program %2 (%3)")
            .arg(oversize)
            .arg(oversizeSeen)
            .arg(verdict(oversizeSeen, oversize)));
    say(QStringLiteral("accepted %1, handled %2 (list lines %3) by %4 s (%5/s): lost %6")
            .arg(accepted)
            .arg(handled)
            .arg(shown)
            .arg(handleSeconds, 0, 'f', 1)
            .arg(handleSeconds > 0 ? double(handled) / handleSeconds : 0, 0, 'f', 0)
            .arg(accepted >= handled ? qint64(accepted - handled) : -qint64(handled - accepted)));
    say(QStringLiteral("receiver queue overflow: %1; kernel receive-queue drops per channel: %2/%3/%4/%5/%6")
            .arg(overflow)
            .arg(drops[0])
            .arg(drops[1])
            .arg(drops[2])
            .arg(drops[3])
            .arg(drops[4]));
    for (int c = 0; c < Channels; ++c) {
        const soak::Expected &e = m_senders[c]->expected();
        say(QStringLiteral("  channel %1: sent %2, oversize %3, accepted %4, shown %5 (%6)")
                .arg(c)
                .arg(e.sent)
                .arg(e.oversize)
                .arg(e.accepted)
                .arg(m_shown[c])
                .arg(verdict(m_shown[c], e.accepted)));
    }

    say(QString());
    say(QStringLiteral("== serial output (pseudo-terminals drained as they fill)"));
    for (int c = 0; c < Channels; ++c) {
        const soak::Expected &e = m_senders[c]->expected();
        const quint64 got = m_drain->bytes(c);
        say(QStringLiteral("  channel %1 (COM%2, %3): %4 bytes, expected %5 (%6), content %7, "
                           "most queued %8 bytes, device lost %9 times")
                .arg(c)
                .arg(c + 1)
                .arg(c == 4 ? QStringLiteral("bytes one by one") : QStringLiteral("text+CR"))
                .arg(got)
                .arg(e.serialBytes)
                .arg(verdict(got, e.serialBytes))
                .arg(m_drain->hash(c) == e.serialHash.value() ? QStringLiteral("identical")
                                                              : QStringLiteral("DIFFERS"))
                .arg(m_maxQueued[c])
                .arg(m_lost[c]));
    }
    for (int c = 0; c < Channels; ++c) {
        const soak::Expected &e = m_senders[c]->expected();
        if (m_drain->bytes(c) >= e.serialBytes)
            continue;
        if (m_shown[c] != e.accepted) {
            say(QStringLiteral("  channel %1: %2 datagrams never reached the handler, so its shortfall is those "
                               "and any refused writes together")
                    .arg(c)
                    .arg(e.accepted - qMin(e.accepted, m_shown[c])));
        } else if (c != 4) {
            say(QStringLiteral("  channel %1: %2 CR bytes short: about that many texts refused whole at a full "
                               "4096-byte transmit buffer")
                    .arg(c)
                    .arg(e.serialCrs - qMin(e.serialCrs, m_drain->crs(c))));
        }
    }
    say(QStringLiteral("  (a refused write shows as a shortfall here; a device that keeps up refuses nothing)"));

    say(QString());
    say(QStringLiteral("== data log (channel 2)"));
    {
        const soak::Expected &e = m_senders[2]->expected();
        QFile log(m_dir.filePath(QStringLiteral("datalog.txt")));
        if (!log.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("  cannot open datalog.txt: %1").arg(log.errorString()));
        } else {
            const QByteArray header = log.readLine();
            soak::StreamHash hash;
            quint64 bytes = 0, lineEnds = 0;
            while (!log.atEnd()) {
                const QByteArray chunk = log.read(1 << 20);
                if (chunk.isEmpty())
                    break;
                hash.add(chunk);
                bytes += quint64(chunk.size());
                lineEnds += quint64(chunk.count('\r'));
            }
            say(QStringLiteral("  header: %1").arg(QString::fromLatin1(header.trimmed())));
            say(QStringLiteral("  after the header: %1 bytes, expected %2 (%3); %4 lines (CR-ended), expected %5 (%6) "
                               "for %7 texts; content %8")
                    .arg(bytes)
                    .arg(e.logBytes)
                    .arg(verdict(bytes, e.logBytes))
                    .arg(lineEnds)
                    .arg(e.logLineEnds)
                    .arg(verdict(lineEnds, e.logLineEnds))
                    .arg(e.logTexts)
                    .arg(hash.value() == e.logHash.value() ? QStringLiteral("identical")
                                                           : QStringLiteral("DIFFERS")));
        }
    }

    say(QString());
    say(QStringLiteral("== memory and lists"));
    for (const auto &[name, s] : m_milestones)
        say(QStringLiteral("  %1: %2").arg(name, describe(s)));
    say(QStringLiteral("  end of run: %1").arg(describe(final)));
    qint64 low = -1, high = -1;
    bool full = false;
    std::array<int, Channels> mostLines{};
    for (const Sample &s : m_samples) {
        for (int c = 0; c < Channels; ++c)
            mostLines[c] = qMax(mostLines[c], s.listLines[c]);
        bool allFull = true;
        for (const int lines : s.listLines)
            allFull = allFull && lines >= reception::ChannelList::MaxLines;
        full = full || allFull;
        if (full) {
            low = low < 0 ? s.memory.rssKb : qMin(low, s.memory.rssKb);
            high = qMax(high, s.memory.rssKb);
        }
    }
    say(QStringLiteral("  RSS over %1 one-second samples once the lists were full: %2 to %3")
            .arg(m_samples.size())
            .arg(mb(low), mb(high)));
    say(QStringLiteral("  most lines ever in a list: %1/%2/%3/%4/%5 (bound %6)")
            .arg(mostLines[0])
            .arg(mostLines[1])
            .arg(mostLines[2])
            .arg(mostLines[3])
            .arg(mostLines[4])
            .arg(reception::ChannelList::MaxLines));
    // The kernel brings VmHWM up to date only now and then, so the highest
    // figure any sample saw is the peak.
    qint64 peak = qMax(afterClose.peakKb, afterClose.rssKb);
    for (const Sample &s : m_samples)
        peak = qMax(peak, qMax(s.memory.peakKb, s.memory.rssKb));
    for (const auto &milestone : m_milestones)
        peak = qMax(peak, qMax(milestone.second.memory.peakKb, milestone.second.memory.rssKb));
    say(QStringLiteral("  after close: RSS=%1; peak over the run (VmHWM)=%2").arg(mb(afterClose.rssKb), mb(peak)));

    say(QString());
    say(QStringLiteral("== shutdown"));
    QFile settings(m_dir.filePath(QStringLiteral("velbrink7.dat")));
    const QByteArray saved = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    say(QStringLiteral("  velbrink7.dat after close: %1").arg(QString::fromLatin1(saved.toPercentEncoding())));
    say(QStringLiteral("  dialogs during the run: %1")
            .arg(m_dialogs.isEmpty() ? QStringLiteral("none") : m_dialogs.join(QStringLiteral(" | "))));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::ApplicationTitle));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak run of the window on all five channels at once."));
    parser.addHelpOption();
    const QCommandLineOption datagrams(QStringLiteral("datagrams"), QStringLiteral("Datagrams in all (default 1000000)."),
                                       QStringLiteral("N"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Datagrams per second overall; 0 sends back to back (default 2500)."),
                                  QStringLiteral("R"));
    const QCommandLineOption every(QStringLiteral("print-every"),
                                   QStringLiteral("Seconds between progress lines (default 10)."), QStringLiteral("S"));
    parser.addOptions({datagrams, rate, every});
    parser.process(application);

    Options options;
    bool ok = true;
    if (parser.isSet(datagrams))
        options.datagrams = parser.value(datagrams).toULongLong(&ok);
    if (ok && parser.isSet(rate))
        options.rate = parser.value(rate).toDouble(&ok);
    if (ok && parser.isSet(every))
        options.printEvery = parser.value(every).toInt(&ok);
    if (!ok || options.datagrams == 0 || options.rate < 0 || options.printEvery < 1) {
        say(QStringLiteral("bad option; see --help"));
        return 2;
    }
    Soak soak(options);
    return soak.run();
}
