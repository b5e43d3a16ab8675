// The data log: creating it, counting its lines and appending texts to it.
#include "storage/datalog.h"

#include "storage/crtext.h"
#include "storage/regularfile.h"
#include "storage/regularfile_p.h"

#include <QDir>
#include <QFile>

namespace storage {

namespace {

QString datalogPath(const QString &directory)
{
    return QDir(directory).filePath(QLatin1String(DatalogFileName));
}

// The texts of channel 2 go on arriving while the log cannot take them, and
// nobody waits for an answer: each reason is said once, on standard error
// and the diagnostics, like a failed save. A log that is missing is not
// news (it was deleted; logging waits for the next start or "Clear
// Datalog File"), and neither is anything but a regular file under its
// name, which the start-up's report already met.
void reportAppendFailure(const QString &path, const OpenFailure &failure)
{
    switch (failure.reason) {
    case OpenFailure::Missing:
    case OpenFailure::NotRegular:
        return;
    case OpenFailure::OutOfDescriptors:
        detail::reportOnce(
            QStringLiteral("out of file descriptors; texts are not logged to %1 until some are free").arg(path));
        return;
    case OpenFailure::NotFollowed:
        detail::reportOnce(QStringLiteral("%1 is not used: %2; texts are not logged").arg(path, failure.why));
        return;
    case OpenFailure::Refused:
        detail::reportOnce(QStringLiteral("cannot append to %1: %2").arg(path, failure.why));
        return;
    }
}

} // namespace

DatalogReport createDatalog(const QString &directory)
{
    return createDatalog(directory, timeutil::currentTimeOfDay());
}

DatalogReport createDatalog(const QString &directory, const timeutil::TimeOfDay &time)
{
    // Truncated in place rather than replaced: the erase is what the user asked
    // for, and the log keeps its identity for anyone who has it open. Only a
    // regular file is the log; anything else under its name (a FIFO, a
    // device) means the log cannot be made, and nothing is written into it.
    // A link or a file of several names that is not followed is neither
    // written through nor made afresh in the link's place: the count that
    // comes next says so.
    QFile file(datalogPath(directory));
    if (!openRegularFile(file, QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return DatalogReport::success({});

    const QString stamp = timeutil::shortTimeText(time);
    const QByteArray header = "File created at " + stamp.toLatin1() + "\r\n";
    if (file.write(header) != header.size())
        return DatalogReport::failure(file.errorString());
    file.close();
    if (file.error() != QFileDevice::NoError)
        return DatalogReport::failure(file.errorString());
    return DatalogReport::success(
        {QStringLiteral("Datalog file %1 created at %2").arg(QLatin1String(DatalogFileName), stamp)});
}

DatalogReport countDatalogLines(const QString &directory)
{
    QFile file(datalogPath(directory));
    OpenFailure failure;
    if (!openRegularFile(file, QIODevice::ReadOnly | QIODevice::Unbuffered, &failure)) {
        const QLatin1String name(DatalogFileName);
        switch (failure.reason) {
        case OpenFailure::Missing:
            return createDatalog(directory);
        case OpenFailure::NotRegular: // neither counted nor created over
            return DatalogReport::success({});
        case OpenFailure::NotFollowed:
            return DatalogReport::success({QStringLiteral("Datalog file %1 is not used: %2").arg(name, failure.why)});
        case OpenFailure::OutOfDescriptors:
        case OpenFailure::Refused:
            // A log that is there but cannot be read (a permission, a lock)
            // is the operator's record: it is kept, never made afresh, and
            // appended to wherever the system lets the program write to it.
            return DatalogReport::success(
                {QStringLiteral("Datalog file %1 cannot be read: %2").arg(name, failure.why)});
        }
    }

    const velbrin::Result<qint64> count = countLines(file);
    if (!count.ok())
        return DatalogReport::failure(count.kind(), count.message());
    return DatalogReport::success(
        {QStringLiteral("%1 lines in datalog file %2").arg(count.value()).arg(QLatin1String(DatalogFileName))});
}

velbrin::Result<qint64> countLines(QIODevice &in)
{
    CrTextReader reader(in);
    qint64 count = 0;
    while (!reader.atEnd()) {
        reader.skipLine();
        ++count;
    }
    if (reader.hasError())
        return velbrin::Result<qint64>::failure(reader.errorString());
    return velbrin::Result<qint64>::success(count);
}

bool appendToDatalog(const QString &directory, QByteArrayView text)
{
    // ExistingOnly: a missing log stays missing until it is created on purpose.
    // Unbuffered, so the text and its line end reach the file in one write.
    // Only a regular file: a FIFO nobody reads must not hold the datagrams up.
    QFile file(datalogPath(directory));
    OpenFailure failure;
    if (!openRegularFile(file,
                         QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered,
                         &failure)) {
        reportAppendFailure(file.fileName(), failure);
        return false;
    }
    const qint64 end = file.size();
    QByteArray line;
    line.reserve(text.size() + 2);
    line.append(text).append("\r\n");
    const bool written = file.write(line) == line.size();
    // A full disk can take the first part of the line and refuse the rest.
    // Cut that part off again: left there, it would run into the next text
    // logged once there is room, and the log would hold a garbled line.
    const QString writeError = file.errorString();
    if (!written)
        file.resize(end);
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        return true;
    reportAppendFailure(file.fileName(), {OpenFailure::Refused, written ? file.errorString() : writeError});
    return false;
}

} // namespace storage
