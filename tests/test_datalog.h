// What the data log's tests share: the log's place, the count's line, a
// known time for the header, and the storage's reports collected.
#pragma once

#include "storage/datalog.h"
#include "testsupport.h"
#include "timeutil/timeofday.h"

#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

using testsupport::readFile;
using testsupport::writeFile;

namespace {

inline QString logPath(const QTemporaryDir &dir)
{
    return dir.filePath(QLatin1String(storage::DatalogFileName));
}

inline QStringList countLine(qint64 count)
{
    return {QStringLiteral("%1 lines in datalog file datalog.txt").arg(count)};
}

// 9:05:09 UTC, so the header's text is known.
const timeutil::TimeOfDay MorningTime{9, 5, 9, 5000};
const QByteArray MorningHeader("File created at 9:05:09\r\n");

// The problems the storage reports (on the diagnostics category), collected
// while it lives; everything else goes on to Qt Test as before.
class Reports
{
public:
    Reports() : m_previous(qInstallMessageHandler(&Reports::handle)) { s_current = this; }
    ~Reports()
    {
        s_current = nullptr;
        qInstallMessageHandler(m_previous);
    }
    Reports(const Reports &) = delete;
    Reports &operator=(const Reports &) = delete;

    // How many reports held `part`.
    qsizetype count(const QString &part) const
    {
        const QMutexLocker lock(&m_mutex);
        return std::count_if(m_lines.cbegin(), m_lines.cend(),
                             [&](const QString &line) { return line.contains(part); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        Reports *reports = s_current;
        if (reports && context.category && std::strcmp(context.category, "velbrin") == 0) {
            const QMutexLocker lock(&reports->m_mutex);
            reports->m_lines << message;
            return;
        }
        if (reports && reports->m_previous)
            reports->m_previous(type, context, message);
    }

    static inline Reports *s_current = nullptr;
    const QtMessageHandler m_previous;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace
