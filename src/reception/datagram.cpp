#include "reception/datagram.h"

namespace reception {

namespace {

// What Windows-1252, the ANSI code page of the senders' machines, makes of
// the bytes 0x80 to 0x9F. Zero marks the five bytes it leaves undefined.
constexpr char16_t Windows1252High[32] = {
    0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, // 80
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,      // 88
    0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, // 90
    0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178, // 98
};

} // namespace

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
        else if (code >= 0x80 && code < 0xa0 && Windows1252High[code - 0x80])
            line += QChar(Windows1252High[code - 0x80]);
        else // Latin-1 and Windows-1252 agree; the five holes stay C1 controls
            line += QChar(char16_t(code));
    }
    return line;
}

} // namespace reception
