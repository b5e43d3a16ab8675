// The text `velbrin --status` prints and a headless run leaves on standard
// error when it ends: one line per channel, of space-separated key=value
// fields, for a script or an operator at a terminal.
#pragma once

#include "relay/channelreading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace relay {

// Five lines, each ending in a line feed, in channel order:
//   channel port listening received relayed refused too_long logged device
//   device_state backlog_bytes backlog_ms last_received_ms cut superseded
// listening is yes, taken or waiting; device is COMn or none; device_state
// is open, gone or none; superseded counts the display lines a list never
// showed (it keeps the last 200; headless, nothing takes them). Fields that
// came later (cut, superseded) go at the end, so that a script that reads
// the fields by position still finds the older ones.
QByteArray statusReport(const RelaySnapshot &snapshot);

// The line a run with --record adds after the five:
//   recording bytes recorded dropped file
// recording is on, or stopped once a write failed; bytes is the file's size,
// recorded and dropped count this run's datagrams written and left out (the
// writer behind). The file's name goes last, since it may hold spaces.
QByteArray recordingReport(bool writing, qint64 bytes, qint64 recorded, qint64 dropped, const QString &file);

// Whether text is a whole status report as a running copy sends it: five
// lines, each ending in a line feed, the first field of each naming its
// channel in order, and perhaps the recording's line after them. What came
// through a connection cut short is not.
bool isStatusReport(QByteArrayView text);

} // namespace relay
