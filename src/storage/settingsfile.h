// The settings file "velbrink7.dat": the five channels' serial port choices,
// read at start-up and written back when the program closes.
#pragma once

#include "common/channeltable.h"
#include "common/result.h"

#include <QString>

class QIODevice;

namespace storage {

inline constexpr char SettingsFileName[] = "velbrink7.dat";

// Reads the settings file in `directory` into `assignments`, channels 0 to 4.
// A file that cannot be opened (most often a missing one), anything but a
// regular file under its name, or a link that is not followed (mayFollow()),
// sets all five to 0 and is not an error. Fails
// with the message for the error report: "Invalid numeric input" for a value
// that is not a number, the device's error text for a read error. A file
// whose lines end with LF alone is read by the same rules, and one line on
// standard error (reportProblem()) names the file and the rule. The
// channels before the faulty line keep the values read; that channel and the
// later ones keep what they held.
velbrin::Result<> loadSettings(const QString &directory, velbrin::PortAssignments &assignments);

// The reading rules of loadSettings on an open device. Only a CR ends a
// line; with `ranOnPastLf`, *ranOnPastLf becomes true when a line the
// reader skipped held a lone LF with more text after it (a file written
// with LF line ends), whose values were therefore not read.
velbrin::Result<> readSettings(QIODevice &in, velbrin::PortAssignments &assignments, bool *ranOnPastLf = nullptr);

// Writes the five values, one decimal per line, each line ending CR LF. The
// old file is replaced only once the new one is complete and on the disk,
// through "velbrink7.dat.tmp", or rewritten in place where that cannot be
// made (replaceRegularFile()); whatever else held the name (a FIFO, a link
// to a device) is replaced too, never written into. False when the file
// could not be written; that is reported on the diagnostics category, and
// callers show no message.
[[nodiscard]] bool saveSettings(const QString &directory, const velbrin::PortAssignments &assignments);

} // namespace storage
