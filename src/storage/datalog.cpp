// The data log: creating it, counting its lines and appending texts to it.
#include "storage/datalog.h"

#include "storage/crtext.h"
#include "storage/regularfile.h"

#include <QDir>
#include <QFile>

namespace storage {

namespace {

QString datalogPath(const QString &directory)
{
    return QDir(directory).filePath(QLatin1String(DatalogFileName));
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
    if (!openRegularFile(file, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return createDatalog(directory);

    QString error;
    const qint64 count = countLines(file, &error);
    if (count < 0)
        return DatalogReport::failure(error);
    return DatalogReport::success(
        {QStringLiteral("%1 lines in datalog file %2").arg(count).arg(QLatin1String(DatalogFileName))});
}

qint64 countLines(QIODevice &in, QString *error)
{
    CrTextReader reader(in);
    qint64 count = 0;
    while (!reader.atEnd()) {
        reader.skipLine();
        ++count;
    }
    if (reader.hasError()) {
        if (error)
            *error = reader.errorString();
        return -1;
    }
    if (error)
        error->clear();
    return count;
}

bool appendToDatalog(const QString &directory, QByteArrayView text)
{
    // ExistingOnly: a missing log stays missing until it is created on purpose.
    // Unbuffered, so the text and its line end reach the file in one write.
    // Only a regular file: a FIFO nobody reads must not hold the datagrams up.
    QFile file(datalogPath(directory));
    if (!openRegularFile(file,
                         QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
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
    if (!written)
        file.resize(end);
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace storage
