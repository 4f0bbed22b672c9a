#include "hostcore/timers.h"

namespace korvelhost {

void WakeOnTime() noexcept {}

}  // namespace korvelhost
