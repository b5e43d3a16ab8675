// What the command line asks of the sender: one text to a channel's port
// (--send), or a capture file played back to the channels' ports (--replay).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace sender {

inline constexpr const char *DefaultHost = "127.0.0.1";

struct SendRequest
{
    int channel = 0; // 0 to 4
    QByteArray text; // the datagram's bytes, escapes already read
    QString host = QString::fromLatin1(DefaultHost);
    int repeat = 1; // how many times
    int intervalMs = 1000; // between two of them
};

struct ReplayRequest
{
    QString file;
    // 1 keeps the capture's spacing, 2 halves it, 0.5 doubles it; 0 sends
    // back to back, each as soon as the system has taken the one before.
    double speed = 1.0;
    QString host = QString::fromLatin1(DefaultHost);
    QList<quint16> onlyPorts; // empty: all five channels' ports
};

} // namespace sender
