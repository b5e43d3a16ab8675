// The pacing clock on Windows: the performance counter, and a
// high-resolution waitable timer set for what is left until the deadline,
// then a short spin for the last part, since a timer wakes up to a
// scheduler tick late.
#include "platform/pacing.h"

#include <windows.h>

namespace platform {

namespace {

// How much before the deadline the timer wakes us; the rest is spun.
constexpr qint64 SpinNanoseconds = 1000000;

qint64 counterFrequency()
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

} // namespace

qint64 monotonicNanoseconds()
{
    static const qint64 frequency = counterFrequency();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const qint64 seconds = now.QuadPart / frequency;
    const qint64 rest = now.QuadPart % frequency;
    return seconds * 1000000000 + rest * 1000000000 / frequency;
}

void sleepUntil(qint64 deadline)
{
    qint64 left = deadline - monotonicNanoseconds();
    if (left > SpinNanoseconds) {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
        HANDLE timer =
            ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!timer) // before Windows 10 1803: the usual timer
            timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        if (timer) {
            LARGE_INTEGER due;
            due.QuadPart = -((left - SpinNanoseconds) / 100); // relative, in 100 ns units
            if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
                ::WaitForSingleObject(timer, INFINITE);
            ::CloseHandle(timer);
        } else {
            ::Sleep(DWORD((left - SpinNanoseconds) / 1000000));
        }
    }
    while (monotonicNanoseconds() < deadline)
        ::YieldProcessor();
}

void preferPreciseWakeups()
{}

} // namespace platform
