// Reads a capture file, pcap or pcapng as tcpdump, Wireshark, dumpcap and
// tshark write them, frame by frame, through libpcap's savefile API. Only
// reading lives here; a writer for recordings goes beside it, on the same
// library, so that both speak the one format the field's tools open.
#pragma once

#include "capture/frame.h"
#include "common/result.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace capture {

// One frame as the file holds it. `bytes` stays valid until the next read.
struct CaptureRecord
{
    qint64 timeNs = 0; // since 1970, as the capturing machine's clock had it
    QByteArrayView bytes; // what the capture kept
    qint64 wireLength = 0; // the frame's length on the wire
};

class CaptureReader
{
public:
    ~CaptureReader();
    CaptureReader(const CaptureReader &) = delete;
    CaptureReader &operator=(const CaptureReader &) = delete;

    // Opens `path`. Fails with a sentence for the user when the file cannot
    // be read, is not a capture, or is one whose link layer is not read
    // here (Wi-Fi radio headers, USB, ...).
    static velbrin::Result<std::unique_ptr<CaptureReader>> open(const QString &path);

    LinkLayer linkLayer() const { return m_linkLayer; }
    // The link layer's name as libpcap gives it ("EN10MB", "LINUX_SLL").
    QString linkLayerName() const;

    enum class Step { Record, End, Error };
    // The next frame into `record`; End after the last; Error when the file
    // is cut short or damaged, with errorString() saying how.
    Step next(CaptureRecord *record);
    QString errorString() const { return m_error; }
    // Frames read so far.
    qint64 recordCount() const { return m_count; }

private:
    CaptureReader() = default;

    struct Handle; // libpcap's, kept out of this header
    Handle *m_handle = nullptr;
    LinkLayer m_linkLayer = LinkLayer::Ethernet;
    int m_dlt = 0;
    qint64 m_count = 0;
    QString m_error;
};

} // namespace capture
