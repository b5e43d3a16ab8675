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

// Replaces the file at `path` with one holding `content`, atomically: the
// content goes to a file of the same name with ".tmp" added, is flushed to
// the disk, and that file is then renamed over the old one. So the old file
// or the new one is there whole at any moment, and a save cut short leaves
// at most the one file of that fixed name, which the next save overwrites.
//
// A link to a regular file is followed, and that file is replaced (beside
// it). Anything else under the name (a FIFO, a socket, a link to a device or
// to nothing) is replaced by the new file and never written into. An
// existing regular file keeps its permissions, and one that may not be
// written is not replaced. False, with the old file as it was and nothing
// left behind, when the save cannot be done (a full disk, a read-only
// folder, a folder under the name).
[[nodiscard]] bool replaceRegularFile(const QString &path, QByteArrayView content);

} // namespace storage
