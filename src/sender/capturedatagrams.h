// The datagrams of a capture file that go to the channels' ports, read in
// file order, with what was skipped counted by reason. The replay reads a
// file twice through this: once to check it whole and count, once to send.
#pragma once

#include "capture/capturefile.h"
#include "capture/frame.h"
#include "common/result.h"

#include <QList>

#include <memory>

namespace sender {

struct CapturedDatagram
{
    qint64 timeNs = 0;
    quint16 port = 0;
    QByteArrayView payload; // valid until the next read
};

class CaptureDatagrams
{
public:
    // `ports`: the ports whose datagrams are wanted; others count as "to
    // other ports".
    static velbrin::Result<std::unique_ptr<CaptureDatagrams>> open(const QString &path, QList<quint16> ports);

    enum class Step { Datagram, End, Error };
    // The next wanted datagram; frames skipped on the way are counted.
    Step next(CapturedDatagram *datagram);
    // After Error: what is wrong with the file, in a sentence.
    QString errorString() const;

    const capture::SkipCounts &counts() const { return m_counts; }
    const capture::CaptureReader &reader() const { return *m_reader; }

private:
    CaptureDatagrams(std::unique_ptr<capture::CaptureReader> reader, QString path, QList<quint16> ports);

    std::unique_ptr<capture::CaptureReader> m_reader;
    QString m_path;
    QList<quint16> m_ports;
    capture::SkipCounts m_counts;
};

// What a first reading of a capture found.
struct CaptureSummary
{
    qint64 datagrams = 0;
    qint64 firstTimeNs = 0; // of the first datagram
    qint64 lastTimeNs = 0; // of the last
    capture::SkipCounts counts;
    QList<qint64> perPort; // datagrams for each of the asked ports, in order
};

// Reads the whole file. Fails for a file that is no capture, is cut short
// or damaged, or holds no datagram to the ports, with one sentence saying
// which.
velbrin::Result<CaptureSummary> summarizeCapture(const QString &path, const QList<quint16> &ports);

// "3 of other protocols, 1 IP fragment": the skipped frames by reason,
// leaving out the reasons with none; "none" when nothing was skipped.
QByteArray describeSkips(const capture::SkipCounts &counts);

} // namespace sender
