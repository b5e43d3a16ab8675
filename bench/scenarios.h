// The benchmark's scenarios. Each builds its own window, prints a table and
// returns 0, or 1 when it could not run at all; none of them judges results.
#pragma once

#include "common.h"

namespace bench {

// Datagrams in, handled by the window: steady rates and bursts.
int runReception(const Options &options);
// Datagram in, bytes out on a pseudo-terminal; the same through socat.
int runSerial(const Options &options);
// Channel 2's texts in the data log; counting a large log.
int runDatalog(const Options &options);

} // namespace bench
