// One serial (COM) port as the program uses it: a COM number that names one
// fixed device, an exclusive open with fixed line settings, and output only,
// through a 4096-byte transmit buffer that takes a block whole or not at all.
#pragma once

#include "common/portopened.h"

#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <QString>

namespace platform {

class SerialPort final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 TransmitBufferSize = 4096;

    explicit SerialPort(const QString &workingDirectory, QObject *parent = nullptr);
    ~SerialPort() override;

    // The device that COM number N names, with links followed: COMN on
    // Windows; elsewhere the entry COMN in the working directory when there is
    // one, otherwise /dev/ttyS<N-1>. Empty for COM number 0, which names none.
    static QString devicePath(quint16 comNumber, const QString &workingDirectory);

    // Takes effect at the next open.
    void setComNumber(quint16 comNumber);
    quint16 comNumber() const { return m_comNumber; }

    // Applied at open (and at once to an open port); always with no parity,
    // 8 data bits, 1 stop bit and no flow control.
    void setBaudRate(qint32 baud);
    qint32 baudRate() const { return m_baudRate; }

    // Opens the device for exclusive use. Unavailable (the message says why):
    // NotFound, the device is missing; InUse, another program or another
    // port of this one holds it; Unusable, it is not a terminal or not this
    // user's to use. ErrorKind::Failed: the device opened but refused its
    // line settings, or another system error came up. A port that is
    // already open is left as it is (AlreadyOpen).
    [[nodiscard]] velbrin::Result<velbrin::PortOpened> open();
    bool isOpen() const;
    // Discards whatever is still queued for the device, here and in the
    // system, and closes at once.
    void close();

    // Queues the whole block if it fits in the free part of the transmit
    // buffer and hands it to the device at once; otherwise writes nothing.
    // False when refused, when the port is not open or when the device went
    // away meanwhile.
    bool write(QByteArrayView block);
    // The same test, without handing the block on: for a text written in
    // several writes, each one tested on its own, then pushed out together.
    bool queue(QByteArrayView block);
    // Hands what is queued to the device now, as far as it takes it.
    void push();
    // Bytes taken by write() that the device has not yet accepted.
    qint64 bytesQueued() const;
    // Those, and the bytes the device accepted that are still in the
    // system's output queue, not yet on the line (where the system tells).
    qint64 bytesUnsent() const;

signals:
    // The device went away while open; the port is already closed.
    void lost();
    // The device took bytes: bytesQueued() went down.
    void bytesTaken();

private:
    void createDevice();
    void onError(QSerialPort::SerialPortError error);
    bool deviceIsGone() const;
    void finishLost(quint64 session);

    QSerialPort *m_port = nullptr;
    QString m_workingDirectory;
    quint16 m_comNumber = 0;
    qint32 m_baudRate = 9600;
    // Counts opens, so that a close deferred from one open never hits a later one.
    quint64 m_session = 0;
    // Set on the first sign that the device went away: from then on the port
    // counts as closed and takes no writes, until the deferred close runs.
    bool m_lost = false;
};

} // namespace platform
