// Opening and replacing the program's own files so that only regular files
// are ever read, counted, appended to or written. A FIFO, a socket, a device
// (a link to /dev/null or to a terminal) or a folder under one of their names
// counts as a file that cannot be opened: it is never written into, and
// nothing ever waits on it.
#pragma once

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

class QFile;

namespace storage {

// Opens `file` (its name already set) with `mode` as QFile::open does,
// following links, but only when it is a regular file; anything else fails
// as a file that cannot be opened would, without blocking. With a writing
// mode a missing file is created, as QFile does; the file is emptied (for
// Truncate, or WriteOnly alone) only once it is known to be a regular one.
[[nodiscard]] bool openRegularFile(QFile &file, QIODevice::OpenMode mode);

// Whether the program goes through what lies at `path`: anything but a
// symbolic link, or a link of the user's own to a regular file of the
// user's own. In a folder others may write, a link someone else put there
// would otherwise lead a program run by root to a file of the system. A
// link refused is reported once.
[[nodiscard]] bool mayFollow(const QString &path);

// Replaces the file at `path` with one holding `content`, atomically: the
// content goes to a file of the same name with ".tmp" added, which this
// process makes afresh, is flushed to the disk, and that file (checked to be
// still the one made) is then renamed over the old one. So the old file or
// the new one is there whole at any moment, and a save cut short leaves at
// most the one file of that fixed name, which the next save overwrites.
//
// A link that mayFollow() is followed, and the file it leads to replaced
// (beside it). Anything else under the name (another link, a FIFO, a
// socket) is replaced by the new file and never written into. An existing
// regular file keeps its permissions, and one that may not be written is
// not replaced. Where the temporary file cannot be made (a folder the user
// may not write in, something else under its name), an existing regular
// file is rewritten in place instead: emptied, written, flushed.
//
// Whatever stood in the way, and a save that fails, is reported on the
// diagnostics category, once each per run. False, with the old file as it
// was, when the save cannot be done (a full disk, a read-only file system, a
// folder under the name).
[[nodiscard]] bool replaceRegularFile(const QString &path, QByteArrayView content);

} // namespace storage
