#include "app/statusline.h"

#include <QStringList>

namespace app {

StatusLine statusLine(quint16 udpPort, bool logged, const relay::ChannelReading &n)
{
    using Device = relay::ChannelReading::Device;
    StatusLine line;
    // Every datagram taken, too long ones included.
    const quint64 in = n.received + n.tooLong;
    if (n.listening == relay::ChannelReading::Listening::Taken) {
        line.text = QStringLiteral("%1 taken: receiving nothing").arg(udpPort);
        line.toolTip =
            QStringLiteral("UDP port %1 is held by another program; this channel receives nothing.").arg(udpPort);
        line.problem = true;
        return line;
    }

    QStringList parts{QStringLiteral("%1 in").arg(in)};
    QStringList words{QStringLiteral("Listening on UDP port %1.").arg(udpPort),
                      QStringLiteral("%1 datagrams received").arg(in)};
    if (n.device != Device::None || n.relayed > 0) {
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

    switch (n.device) {
    case Device::None:
        words << QStringLiteral("no serial port");
        break;
    case Device::Open:
        line.text += QStringLiteral(" COM%1").arg(n.comNumber);
        words << QStringLiteral("COM%1 open").arg(n.comNumber);
        break;
    case Device::Gone:
        line.text += QStringLiteral(" COM%1 gone").arg(n.comNumber);
        words << QStringLiteral("COM%1 went away; it opens again when it comes back").arg(n.comNumber);
        line.problem = true;
        break;
    }
    line.toolTip = words.join(QStringLiteral(", ")) + QLatin1Char('.');
    line.toolTip.replace(QStringLiteral("., "), QStringLiteral(". "));
    return line;
}

} // namespace app
