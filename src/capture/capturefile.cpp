#include "capture/capturefile.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <pcap/pcap.h>

namespace capture {

struct CaptureReader::Handle
{
    pcap_t *pcap = nullptr;
};

namespace {

// libpcap's link-layer values (DLT_*) that frame.h reads. DLT_RAW is 12 on
// most systems and 14 on some BSDs; libpcap maps the file's LINKTYPE_RAW
// (101) onto the local one, so the constant from its header is the one.
std::optional<LinkLayer> linkLayerOf(int dlt)
{
    switch (dlt) {
    case DLT_EN10MB:
        return LinkLayer::Ethernet;
    case DLT_LINUX_SLL:
        return LinkLayer::LinuxCooked;
    case DLT_LINUX_SLL2:
        return LinkLayer::LinuxCooked2;
    case DLT_RAW:
        return LinkLayer::RawIp;
    case DLT_IPV4:
        return LinkLayer::Ipv4;
    case DLT_NULL:
    case DLT_LOOP:
        return LinkLayer::BsdLoopback;
    default:
        return std::nullopt;
    }
}

} // namespace

CaptureReader::~CaptureReader()
{
    if (m_handle)
        pcap_close(m_handle->pcap);
    delete m_handle;
}

velbrin::Result<std::unique_ptr<CaptureReader>> CaptureReader::open(const QString &path)
{
    using Opened = velbrin::Result<std::unique_ptr<CaptureReader>>;
    char error[PCAP_ERRBUF_SIZE] = {};
    // File names and messages in UTF-8 on every system (on Windows libpcap
    // would otherwise take the local code page).
    static const bool initialised = pcap_init(PCAP_CHAR_ENC_UTF_8, error) == 0;
    Q_UNUSED(initialised);
    // Nanoseconds whatever the file holds: pcapng often keeps them, and the
    // replay's pacing wants all the precision there is.
    pcap_t *pcap =
        pcap_open_offline_with_tstamp_precision(path.toUtf8().constData(), PCAP_TSTAMP_PRECISION_NANO, error);
    if (!pcap) {
        // libpcap says "unknown file format" for anything that is not a
        // capture, and names the system's reason when it cannot read it.
        const QString reason = QString::fromUtf8(error);
        const QFileInfo file(path);
        if (!file.exists())
            return Opened::failure(path + QStringLiteral(": no such file"));
        if (file.isFile() && file.size() == 0)
            return Opened::failure(path + QStringLiteral(" is an empty file, not a capture"));
        if (reason.contains(QLatin1String("unknown file format"))
            || reason.contains(QLatin1String("truncated dump file")) || reason.contains(QLatin1String("isn't a"))) {
            return Opened::failure(path + QStringLiteral(" is not a capture file (pcap or pcapng): ") + reason);
        }
        return Opened::failure(path + QStringLiteral(": ") + reason);
    }
    std::unique_ptr<CaptureReader> reader(new CaptureReader);
    reader->m_handle = new Handle{pcap};
    reader->m_dlt = pcap_datalink(pcap);
    const std::optional<LinkLayer> link = linkLayerOf(reader->m_dlt);
    if (!link) {
        return Opened::failure(path + QStringLiteral(" holds frames of link type ") + reader->linkLayerName()
                               + QStringLiteral(", which velbrin does not read (it reads Ethernet, Linux cooked, "
                                                "raw IP and BSD loopback)"));
    }
    reader->m_linkLayer = *link;
    return Opened::success(std::move(reader));
}

QString CaptureReader::linkLayerName() const
{
    const char *name = pcap_datalink_val_to_name(m_dlt);
    return name ? QString::fromLatin1(name) : QString::number(m_dlt);
}

CaptureReader::Step CaptureReader::next(CaptureRecord *record)
{
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    switch (pcap_next_ex(m_handle->pcap, &header, &data)) {
    case 1:
        ++m_count;
        record->timeNs = qint64(header->ts.tv_sec) * 1000000000 + qint64(header->ts.tv_usec);
        record->bytes = QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(header->caplen));
        record->wireLength = qint64(header->len);
        return Step::Record;
    case PCAP_ERROR_BREAK: // -2: no more frames
        return Step::End;
    default:
        m_error = QString::fromUtf8(pcap_geterr(m_handle->pcap));
        return Step::Error;
    }
}

} // namespace capture
