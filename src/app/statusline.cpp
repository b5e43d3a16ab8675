/*
 * Turns one reading of a channel into the short pieces of its status line and a tool tip of whole
 * sentences. statusLine() builds both side by side: a state or count adds a piece through the add
 * lambda and its wording to the tool tip, so the two tell the same things in the same order. The
 * pieces carry counts shortened by shortCount(), the tool tip the full numbers. No state is kept
 * between calls; the result depends on the arguments alone.
 */
#include "app/statusline.h"

#include <QStringList>

namespace app {

namespace {

// Each unit is rounded down: 119 s reads "1 min ago".
QString elapsed(qint64 ms)
{
    const qint64 s = ms / 1000;
    if (s < 1)
        return QStringLiteral("just now");
    if (s < 60)
        return QStringLiteral("%1 s ago").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min ago").arg(s / 60);
    // Hours run up to 47, so the days begin at 2 and the fixed plural fits: 200000 s / 86400 gives
    // "2 days ago".
    if (s < 48 * 3600)
        return QStringLiteral("%1 h ago").arg(s / 3600);
    return QStringLiteral("%1 days ago").arg(s / (24 * 3600));
}

// Tenths of a second, rounded down: "2.1".
QString seconds(qint64 ms)
{
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000 / 100);
}

// Zero takes the plural as well: "0 texts received".
QString plural(quint64 n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString StatusLine::text() const
{
    // newLine has no effect here; it matters only to a display that lays the pieces out itself.
    QStringList parts;
    for (const Piece &piece : pieces)
        parts << piece.text;
    return parts.join(QLatin1Char(' '));
}

QString shortCount(quint64 count)
{
    if (count < 10000)
        return QString::number(count);
    static constexpr char Units[] = {'k', 'M', 'G', 'T', 'P', 'E'};
    quint64 scale = 1000;
    int unit = 0;
    // The scale climbs by thousands until fewer than 1000 units are left: 4567890 / 1000 = 4567 is
    // too many, so the scale becomes 1000000 and the letter M. The largest quint64, about 18.4 *
    // 10^18, ends at E with a scale of 10^18, which still fits the type.
    while (count / scale >= 1000 && unit + 1 < int(sizeof Units)) {
        scale *= 1000;
        ++unit;
    }
    const quint64 whole = count / scale;
    const QChar letter = QLatin1Char(Units[unit]);
    // Three digits need no decimal: 123456 gives whole = 123 and "123k".
    if (whole >= 100)
        return QString::number(whole) + letter;
    // The decimal is cut off, not rounded: 12999 leaves 999 / 100 = 9, so "12.9k" and not "13.0k".
    const quint64 tenth = count % scale / (scale / 10);
    return QStringLiteral("%1.%2").arg(whole).arg(tenth) + letter;
}

StatusLine statusLine(const relay::ChannelReading &reading, bool logged, qint32 unavailableAtStart, bool takenByService)
{
    using Listening = relay::ChannelReading::Listening;
    using Device = relay::ChannelReading::Device;
    StatusLine line;
    QStringList words;
    // One problem piece makes the whole line a problem, and a harmless piece added later does not
    // clear it.
    const auto add = [&line](const QString &text, bool problem, bool newLine = false) {
        line.pieces.append({text, problem, newLine});
        line.problem = line.problem || problem;
    };

    switch (reading.listening) {
    case Listening::Waiting:
        add(QStringLiteral("%1 waiting").arg(reading.udpPort), false);
        words << QStringLiteral("UDP port %1 is not listened on yet.").arg(reading.udpPort);
        break;
    case Listening::Yes:
        add(QStringLiteral("%1 listening").arg(reading.udpPort), false);
        words << QStringLiteral("Listening on UDP port %1.").arg(reading.udpPort);
        break;
    case Listening::Taken:
        if (takenByService) {
            add(QStringLiteral("%1 taken by the Velbrin service").arg(reading.udpPort), true);
            words << QStringLiteral("UDP port %1 is held by the Velbrin service, which relays this channel "
                                    "(velbrin --status --service tells how it is doing); this window receives "
                                    "nothing on it.")
                         .arg(reading.udpPort);
            break;
        }
        add(QStringLiteral("%1 port taken").arg(reading.udpPort), true);
        words << QStringLiteral("UDP port %1 is held by another program; this channel receives nothing.")
                     .arg(reading.udpPort);
        break;
    }

    const QString com = QStringLiteral("COM%1").arg(reading.comNumber);
    switch (reading.device) {
    case Device::None:
        // Looked at only while no device is chosen: once a port is picked, the other cases apply
        // and the failed start no longer shows.
        if (unavailableAtStart != 0) {
            // What to do about it, word by word so that it flows over the
            // strip's lines; it always shows whole.
            const QString was = QStringLiteral("COM%1").arg(unavailableAtStart);
            QString advice = QStringLiteral("at start");
            QString sentence =
                QStringLiteral("%1 was unavailable at start-up, and the channel went back to NONE.").arg(was);
            // The selectors offer C1 to C10 only, so for COM12 the advice ends after "at start".
            if (unavailableAtStart > 0 && unavailableAtStart <= 10) {
                advice += QStringLiteral(": pick C%1 once it is plugged in").arg(unavailableAtStart);
                sentence += QStringLiteral(" Pick C%1 once it is plugged in.").arg(unavailableAtStart);
            }
            add(was + QStringLiteral(" unavailable"), true, true);
            for (const QString &word : advice.split(QLatin1Char(' ')))
                add(word, true);
            // Counts the listening piece, the device piece and the words of advice, for COM3 1 + 1
            // + 9 = 11. It has to be set before the counts are added, or they would be taken as
            // essential too.
            line.essential = int(line.pieces.size());
            words << sentence;
            break;
        }
        add(QStringLiteral("no device"), false, true);
        words << QStringLiteral("No serial device is chosen.");
        break;
    case Device::Open:
        add(com, false, true);
        words << QStringLiteral("%1 is open at %2 baud.").arg(com).arg(reading.baudRate);
        break;
    case Device::Gone:
        add(com + QStringLiteral(" gone"), true, true);
        words << QStringLiteral("%1 went away; it opens again when it comes back.").arg(com);
        break;
    }

    QStringList counts{plural(reading.received, "text received", "texts received")};
    add(shortCount(reading.received) + QStringLiteral(" in"), false, true);
    // With no device a zero would tell nothing, but texts already relayed stay in view after the
    // channel goes back to none.
    if (reading.device != Device::None || reading.relayed > 0) {
        add(shortCount(reading.relayed) + QStringLiteral(" out"), false);
        counts << QStringLiteral("%1 relayed").arg(reading.relayed);
    }
    // Refused, cut and too long stay out of the line at zero; above it, each marks the line as a
    // problem for as long as the reading carries the count.
    if (reading.refused > 0) {
        add(shortCount(reading.refused) + QStringLiteral(" refused"), true);
        counts << QStringLiteral("%1 refused (not sent: no room in the device, or the device not open)")
                      .arg(reading.refused);
    }
    if (reading.cut > 0) {
        add(shortCount(reading.cut) + QStringLiteral(" cut"), true);
        counts << QStringLiteral("%1 cut (sent in part: the device filled up in mid-text)").arg(reading.cut);
    }
    if (reading.tooLong > 0) {
        add(shortCount(reading.tooLong) + QStringLiteral(" too long"), true);
        counts << plural(reading.tooLong, "datagram longer than 1024 bytes dropped",
                         "datagrams longer than 1024 bytes dropped");
    }
    if (logged) {
        add(shortCount(reading.logged) + QStringLiteral(" logged"), false);
        counts << QStringLiteral("%1 logged").arg(reading.logged);
    }
    // counts holds at least the received texts, so this sentence is never empty: "5 texts
    // received, 4 relayed."
    words << counts.join(QStringLiteral(", ")) + QLatin1Char('.');

    // A negative time stands for no datagram at all; zero is one that has just come.
    if (reading.msSinceLastDatagram < 0) {
        add(QStringLiteral("nothing yet"), false, true);
        words << QStringLiteral("Nothing has arrived yet.");
    } else {
        add(QStringLiteral("last ") + elapsed(reading.msSinceLastDatagram), false, true);
        words << QStringLiteral("The last datagram arrived %1.").arg(elapsed(reading.msSinceLastDatagram));
    }

    const qint64 behind = reading.backlogMilliseconds();
    // Strictly above the limit: 500 ms is not shown, 501 ms reads "0.5 s behind". A device that is
    // gone has its own problem piece already.
    if (reading.device == Device::Open && behind > BacklogShownAboveMilliseconds) {
        add(QStringLiteral("%1 %2 s behind").arg(com, seconds(behind)), true, true);
        words << QStringLiteral("%1 is %2 s behind: %3 bytes wait for it.")
                     .arg(com, seconds(behind))
                     .arg(reading.backlogBytes);
    }
    line.toolTip = words.join(QLatin1Char(' '));
    return line;
}

} // namespace app
