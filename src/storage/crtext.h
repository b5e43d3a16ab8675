// Streaming reader for the program's text files. A CR ends a line, and an LF
// right after it belongs to that line end; a lone LF does not end a line. A
// byte 26 (the old end-of-file mark) ends the file as if it ended there.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace storage {

// Reads a device in fixed chunks, so files of any size take constant memory.
// A read error ends the text and is kept, so callers can tell it from the end.
class CrTextReader final
{
public:
    static constexpr qsizetype ChunkSize = qsizetype(64) * 1024;

    explicit CrTextReader(QIODevice &device);

    // True at the end of the text: the device's end, byte 26, or a read error.
    bool atEnd() { return !fill(); }
    // The next byte (0 to 255) without taking it; -1 at the end.
    int peek() { return fill() ? static_cast<uchar>(m_buffer[m_pos]) : -1; }
    // Skips up to and including the next CR, and an LF right after that CR.
    // With `runOn`, also looks at what it skips: *runOn becomes true when a
    // lone LF in it is followed by a byte above 32, that is text that a
    // reader who ends lines at LF would take for a line of its own.
    void skipLine(bool *runOn = nullptr);
    // Skips every byte with a code of 32 or less (blanks, line ends, control
    // bytes), up to the next other byte or the end.
    void skipBlanks();
    // Takes the bytes with codes above 32 from here, up to the next byte of 32
    // or less, at most `maxLength` of them.
    QByteArray takeWord(qsizetype maxLength);

    bool hasError() const { return m_failed; }
    QString errorString() const { return m_error; }

private:
    // Makes at least one byte available; false at the end of the text.
    bool fill() { return m_pos < m_end || readChunk(); }
    bool readChunk();

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    bool m_finished = false;
    bool m_failed = false;
    QString m_error;
};

} // namespace storage
