// A UDP socket bound to one port on every local IPv4 address, read in
// batches: where the system allows, a whole run of waiting datagrams comes in
// with one call. It asks for a receive queue of ReceiveQueueBytes, so that a
// burst waits in the kernel rather than being dropped there while the
// program is busy with a serial write or a log append.
#pragma once

#include "common/result.h"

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
    // One datagram as read: valid only while the sink runs.
    struct Received
    {
        quint32 senderIPv4 = 0; // host order
        quint16 senderPort = 0;
        QByteArrayView payload; // at most maxSize bytes
        qint64 length = 0; // the datagram's whole length, even when it was longer than maxSize
        bool tooLong = false; // longer than maxSize: payload holds its first maxSize bytes
    };
    using Sink = std::function<void(const Received &datagram)>;

    static constexpr int ReceiveQueueBytes = 4 * 1024 * 1024;

    explicit UdpListener(QObject *parent = nullptr);
    ~UdpListener() override;

    // Binds to every local IPv4 address at port (0: any free port), with no
    // sharing of the address. Fails with the system's message, for instance
    // because another program holds the port.
    velbrin::Result<> bind(quint16 port);
    quint16 localPort() const;
    // The receive queue the system granted, in bytes (it may cap the request).
    int receiveQueueSize() const;

    // Reads the datagrams waiting now, in order of arrival, until none is
    // left or `limit` have been read. A limit lets the thread that reads do
    // other work in a flood that never lets up; readyRead() comes again while
    // datagrams wait.
    void read(qsizetype maxSize, int limit, const Sink &sink);

signals:
    // Datagrams are waiting.
    void readyRead();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
