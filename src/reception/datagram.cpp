#include "reception/datagram.h"

namespace reception {

QByteArrayView DatagramText(QByteArrayView payload)
{
    const qsizetype zero = payload.indexOf('\0');
    return zero < 0 ? payload : payload.first(zero);
}

QString DisplayLine(quint32 senderIPv4, QByteArrayView text)
{
    QString line;
    line.reserve(16 + text.size());
    line += QString::number(senderIPv4 >> 24) + QLatin1Char('.')
          + QString::number((senderIPv4 >> 16) & 0xff) + QLatin1Char('.')
          + QString::number((senderIPv4 >> 8) & 0xff) + QLatin1Char('.')
          + QString::number(senderIPv4 & 0xff) + QLatin1Char('>');
    line += QLatin1String(text.data(), text.size());
    return line;
}

} // namespace reception
