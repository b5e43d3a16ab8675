// A look at every datagram the listeners take in, before the relay handles
// it: what a recording of the traffic needs. The relay thread calls tap() for
// each datagram in order of arrival, and must never wait in it; whoever
// implements it copies what it needs and returns.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace velbrin {

struct TappedDatagram
{
    qint64 arrivalUs = 0; // since 1970, as this machine's clock has it
    quint32 senderIPv4 = 0; // host order
    quint16 senderPort = 0;
    quint16 port = 0; // the listener's port, where it was sent to
    QByteArrayView payload; // what the listener kept (at most the largest text it takes)
    qint64 length = 0; // the datagram's whole length, more than payload's for one too long
};

class DatagramTap
{
public:
    virtual ~DatagramTap() = default;
    // On the relay thread; valid only for the call.
    virtual void tap(const TappedDatagram &datagram) noexcept = 0;
};

} // namespace velbrin
