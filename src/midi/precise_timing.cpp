#include "midi/precise_timing.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace tessaloom::midi {

void UsePreciseTimers() {
#if defined(__linux__)
    // 1 ns, the smallest slack there is; the result is not needed, a refusal only costs precision.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

} // namespace tessaloom::midi
