// Linux's timer slack: how late the kernel may wake a sleeping thread so as
// to group wake-ups (50 µs by default).
#include "platform/pacing.h"

#include <sys/prctl.h>

namespace platform {

void preferPreciseWakeups()
{
    // 1 ns, the least the kernel takes (0 would mean its default again).
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

} // namespace platform
