// What opening a channel's serial port came to, from the device up to the
// redirect passes: a Result<PortOpened>.
//
// A port that did not open is either unavailable, which the user sees as
// "COM port N unavailable!" and whose message (why) is for the diagnostics
// log: NotFound (no device there), InUse (held by another program or
// another channel's port) or Unusable (not a terminal, not a serial device,
// or barred to this user); or ErrorKind::Failed (the device opened but
// refused its line settings, or another system error came up), whose
// message is for the error report.
#pragma once

#include "common/result.h"

namespace velbrin {

enum class PortOpened {
    Opened,
    AlreadyOpen, // left as it was
};

// Whether a port that did not open is only unavailable, rather than an
// error for the error report.
inline bool portUnavailable(const Result<PortOpened> &opening)
{
    return !opening.ok() && opening.kind() != ErrorKind::Failed;
}

// Whether the port opened just now (not already open, not failed).
inline bool portOpenedNow(const Result<PortOpened> &opening)
{
    return opening.ok() && opening.value() == PortOpened::Opened;
}

} // namespace velbrin
