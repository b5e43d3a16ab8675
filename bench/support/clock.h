// The one clock of the benchmark programs: CLOCK_MONOTONIC in nanoseconds.
// Senders stamp it into the datagrams and readers compare it with their own
// reading, so both sides must take it from here.
#pragma once

#include <cstdint>
#include <ctime>

namespace bench {

inline int64_t monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps until the given CLOCK_MONOTONIC time (absolute, so that a schedule
// does not drift by the time spent between sleeps).
void sleepUntilNs(int64_t deadlineNs);
inline void sleepForMs(int64_t ms)
{
    sleepUntilNs(monotonicNs() + ms * 1000000);
}

} // namespace bench
