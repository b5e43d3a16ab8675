// The serial port over QSerialPort: device naming, the exclusive open and how
// its failures divide into "unavailable" and real errors, the transmit buffer
// rule, and noticing a device that goes away while open. The same on every
// system; what a system adds is in serialport_posix.cpp or serialport_win.cpp.
#include "platform/serialport.h"

#include "platform/diagnostics.h"

#include "platform/serialport_p.h"

#include <utility>

namespace platform {

namespace {

// The user sees "COM port N unavailable!"; why, and for which device, goes to
// the developers' log.
void logRefusal(quint16 comNumber, const QString &path, const QString &reason)
{
    qCInfo(lcVelbrin).noquote() << QStringLiteral("COM port %1 (%2) not opened: %3").arg(comNumber).arg(path, reason);
}

} // namespace

SerialPort::SerialPort(const QString &workingDirectory, QObject *parent)
    : QObject(parent), m_workingDirectory(workingDirectory)
{
    createDevice();
}

void SerialPort::createDevice()
{
    m_port = new QSerialPort(this);
    m_port->setObjectName(QStringLiteral("device"));
    // Nothing is ever read from the line, but what arrives must not pile up:
    // a bounded read buffer, emptied as soon as anything comes in.
    m_port->setReadBufferSize(TransmitBufferSize);
    connect(m_port, &QSerialPort::readyRead, this, [this] { static_cast<void>(m_port->readAll()); });
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialPort::onError);
    connect(m_port, &QSerialPort::bytesWritten, this, &SerialPort::bytesTaken);
}

SerialPort::~SerialPort()
{
    // Without discarding the output first, closing a real line could wait
    // for the queued bytes to go out.
    close();
}

QString SerialPort::devicePath(quint16 comNumber, const QString &workingDirectory)
{
    if (comNumber == 0)
        return {};
    const QString name = QStringLiteral("COM%1").arg(comNumber);
    return detail::devicePath(name, comNumber, workingDirectory);
}

void SerialPort::setComNumber(quint16 comNumber)
{
    m_comNumber = comNumber;
}

void SerialPort::setBaudRate(qint32 baud)
{
    m_baudRate = baud;
    if (isOpen() && !m_port->setBaudRate(baud))
        qCWarning(lcVelbrin) << "COM" << m_comNumber << "refused" << baud << "baud:" << m_port->errorString();
}

velbrin::Result<velbrin::PortOpened> SerialPort::open()
{
    using velbrin::ErrorKind;
    using Opening = velbrin::Result<velbrin::PortOpened>;
    if (isOpen())
        return Opening::success(velbrin::PortOpened::AlreadyOpen);
    close(); // a device that went away may still wait for its deferred close

    const QString path = devicePath(m_comNumber, m_workingDirectory);
    if (path.isEmpty())
        return Opening::failure(ErrorKind::NotFound, QStringLiteral("COM port 0 names no device"));
    if (const velbrin::Result<> device = detail::maybeSerialDevice(path); !device.ok()) {
        logRefusal(m_comNumber, path, device.message());
        // What cannot even be looked at is no device to use either.
        return Opening::failure(device.kind() == ErrorKind::NotFound ? ErrorKind::NotFound : ErrorKind::Unusable,
                                device.message());
    }

    m_port->setPortName(path);
    m_port->setBaudRate(m_baudRate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port->error();
        QString why = m_port->errorString();
        m_port->clearError();
        const QString hint = error == QSerialPort::PermissionError ? detail::permissionHint(path) : QString();
        why += hint;
        logRefusal(m_comNumber, path, why);
        if (error == QSerialPort::DeviceNotFoundError)
            return Opening::failure(ErrorKind::NotFound, why);
        // Held by someone else (QSerialPort's lock file, the terminal's own
        // exclusive flag), unless the device's mode bars this user: then the
        // hint names the group to join.
        if (error == QSerialPort::PermissionError)
            return Opening::failure(hint.isEmpty() ? ErrorKind::InUse : ErrorKind::Unusable, why);
        // Not a terminal, or it would not open at all.
        if (!detail::deviceRefused(path))
            return Opening::failure(ErrorKind::Unusable, why);
        return Opening::failure(ErrorKind::Failed, why);
    }
    ++m_session;

    // A real line raises both on open anyway; some devices (pseudo-terminals,
    // some adapters) have no modem lines and refuse the request, which does
    // not stop them carrying data.
    if (!m_port->setDataTerminalReady(true))
        qCInfo(lcVelbrin) << "DTR not asserted on" << path << ":" << m_port->errorString();
    if (!m_port->setRequestToSend(true))
        qCInfo(lcVelbrin) << "RTS not asserted on" << path << ":" << m_port->errorString();
    m_port->clearError();
    return Opening::success(velbrin::PortOpened::Opened);
}

bool SerialPort::isOpen() const
{
    return m_port->isOpen() && !m_lost;
}

void SerialPort::close()
{
    ++m_session;
    // Taken before it is reset: a device that went away will never take
    // what is still queued for it, and its output is discarded whatever
    // bytesUnsent() can tell of a device that no longer answers.
    const bool lost = std::exchange(m_lost, false);
    if (!m_port->isOpen())
        return;
    {
        // Errors from a device that is already gone mean nothing while closing.
        const QSignalBlocker quiet(m_port);
        // Only what is still unsent is discarded: the system may also drop
        // bytes it has taken for the device and counts as sent (a
        // pseudo-terminal's bytes on their way to the other side).
        if (lost || bytesUnsent() > 0)
            m_port->clear(QSerialPort::Output);
        m_port->close();
        m_port->clearError();
    }
    if (detail::closeKeepsWriteInFlight()) {
        m_port->disconnect(this);
        m_port->deleteLater();
        createDevice();
    }
}

bool SerialPort::write(QByteArrayView block)
{
    const bool queued = queue(block);
    push();
    return queued && !m_lost;
}

bool SerialPort::queue(QByteArrayView block)
{
    if (!isOpen())
        return false;
    // QSerialPort's own buffer has no limit; ours does.
    if (block.size() > TransmitBufferSize - m_port->bytesToWrite())
        return false;
    if (block.isEmpty())
        return true;
    return m_port->write(block.data(), block.size()) == block.size();
}

void SerialPort::push()
{
    // write() only queues; without this nothing reaches the device until the
    // event loop runs again, and a burst would be refused for no reason.
    if (!isOpen() || m_port->bytesToWrite() == 0)
        return;
    m_port->flush();
    detail::collectFinishedWrites(*m_port, [this] { return isOpen(); });
}

qint64 SerialPort::bytesQueued() const
{
    return m_port->isOpen() ? m_port->bytesToWrite() : 0;
}

qint64 SerialPort::bytesUnsent() const
{
    if (!isOpen())
        return 0;
    return m_port->bytesToWrite() + detail::bytesInSystemQueue(*m_port);
}

void SerialPort::onError(QSerialPort::SerialPortError error)
{
    if (m_lost || !m_port->isOpen())
        return;
    bool gone = false;
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // Reads only drain the line, and a write fails only when the device
        // does; either way it will not recover, and QSerialPort would go on
        // retrying in a busy loop.
        gone = true;
        break;
    case QSerialPort::ResourceError:
        // Also what a full device queue looks like (EAGAIN): only a device
        // that hung up is gone.
        gone = deviceIsGone();
        break;
    default:
        break;
    }
    if (!gone)
        return;

    qCInfo(lcVelbrin) << "COM" << m_comNumber << "went away:" << m_port->errorString();
    m_lost = true;
    // Closing here would delete QSerialPort's notifier from inside its own
    // event; close once control is back in the event loop. m_lost keeps
    // writes out until then.
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        this, [this, session] { finishLost(session); }, Qt::QueuedConnection);
}

bool SerialPort::deviceIsGone() const
{
    return detail::deviceIsGone(*m_port);
}

void SerialPort::finishLost(quint64 session)
{
    if (session != m_session || !m_lost)
        return; // closed (and perhaps reopened) meanwhile
    close();
    emit lost();
}

} // namespace platform
