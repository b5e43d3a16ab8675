// A clock that only goes forward, and sleeping until a point on it: what
// paces a replay and a repeated send. Each wait is for an absolute deadline
// worked out from the start, so the time one send takes, or a wake-up that
// comes late, never adds up over a run.
#pragma once

#include <QtGlobal>

namespace platform {

// Nanoseconds on a monotonic clock with an arbitrary start.
qint64 monotonicNanoseconds();

// Returns once monotonicNanoseconds() has reached `deadline` (at once when it
// already has).
void sleepUntil(qint64 deadline);

// Asks the system to wake this thread as close to its deadlines as it can
// (Linux groups timer wake-ups within 50 µs unless told otherwise). For a
// program that does nothing but pace datagrams.
void preferPreciseWakeups();

} // namespace platform
