// Streaming reader for the program's text files.
#include "storage/crtext.h"

#include <QIODevice>

#include <cstring>

namespace storage {

namespace {

constexpr char EndOfFileMark = 26;

bool isBlank(char c)
{
    return static_cast<uchar>(c) <= ' ';
}

// The first byte in [from, to) that is not a blank, or `to`. Eight bytes at a
// time while they are all blanks: adding 95 to a byte below 128 sets its top
// bit exactly when the byte is above 32, and a byte of 128 or more has that
// bit set already; no sum of bytes that are all 32 or less carries.
const char *skipBlankBytes(const char *from, const char *to)
{
    constexpr quint64 EachByte = 0x0101010101010101ULL;
    while (to - from >= 8) {
        quint64 word;
        std::memcpy(&word, from, sizeof word);
        if (((word + EachByte * (127 - ' ')) | word) & (EachByte * 0x80))
            break; // a byte above 32 among these eight
        from += 8;
    }
    while (from != to && isBlank(*from))
        ++from;
    return from;
}

} // namespace

CrTextReader::CrTextReader(QIODevice &device) : m_device(device), m_buffer(ChunkSize, Qt::Uninitialized)
{}

bool CrTextReader::readChunk()
{
    m_pos = m_end = 0;
    if (m_finished)
        return false;
    const qint64 got = m_device.read(m_buffer.data(), m_buffer.size());
    if (got <= 0) {
        m_finished = true;
        if (got < 0) {
            m_failed = true;
            m_error = m_device.errorString();
        }
        return false;
    }
    m_end = static_cast<qsizetype>(got);
    if (const void *mark = std::memchr(m_buffer.constData(), EndOfFileMark, size_t(m_end))) {
        m_end = static_cast<const char *>(mark) - m_buffer.constData();
        m_finished = true;
    }
    return m_end > 0;
}

void CrTextReader::skipLine(bool *runOn)
{
    bool afterLf = false;
    while (fill()) {
        const char *from = m_buffer.constData() + m_pos;
        const void *cr = std::memchr(from, '\r', size_t(m_end - m_pos));
        if (runOn) {
            // Only the caller that asks pays for the look.
            const char *const to = cr ? static_cast<const char *>(cr) : m_buffer.constData() + m_end;
            for (const char *p = from; p != to && !*runOn; ++p) {
                if (*p == '\n')
                    afterLf = true;
                else if (afterLf && !isBlank(*p))
                    *runOn = true;
            }
        }
        if (!cr) {
            m_pos = m_end;
            continue;
        }
        m_pos += static_cast<const char *>(cr) - from + 1;
        // The LF may start the next chunk; peek() fetches it.
        if (peek() == '\n')
            ++m_pos;
        return;
    }
}

void CrTextReader::skipBlanks()
{
    // A chunk at a time, eight bytes a step: a file may hold any amount of
    // blanks (a gigabyte of zero bytes where the settings should be), and
    // skipping them should cost little more than reading them.
    while (fill()) {
        const char *const begin = m_buffer.constData();
        const char *const end = begin + m_end;
        const char *const next = skipBlankBytes(begin + m_pos, end);
        m_pos = next - begin;
        if (next != end)
            return;
    }
}

QByteArray CrTextReader::takeWord(qsizetype maxLength)
{
    QByteArray word;
    while (word.size() < maxLength && fill()) {
        const char *const from = m_buffer.constData() + m_pos;
        const qsizetype room = qMin(maxLength - word.size(), m_end - m_pos);
        qsizetype length = 0;
        while (length < room && !isBlank(from[length]))
            ++length;
        word.append(from, length);
        m_pos += length;
        if (length < room) // a blank ends it
            break;
    }
    return word;
}

} // namespace storage
