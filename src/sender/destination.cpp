/*
 * Turns the host given on the command line into an IPv4 number, and such a number back into dotted
 * text.
 */
#include "sender/destination.h"

#include <QHostAddress>
#include <QHostInfo>

namespace sender {

velbrin::Result<quint32> resolveIpv4(const QString &host)
{
    QHostAddress address;
    // setAddress() only parses, so an IPv6 address such as ::1 is refused here without a name
    // lookup.
    if (address.setAddress(host)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            return velbrin::Result<quint32>::failure(
                host + QStringLiteral(" is not an IPv4 address; the channels listen on IPv4 only"));
        return velbrin::Result<quint32>::success(address.toIPv4Address());
    }
    // Blocks until the lookup ends; the first IPv4 address in the answer is taken.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &found : info.addresses()) {
        if (found.protocol() == QAbstractSocket::IPv4Protocol)
            return velbrin::Result<quint32>::success(found.toIPv4Address());
    }
    // A failed lookup and a host with no IPv4 address get different messages.
    if (info.error() != QHostInfo::NoError)
        return velbrin::Result<quint32>::failure(QStringLiteral("cannot find host ") + host + QStringLiteral(": ")
                                                 + info.errorString());
    return velbrin::Result<quint32>::failure(QStringLiteral("host ") + host + QStringLiteral(" has no IPv4 address"));
}

QString addressText(quint32 address)
{
    return QHostAddress(address).toString();
}

} // namespace sender
