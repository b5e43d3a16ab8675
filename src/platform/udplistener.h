// A UDP socket bound to one port on every local IPv4 address, read in
// batches. Where the system allows, a whole run of waiting datagrams comes in
// with one call, which is what lets the program keep up with a burst while the
// kernel queue holds only a few hundred of them.
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

class UdpListener final : public QObject
{
    Q_OBJECT

public:
    // Gets each datagram: the sender's IPv4 address, the payload (at most
    // maxSize bytes) and whether the datagram was longer than maxSize.
    using Sink = std::function<void(quint32 senderIPv4, QByteArrayView payload, bool tooLong)>;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    // Binds to every local IPv4 address at port (0: any free port), with no
    // sharing of the address. False when that fails, for instance because
    // another program holds the port.
    bool bind(quint16 port);
    quint16 localPort() const;
    // The socket, for a second watcher on another thread. Only where
    // sharesReading() is true may two threads call readAll(), one at a time.
    qintptr descriptor() const;
    static bool sharesReading();
    QString errorString() const { return m_errorString; }

    // Reads every datagram waiting now, in order of arrival, until none is left.
    void readAll(qsizetype maxSize, const Sink &sink);

signals:
    // Datagrams are waiting.
    void readyRead();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    QString m_errorString;
};

} // namespace platform
