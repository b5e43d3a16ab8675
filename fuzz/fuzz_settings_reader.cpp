// Fuzz target for the settings-file reader: any bytes as "velbrink7.dat".
// The reader must end with the values read, "Invalid numeric input" or the
// device's read error, and nothing else; and what it reads must match a plain
// second reading of the same rules written out here.
#include "fuzzsupport.h"
#include "storage/settingsfile.h"

#include <QBuffer>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using Assignments = std::array<qint32, 5>;

const QString InvalidNumber = QStringLiteral("Invalid numeric input");
// What the channels hold before a load, so that untouched ones show.
const Assignments Before{-101, -102, -103, -104, -105};

struct Outcome
{
    QString error;
    Assignments values = Before;
};

int digitIn(char c, int base)
{
    const int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    return d < base ? d : -1;
}

// A token's value: measured by its significant digits first, so nothing can
// overflow on the way.
std::optional<qint32> referenceNumber(std::string_view token)
{
    int base = 10;
    bool negative = false;
    if (token.substr(0, 2) == "0x" || token.substr(0, 2) == "0X") {
        base = 16;
        token.remove_prefix(2);
    } else if (!token.empty() && (token[0] == '$' || token[0] == 'x' || token[0] == 'X')) {
        base = 16;
        token.remove_prefix(1);
    } else if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    if (token.empty())
        return std::nullopt;
    for (const char c : token) {
        if (digitIn(c, base) < 0)
            return std::nullopt;
    }
    while (token.size() > 1 && token[0] == '0')
        token.remove_prefix(1);
    if (token.size() > (base == 16 ? 8u : 10u))
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : token)
        value = value * std::uint64_t(base) + std::uint64_t(digitIn(c, base));
    if (base == 16)
        return static_cast<qint32>(static_cast<std::uint32_t>(value));
    if (negative)
        return value <= 2147483648u ? std::optional<qint32>(qint32(-std::int64_t(value))) : std::nullopt;
    return value <= 2147483647u ? std::optional<qint32>(qint32(value)) : std::nullopt;
}

// The reading rules, on the whole text at once.
Outcome referenceRead(std::string_view text)
{
    if (const size_t mark = text.find('\x1a'); mark != std::string_view::npos)
        text = text.substr(0, mark);
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };

    Outcome out;
    size_t pos = 0;
    for (qint32 &value : out.values) {
        while (pos < text.size() && blank(text[pos]))
            ++pos;
        if (pos == text.size()) {
            value = 0;
            continue;
        }
        const size_t start = pos;
        while (pos < text.size() && pos - start < 32 && !blank(text[pos]))
            ++pos;
        const std::optional<qint32> number = referenceNumber(text.substr(start, pos - start));
        if (!number) {
            out.error = InvalidNumber;
            return out;
        }
        value = *number;
        const size_t cr = text.find('\r', pos);
        pos = cr == std::string_view::npos ? text.size() : cr + 1;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    return out;
}

Outcome read(QIODevice &device)
{
    Outcome out;
    out.error = storage::readSettings(device, out.values).message();
    return out;
}

void expectSame(const Outcome &got, const Outcome &expected)
{
    fuzzing::check(got.error == expected.error, "reader's result differs from the reference");
    fuzzing::check(got.values == expected.values, "reader's values differ from the reference");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Outcome expected = referenceRead(std::string_view(bytes.constData(), size_t(bytes.size())));

    // The file as it is read in the program: one device, large reads.
    {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        fuzzing::check(buffer.open(QIODevice::ReadOnly), "buffer did not open");
        const Outcome got = read(buffer);
        fuzzing::check(got.error.isEmpty() || got.error == InvalidNumber,
                       "reader gave an error other than \"Invalid numeric input\"");
        expectSame(got, expected);
    }

    // The same bytes in small pieces: every line end and token can straddle
    // a boundary. The first byte picks the piece size, the last where a read
    // fails.
    const qsizetype chunk = size > 0 ? 1 + data[0] % 16 : 1;
    for (const qsizetype pieces : {qsizetype(1), chunk}) {
        fuzzing::ChunkedDevice device(bytes, pieces, -1);
        fuzzing::check(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered), "device did not open");
        expectSame(read(device), expected);
    }

    const qsizetype failAt = size > 0 ? qsizetype(data[size - 1]) * qsizetype(size) / 256 : 0;
    fuzzing::ChunkedDevice failing(bytes, chunk, failAt);
    fuzzing::check(failing.open(QIODevice::ReadOnly | QIODevice::Unbuffered), "device did not open");
    const Outcome got = read(failing);
    if (got.error != fuzzing::ChunkedDevice::FailureText) {
        // Finished without needing the bytes it could not have.
        expectSame(got, expected);
    } else {
        // The channels read before the failure, then the untouched ones.
        qsizetype k = 0;
        while (k < 5 && got.values[k] == expected.values[k])
            ++k;
        for (qsizetype c = k; c < 5; ++c)
            fuzzing::check(got.values[c] == Before[c], "a read error changed a later channel");
    }
    return 0;
}
