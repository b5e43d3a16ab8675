// What a datagram becomes: its text (the bytes before the first zero byte,
// unchanged) and the line shown for it in the channel's list.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace reception {

// Largest datagram the program takes; a longer one is dropped whole.
inline constexpr qsizetype MaxDatagramSize = 1024;

// One datagram as it was received on a channel's port.
struct ReceivedDatagram
{
    int channel = 0;
    quint32 senderIPv4 = 0;
    QByteArray payload; // at most MaxDatagramSize bytes
};

// The bytes up to the first zero byte, or all of them.
QByteArrayView DatagramText(QByteArrayView payload);

// "a.b.c.d>" followed by the text, every byte shown as the one character of
// the same code (control characters and bytes above 127 kept).
QString DisplayLine(quint32 senderIPv4, QByteArrayView text);

} // namespace reception
