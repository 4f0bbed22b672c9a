/*
 * Implements the clock interface with the standard library alone: both tick counters read the
 * steady clock, so setting the system time never moves them, and both sleeps block the calling
 * thread.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

class CSystemClock final : public IClock {
  public:
    uint32_t TickCount() noexcept override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // The cast keeps the low 32 bits: after 4294967295 ms, about 49.7 days, the count restarts
        // at 0.
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(uint32_t milliseconds) noexcept override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    uint64_t MicroTicks() noexcept override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    }
    void SleepMicros(uint32_t microseconds) noexcept override {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
};

}  // namespace

IClock& SystemClock() noexcept {
    static CSystemClock clock;
    return clock;
}

}  // namespace platform
