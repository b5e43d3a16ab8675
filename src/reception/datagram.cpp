#include "reception/datagram.h"

namespace reception {

QByteArrayView datagramText(QByteArrayView payload)
{
    const qsizetype zero = payload.indexOf('\0');
    return zero < 0 ? payload : payload.first(zero);
}

QString dottedAddress(quint32 senderIPv4)
{
    return QString::number(senderIPv4 >> 24) + QLatin1Char('.') + QString::number((senderIPv4 >> 16) & 0xff)
           + QLatin1Char('.') + QString::number((senderIPv4 >> 8) & 0xff) + QLatin1Char('.')
           + QString::number(senderIPv4 & 0xff);
}

QString displayLine(quint32 senderIPv4, QByteArrayView text)
{
    QString line = dottedAddress(senderIPv4);
    line.reserve(line.size() + 1 + text.size());
    line += QLatin1Char('>');
    for (const char byte : text) {
        const auto code = static_cast<uchar>(byte);
        if (code < 0x20)
            line += QChar(char16_t(0x2400 + code)); // the control pictures block
        else if (code == 0x7f)
            line += QChar(char16_t(0x2421));
        else
            line += QChar(char16_t(code));
    }
    return line;
}

} // namespace reception
