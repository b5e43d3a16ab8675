// The text `velbrin --status` prints and a headless run leaves on standard
// error when it ends: one line per channel, of space-separated key=value
// fields, for a script or an operator at a terminal.
#pragma once

#include "relay/channelreading.h"

#include <QByteArray>

namespace relay {

// Five lines, each ending in a line feed, in channel order:
//   channel port listening received relayed refused too_long logged device
//   device_state backlog_bytes backlog_ms last_received_ms
// listening is yes, taken or waiting; device is COMn or none; device_state
// is open, gone or none.
QByteArray statusReport(const RelaySnapshot &snapshot);

} // namespace relay
