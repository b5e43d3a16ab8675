// Opening the program's own files so that only regular files
// are ever read, counted, appended to or written. A FIFO, a socket, a device
// (a link to /dev/null or to a terminal) or a folder under one of their names
// counts as a file that cannot be opened: it is never written into, and
// nothing ever waits on it.
#pragma once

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

} // namespace storage
