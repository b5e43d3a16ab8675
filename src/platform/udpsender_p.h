// What each system's file gives the command line's UDP sender: one attempt
// at a datagram, and what came of it. The sender decides what to do next.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <utility>

namespace platform::detail {

struct SendAttempt
{
    enum Outcome {
        Sent,
        // A signal came first: nothing was sent.
        Interrupted,
        // The interface's queue is full for the moment. Linux says so
        // instead of blocking, and Winsock may too.
        QueueFull,
        Failed,
    };
    SendAttempt(Outcome outcome, QString error = {}) : outcome(outcome), error(std::move(error)) {}

    Outcome outcome;
    // Why, for Failed: the system's words.
    QString error;
};

// Sends `payload` once as one datagram from `socket` to IPv4 `address`
// (host order), `port`.
SendAttempt sendOnce(qintptr socket, quint32 address, quint16 port, QByteArrayView payload);

} // namespace platform::detail
