// Fuzz target for the capture reader: any bytes as a capture file, opened
// and read through libpcap as --replay reads it, every frame parsed; and
// any bytes as one frame under each link layer. A datagram's payload must
// lie inside its frame, go to a port asked for, and be no longer than the
// frame; a frame cut by the capture is never a datagram.
#include "capture/capturefile.h"
#include "capture/frame.h"
#include "common/channeltable.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::array<quint16, velbrin::ChannelCount> Ports = velbrin::productionPorts();
constexpr std::array<capture::LinkLayer, 6> Links = {
    capture::LinkLayer::Ethernet, capture::LinkLayer::LinuxCooked, capture::LinkLayer::LinuxCooked2,
    capture::LinkLayer::RawIp,    capture::LinkLayer::Ipv4,        capture::LinkLayer::BsdLoopback,
};

void checkFrame(capture::LinkLayer link, QByteArrayView bytes, qint64 wireLength)
{
    const capture::Frame frame = capture::parseFrame(link, bytes, wireLength, Ports);
    if (frame.verdict != capture::Verdict::Datagram) {
        fuzzing::check(frame.payload.isEmpty(), "a skipped frame came with a payload");
        return;
    }
    fuzzing::check(std::find(Ports.begin(), Ports.end(), frame.destinationPort) != Ports.end(),
                   "a datagram to a port not asked for");
    fuzzing::check(frame.payload.size() + 8 + 20 <= bytes.size(), "a payload longer than its frame allows");
    fuzzing::check(frame.payload.isEmpty()
                       || (frame.payload.data() >= bytes.data()
                           && frame.payload.data() + frame.payload.size() <= bytes.data() + bytes.size()),
                   "a payload outside its frame");
}

QString scratchFile()
{
    // Memory-backed where there is such a folder: one file, written again
    // for every input.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz-capture-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz-capture-XXXXXX"));
    return dir.filePath(QStringLiteral("input.pcap"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The bytes as one frame under every link layer, whole and as cut by a
    // snap length.
    for (const capture::LinkLayer link : Links) {
        checkFrame(link, bytes, bytes.size());
        checkFrame(link, bytes.first(bytes.size() / 2), bytes.size());
    }

    // The bytes as a capture file.
    const QString path = scratchFile();
    {
        QFile file(path);
        fuzzing::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file did not open");
        fuzzing::check(file.write(bytes.data(), bytes.size()) == bytes.size(), "scratch file not written");
    }
    auto opened = capture::CaptureReader::open(path);
    if (!opened.ok()) {
        fuzzing::check(!opened.message().isEmpty(), "a refusal without a reason");
        return 0;
    }
    capture::CaptureReader &reader = *opened.value();
    capture::CaptureRecord record;
    for (int i = 0; i < 100000; ++i) {
        const capture::CaptureReader::Step step = reader.next(&record);
        if (step == capture::CaptureReader::Step::End)
            break;
        if (step == capture::CaptureReader::Step::Error) {
            fuzzing::check(!reader.errorString().isEmpty(), "a read error without a reason");
            break;
        }
        fuzzing::check(record.bytes.size() <= bytes.size(), "a frame longer than the file");
        checkFrame(reader.linkLayer(), record.bytes, record.wireLength);
        if (record.wireLength > record.bytes.size()) {
            const capture::Frame frame =
                capture::parseFrame(reader.linkLayer(), record.bytes, record.wireLength, Ports);
            fuzzing::check(frame.verdict != capture::Verdict::Datagram
                               || frame.payload.data() + frame.payload.size()
                                      <= record.bytes.data() + record.bytes.size(),
                           "a datagram read past what the capture kept");
        }
    }
    return 0;
}
