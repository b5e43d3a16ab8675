// What a datagram becomes: its text (the bytes before the first zero byte,
// unchanged) and the line shown for it in the channel's list.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace reception {

// The bytes up to the first zero byte, or all of them.
QByteArrayView datagramText(QByteArrayView payload);

// "a.b.c.d>" followed by the text, each byte shown as one character on one
// row: a control byte as its visible symbol (LF as U+240A, CR as U+240D, DEL
// as U+2421, and so on), every other byte as the character Windows-1252 has
// for it (0x80 as the euro sign, 0x92 as a right single quote, 0xE9 as e
// acute). The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) become the C1 control of the same code. Only the list shows
// this form (and draws the symbols and the C1 controls as letters in reverse
// video); the serial line and the log get the bytes.
QString displayLine(quint32 senderIPv4, QByteArrayView text);

// The sender's address in dotted decimal.
QString dottedAddress(quint32 senderIPv4);

} // namespace reception
