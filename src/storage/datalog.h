// The data log "datalog.txt": every text received on channel 2, one line each,
// under a header line that says when the log was started.
//
// The window owns channel 2's list, so the routines that report on the log
// return the lines to add to it rather than adding them themselves.
#pragma once

#include "common/result.h"
#include "timeutil/timeofday.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QIODevice;

namespace storage {

inline constexpr char DatalogFileName[] = "datalog.txt";

// What a log routine has for the user: on success, lines to add at the end of
// channel 2's list (perhaps none); on failure, the message for the error
// report.
using DatalogReport = velbrin::Result<QStringList>;

// Creates or replaces the log in `directory` with the header line
// "File created at T", and reports "Datalog file datalog.txt created at T",
// T being the short UTC time taken once. A log that cannot be created gives
// no lines and no error; so does anything but a regular file under the log's
// name (a FIFO, a socket, a device, a folder), which is left untouched, and
// a link or a file of several names that mayFollow() refuses, which is
// neither written through nor replaced (a dangling link does not make its
// target appear). A write error gives the error and no line.
DatalogReport createDatalog(const QString &directory);
// The same with the time given, for callers that need to know T.
DatalogReport createDatalog(const QString &directory, const timeutil::TimeOfDay &time);

// Reports "N lines in datalog file datalog.txt". Only a missing log is
// created instead (createDatalog's report). A log that is there but cannot
// be opened to read (a permission, a lock, no file descriptor to spare) is
// kept as it is, never made afresh: "Datalog file datalog.txt cannot be
// read: <why>". A link or a file of several names that mayFollow() refuses
// gives "Datalog file datalog.txt is not used: <why>". Anything else but a
// regular file gives no line. A read error gives the error and no line.
DatalogReport countDatalogLines(const QString &directory);

// Counts the lines of a text the way the log is read: only CR ends a line
// (an LF right after it belongs to it), a last line without an end counts, and
// a byte 26 ends the text. Fails with the device's error text when reading
// does.
velbrin::Result<qint64> countLines(QIODevice &in);

// Appends `text` and CR LF to an existing log in one write. Never creates the
// log. False when the log is missing, cannot be opened, is not a regular
// file, is a link or a file of several names that mayFollow() refuses, or
// the write failed. Each reason but a missing log or something other than a
// regular file under its name (out of file descriptors, a link not
// followed, a permission, a full disk) is reported once per run on standard
// error and the diagnostics category: the texts go on coming, and nobody
// waits for an answer.
[[nodiscard]] bool appendToDatalog(const QString &directory, QByteArrayView text);

} // namespace storage
