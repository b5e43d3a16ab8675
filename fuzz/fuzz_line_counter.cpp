// Fuzz target for the data log's line count: any bytes as "datalog.txt". The
// count must match a byte-by-byte count written out here, however the bytes
// arrive, and a read error must come back as an error, never as a count.
#include "fuzzsupport.h"
#include "storage/datalog.h"

#include <QBuffer>

#include <cstdint>

namespace {

// One byte at a time: a CR ends a line and takes an LF right after it along;
// any other byte (a lone LF too) belongs to a line; byte 26 ends the text.
qint64 referenceCount(const std::uint8_t *data, size_t size)
{
    qint64 count = 0;
    bool openLine = false;
    for (size_t i = 0; i < size && data[i] != 26; ++i) {
        if (data[i] == '\r') {
            ++count;
            openLine = false;
            if (i + 1 < size && data[i + 1] == '\n')
                ++i;
        } else {
            openLine = true;
        }
    }
    return openLine ? count + 1 : count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qint64 expected = referenceCount(data, size);

    {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        fuzzing::check(buffer.open(QIODevice::ReadOnly), "buffer did not open");
        const velbrin::Result<qint64> counted = storage::countLines(buffer);
        fuzzing::check(counted.ok(), "a count came with an error");
        fuzzing::check(counted.value() == expected, "count differs from the reference");
    }

    // Small pieces, so that CR and LF, or CR and byte 26, fall into different
    // reads. The first byte picks the piece size, the last where a read fails.
    const qsizetype chunk = size > 0 ? 1 + data[0] % 16 : 1;
    for (const qsizetype pieces : {qsizetype(1), chunk}) {
        fuzzing::ChunkedDevice device(bytes, pieces, -1);
        fuzzing::check(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered), "device did not open");
        const velbrin::Result<qint64> counted = storage::countLines(device);
        fuzzing::check(counted.ok(), "a count in pieces came with an error");
        fuzzing::check(counted.value() == expected, "count in pieces differs from the reference");
    }

    const qsizetype failAt = size > 0 ? qsizetype(data[size - 1]) * qsizetype(size) / 256 : 0;
    fuzzing::ChunkedDevice failing(bytes, chunk, failAt);
    fuzzing::check(failing.open(QIODevice::ReadOnly | QIODevice::Unbuffered), "device did not open");
    // The count needs every byte up to the first byte 26 (or the end, and
    // one more read to see it); a failure before that must show.
    const qsizetype mark = bytes.indexOf('\x1a');
    const bool mustFail = mark < 0 ? failAt <= bytes.size() : failAt <= mark;
    const velbrin::Result<qint64> got = storage::countLines(failing);
    if (mustFail) {
        fuzzing::check(!got.ok(), "a read error was counted over");
        fuzzing::check(got.message() == fuzzing::ChunkedDevice::FailureText, "the read error's text was lost");
    } else {
        fuzzing::check(got.ok(), "an unneeded failing read gave an error");
        fuzzing::check(got.value() == expected, "count before a late failure differs from the reference");
    }
    return 0;
}
