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

// Why openRegularFile() did not open a file, for the caller to act on and
// to report in words.
struct OpenFailure
{
    enum Reason {
        Missing, // nothing under the name (a dangling link is NotFollowed)
        NotRegular, // a FIFO, a socket, a device, a folder, or a link to one
        NotFollowed, // a link or a file of several names that mayFollow() refuses
        OutOfDescriptors, // the process or the system has no file descriptor to spare
        Refused, // anything else the system said: permissions, a lock, a full disk
    };
    Reason reason = Refused;
    QString why; // in words, without the file's name
};

// Opens `file` (its name already set) with `mode` as QFile::open does, but
// only when it is a regular file that mayFollow() lets the program go
// through; anything else fails as a file that cannot be opened would,
// without blocking and without a report (`failure`, when given, says why).
// With a writing mode a missing file is created, as QFile does, though
// never through a link (a dangling link does not make its target appear);
// the file is emptied (for Truncate, or WriteOnly alone) only once it is
// known to be a regular one. On Windows a file opened to write is shared
// for reading only: others may read it meanwhile, but not write to it.
[[nodiscard]] bool openRegularFile(QFile &file, QIODevice::OpenMode mode, OpenFailure *failure = nullptr);

// Whether the program goes through what lies at `path` to a file, and if
// not, why (in words, without the name); empty when it may. Nothing there,
// or a regular file of one name, may be gone through. A symbolic link only
// when it is the user's own and leads to a regular file of the user's own:
// in a folder others may write, a link someone else put there would
// otherwise lead a program run by root to a file of the system. A regular
// file of more than one name (a hard link, which has no owner of its own to
// tell who made it) only when it is the user's own and lies in a folder
// nobody else may write in, where only the user (or root) can have given it
// its other name. On Windows, where only an administrator (or a developer
// mode) makes symbolic links, only a link that leads to no file is refused.
[[nodiscard]] QString whyNotFollowed(const QString &path);

// Whether whyNotFollowed() is empty; a refusal is reported once.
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
