// Fuzz target for the path of one datagram: from its raw bytes to the line in
// the channel's list, the serial writes in both forms and the bytes appended
// to the data log. The first four input bytes are the sender's IPv4 address,
// the rest is the datagram.
#include "fuzzsupport.h"
#include "reception/datagram.h"
#include "redirect/serialform.h"
#include "storage/datalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdio>
#include <iconv.h>

namespace {

// What the log holds before each append, so an append that truncated or
// rewrote it shows.
const QByteArray OldLog("File created at 9:05:09\r\nearlier\r\n");

// One log directory per process; each input starts from OldLog.
const QTemporaryDir &logDirectory()
{
    static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velbrin-fuzz-XXXXXX"));
    fuzzing::check(dir.isValid(), "no temporary directory");
    return dir;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    fuzzing::check(file.open(QIODevice::ReadOnly), "log did not open for reading");
    return file.readAll();
}

// What the system's own converter (glibc's iconv) makes of each byte from
// 0x80 to 0x9F in Windows-1252: an oracle apart from the program's table. A
// byte it has no character for stays as its own code, a C1 control.
const std::array<char16_t, 32> &windows1252High()
{
    static const std::array<char16_t, 32> table = [] {
        std::array<char16_t, 32> high{};
        const iconv_t converter = iconv_open("UTF-16LE", "CP1252");
        fuzzing::check(converter != iconv_t(-1), "no CP1252 converter");
        for (int i = 0; i < 32; ++i) {
            char in = char(0x80 + i);
            unsigned char out[4] = {};
            char *inPointer = &in;
            char *outPointer = reinterpret_cast<char *>(out);
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            const bool converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1);
            high[size_t(i)] = converted ? char16_t(out[0] | (out[1] << 8)) : char16_t(0x80 + i);
        }
        iconv_close(converter);
        return high;
    }();
    return table;
}

void checkDisplayLine(quint32 sender, QByteArrayView text)
{
    char prefix[32];
    const int prefixLength = std::snprintf(prefix, sizeof prefix, "%u.%u.%u.%u>", sender >> 24,
                                           (sender >> 16) & 0xffu, (sender >> 8) & 0xffu, sender & 0xffu);
    const QString line = reception::displayLine(sender, text);
    fuzzing::check(line.size() == prefixLength + text.size(), "display line has the wrong length");
    for (int i = 0; i < prefixLength; ++i)
        fuzzing::check(line.at(i).unicode() == uchar(prefix[i]), "display line has the wrong address");
    // One character per byte, on one row: a control byte as its picture
    // (U+2400 + code, DEL as U+2421), 0x80 to 0x9F as Windows-1252 has them,
    // every other byte as its own code.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar byte = uchar(text[i]);
        const char16_t shown = byte < 0x20                 ? char16_t(0x2400 + byte)
                               : byte == 0x7f              ? u'\u2421'
                               : byte >= 0x80 && byte < 0xa0 ? windows1252High()[byte - 0x80]
                                                           : char16_t(byte);
        fuzzing::check(line.at(prefixLength + i).unicode() == shown, "display line does not show the byte as it should");
    }
}

void checkSerialWrites(QByteArrayView text)
{
    const QList<QByteArray> block = redirect::serialWrites(velbrin::SerialForm::TextAndCr, text);
    fuzzing::check(block.size() == 1, "text and CR is not one write");
    fuzzing::check(block.first() == text.toByteArray() + '\r', "text and CR write is not text + CR");

    const QList<QByteArray> bytes = redirect::serialWrites(velbrin::SerialForm::BytesOneByOne, text);
    fuzzing::check(bytes.size() == text.size(), "not one write per byte");
    for (qsizetype i = 0; i < bytes.size(); ++i)
        fuzzing::check(bytes[i].size() == 1 && bytes[i][0] == text[i], "byte write is not the text's byte");
}

void checkLogAppend(QByteArrayView text)
{
    const QString dir = logDirectory().path();
    const QString path = QDir(dir).filePath(QLatin1String(storage::DatalogFileName));
    {
        QFile file(path);
        fuzzing::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "log did not open for writing");
        fuzzing::check(file.write(OldLog) == OldLog.size(), "log was not written");
    }
    fuzzing::check(storage::appendToDatalog(dir, text), "append to an existing log failed");
    const QByteArray log = readAll(path);
    fuzzing::check(log == OldLog + text.toByteArray() + "\r\n", "log is not the old log + text + CR LF");

    // Each CR in the text ends a line of the log, and so does the CR LF after it;
    // byte 26 would end the count early, so only texts without it are counted.
    if (!text.contains('\x1a')) {
        QFile file(path);
        fuzzing::check(file.open(QIODevice::ReadOnly), "log did not open for counting");
        const velbrin::Result<qint64> counted = storage::countLines(file);
        fuzzing::check(counted.ok() && counted.value() == 2 + text.count('\r') + 1,
                       "log's line count does not follow the text's line ends");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    quint32 sender = 0;
    for (size_t i = 0; i < 4 && i < size; ++i)
        sender = sender << 8 | data[i];
    const size_t skip = size < 4 ? size : 4;
    const QByteArrayView payload(reinterpret_cast<const char *>(data) + skip, qsizetype(size - skip));
    if (payload.size() > velbrin::MaxDatagramSize)
        return -1; // the receiver drops these whole; nothing of them goes on

    const QByteArrayView text = reception::datagramText(payload);
    fuzzing::check(text.size() <= payload.size(), "text longer than the datagram");
    fuzzing::check(text == payload.first(text.size()), "text is not the start of the datagram");
    fuzzing::check(!text.contains('\0'), "text holds a zero byte");
    fuzzing::check(text.size() == payload.size() || payload[text.size()] == '\0',
                   "text stops before the first zero byte");

    checkDisplayLine(sender, text);
    checkSerialWrites(text);
    checkLogAppend(text);
    return 0;
}
