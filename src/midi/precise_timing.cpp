#include "midi/precise_timing.h"

#include <algorithm>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

namespace tessaloom::midi {

void UsePreciseTimers() {
#if defined(__linux__)
    // 1 ns, the smallest slack there is; the result is not needed, a refusal only costs precision.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

void AskForRealtimeScheduling() {
#if defined(__linux__)
    sched_param param{};
    param.sched_priority = std::max(sched_get_priority_min(SCHED_FIFO), 10);
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#endif
}

} // namespace tessaloom::midi
