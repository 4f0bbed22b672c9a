// The millisecond tick and the sleep the driver waits with. The engine takes them through this
// interface so that tests can run on a clock of their own and never sleep for real.
#pragma once

#include <cstdint>

namespace platform {

struct IClock {
    // Milliseconds since an arbitrary start; wraps around like a 32-bit tick counter.
    virtual uint32_t TickCount() noexcept = 0;
    virtual void Sleep(uint32_t milliseconds) noexcept = 0;
    // Microseconds since an arbitrary start, for waits finer than a tick; never wraps.
    virtual uint64_t MicroTicks() noexcept = 0;
    // Sleeps at least `microseconds`, as finely as the platform can.
    virtual void SleepMicros(uint32_t microseconds) noexcept = 0;

  protected:
    ~IClock() = default;
};

// The steady clock of the machine.
IClock& SystemClock() noexcept;

}  // namespace platform
