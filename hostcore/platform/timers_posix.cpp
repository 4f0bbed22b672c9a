#include <sys/prctl.h>

#include "hostcore/timers.h"

namespace korvelhost {

void WakeOnTime() noexcept {
#ifdef PR_SET_TIMERSLACK
    // 1 ns: the least there is; 0 would restore the default.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace korvelhost
