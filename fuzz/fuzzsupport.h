// What the fuzz targets share: a read-only device over bytes in memory that
// hands them out a few at a time and can fail part-way, so the targets reach
// the text reader's chunk boundaries and read-error paths with small inputs
// instead of 64 KiB ones; and the check that stops a run on a broken rule.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzing {

class ChunkedDevice final : public QIODevice
{
public:
    inline static const QString FailureText = QStringLiteral("Simulated read failure");

    // Every read returns at most `chunk` bytes (at least 1). Once `failAt`
    // bytes have been handed out, every further read fails; a negative
    // `failAt` never fails.
    ChunkedDevice(QByteArray bytes, qsizetype chunk, qsizetype failAt)
        : m_bytes(std::move(bytes)), m_chunk(std::max<qsizetype>(chunk, 1)), m_failAt(failAt)
    {
    }

    // Sequential, so that QIODevice passes each short read straight on
    // instead of topping it up.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_failAt >= 0 && m_pos >= m_failAt) {
            setErrorString(FailureText);
            return -1;
        }
        qsizetype n = std::min<qsizetype>(qsizetype(maxSize), m_chunk);
        n = std::min(n, m_bytes.size() - m_pos);
        if (m_failAt >= 0)
            n = std::min(n, m_failAt - m_pos);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qsizetype m_chunk = 1;
    qsizetype m_failAt = -1;
    qsizetype m_pos = 0;
};

// Stops the run loudly: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

} // namespace fuzzing
