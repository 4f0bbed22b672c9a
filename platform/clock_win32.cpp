// The Windows clock: the system tick count and Sleep, as the host's other drivers use them.
//
// Both move in steps of the system timer (15.6 ms by default on Windows, finer under Wine), so a
// 10 ms wait step takes one timer step. The driver does not raise the timer resolution
// (timeBeginPeriod): that would change it for the whole host process, and on older Windows for
// the whole machine, for as long as the driver lives.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/clock.h"

namespace platform {
namespace {

class CSystemClock final : public IClock {
  public:
    uint32_t TickCount() noexcept override { return GetTickCount(); }
    void Sleep(uint32_t milliseconds) noexcept override { ::Sleep(milliseconds); }
};

}  // namespace

IClock& SystemClock() noexcept {
    static CSystemClock clock;
    return clock;
}

}  // namespace platform
