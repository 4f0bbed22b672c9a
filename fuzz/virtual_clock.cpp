// The platform clock of the driver fuzz targets. It stands in for the system clock when the
// plug-in's objects are linked in (the platform's own definition is then never pulled from the
// static library), so that every wait the driver makes moves virtual time on and none sleeps.
#include "fuzz/driver_harness.h"
#include "platform/clock.h"

namespace fuzzing {

testing_support::FakeClock& VirtualClock() {
    static testing_support::FakeClock clock;
    return clock;
}

}  // namespace fuzzing

namespace platform {

IClock& SystemClock() noexcept {
    return fuzzing::VirtualClock();
}

}  // namespace platform
