// The pacing clock on POSIX systems (the timer slack is Linux's, in
// pacing_linux.cpp): CLOCK_MONOTONIC, and clock_nanosleep
// with an absolute deadline, which a signal cannot stretch: it is simply
// called again for the same deadline.
#include "platform/pacing.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

constexpr qint64 NanosecondsPerSecond = 1000000000;

} // namespace

qint64 monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * NanosecondsPerSecond + now.tv_nsec;
}

void sleepUntil(qint64 deadline)
{
    timespec until{};
    until.tv_sec = time_t(deadline / NanosecondsPerSecond);
    until.tv_nsec = long(deadline % NanosecondsPerSecond);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace platform
