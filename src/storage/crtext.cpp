// Streaming reader for the program's text files.
#include "storage/crtext.h"

#include <QIODevice>

#include <cstring>

namespace storage {

namespace {
constexpr char EndOfFileMark = 26;
}

CrTextReader::CrTextReader(QIODevice &device)
    : m_device(device)
    , m_buffer(ChunkSize, Qt::Uninitialized)
{
}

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

void CrTextReader::skipLine()
{
    while (fill()) {
        const char *from = m_buffer.constData() + m_pos;
        const void *cr = std::memchr(from, '\r', size_t(m_end - m_pos));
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

} // namespace storage
