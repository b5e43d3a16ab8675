#include "app/statusline.h"

#include <QStringList>

namespace app {

StatusLine statusLine(quint16 udpPort, bool logged, const relay::ChannelStatus &status)
{
    StatusLine line;
    const relay::ChannelCounters &n = status.counters;
    if (!status.listening) {
        line.text = QStringLiteral("%1 taken: receiving nothing").arg(udpPort);
        line.toolTip =
            QStringLiteral("UDP port %1 is held by another program; this channel receives nothing.").arg(udpPort);
        line.problem = true;
        return line;
    }

    QStringList parts{QStringLiteral("%1 in").arg(n.received)};
    QStringList words{QStringLiteral("Listening on UDP port %1.").arg(udpPort),
                      QStringLiteral("%1 datagrams received").arg(n.received)};
    if (status.port != relay::ChannelStatus::Port::None || n.relayed > 0) {
        parts << QStringLiteral("%1 out").arg(n.relayed);
        words << QStringLiteral("%1 texts relayed to the serial port").arg(n.relayed);
    }
    if (n.refused > 0) {
        parts << QStringLiteral("%1 refused").arg(n.refused);
        words << QStringLiteral("%1 texts the serial device had no room for").arg(n.refused);
        line.problem = true;
    }
    if (n.tooLong > 0) {
        parts << QStringLiteral("%1 too long").arg(n.tooLong);
        words << QStringLiteral("%1 datagrams longer than 1024 bytes, dropped").arg(n.tooLong);
        line.problem = true;
    }
    if (logged) {
        parts << QStringLiteral("%1 log").arg(n.logged);
        words << QStringLiteral("%1 texts logged").arg(n.logged);
    }
    line.text = QStringLiteral("%1: ").arg(udpPort) + parts.join(QStringLiteral(" "));

    switch (status.port) {
    case relay::ChannelStatus::Port::None:
        words << QStringLiteral("no serial port");
        break;
    case relay::ChannelStatus::Port::Open:
        line.text += QStringLiteral(" COM%1").arg(status.comNumber);
        words << QStringLiteral("COM%1 open").arg(status.comNumber);
        break;
    case relay::ChannelStatus::Port::Vanished:
        line.text += QStringLiteral(" COM%1 gone").arg(status.comNumber);
        words << QStringLiteral("COM%1 went away; it opens again when it comes back").arg(status.comNumber);
        line.problem = true;
        break;
    }
    line.toolTip = words.join(QStringLiteral(", ")) + QLatin1Char('.');
    line.toolTip.replace(QStringLiteral("., "), QStringLiteral(". "));
    return line;
}

} // namespace app
