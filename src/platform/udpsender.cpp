// The command line's UDP sender: what to do when a send does not go.
#include "platform/udpsender.h"

#include "platform/udpsender_p.h"

#include <QThread>

namespace platform {

velbrin::Result<void> UdpSender::send(quint32 address, quint16 port, QByteArrayView payload)
{
    for (;;) {
        detail::SendAttempt attempt = detail::sendOnce(m_socket, address, port, payload);
        switch (attempt.outcome) {
        case detail::SendAttempt::Sent:
            return velbrin::Result<void>::success();
        case detail::SendAttempt::Interrupted:
            continue;
        case detail::SendAttempt::QueueFull:
            // Room comes as the interface sends what it holds: wait a
            // little and send again, so that a run at full speed loses
            // nothing on the sending side.
            QThread::msleep(1);
            continue;
        case detail::SendAttempt::Failed:
            return velbrin::Result<void>::failure(std::move(attempt.error));
        }
    }
}

} // namespace platform
