// The Windows clock: the system tick count and Sleep for whole milliseconds, the performance
// counter and a high-resolution waitable timer for the fine waits while a reply comes in.
//
// Sleep moves in steps of the system timer (15.6 ms by default), far coarser than a character at
// fast rates (0.1 ms at 115,200 baud). A high-resolution waitable timer (Windows 10 1803 and
// later) waits finely without raising the timer resolution of the host process or the machine
// (timeBeginPeriod would, for as long as the driver lives). Where there is none, the fine waits
// fall back to Sleep and take the system timer's steps.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {
namespace {

using CreateTimerExW = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);

// One timer per waiting thread, made on its first fine wait; null when the system has none.
// It lives as long as the thread: a driver's channel keeps its polling thread.
HANDLE ThreadTimer() noexcept {
    static const auto create = reinterpret_cast<CreateTimerExW>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateWaitableTimerExW")));
    thread_local HANDLE timer = nullptr;
    thread_local bool tried = false;
    if (!tried && create != nullptr) {
        tried = true;
        timer = create(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    }
    return timer;
}

class CSystemClock final : public IClock {
  public:
    uint32_t TickCount() noexcept override { return GetTickCount(); }
    void Sleep(uint32_t milliseconds) noexcept override { ::Sleep(milliseconds); }
    uint64_t MicroTicks() noexcept override {
        static const LONGLONG frequency = [] {
            LARGE_INTEGER f{};
            QueryPerformanceFrequency(&f);
            return f.QuadPart > 0 ? f.QuadPart : 1;
        }();
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        const auto ticks = static_cast<unsigned long long>(now.QuadPart);
        const auto perSecond = static_cast<unsigned long long>(frequency);
        return ticks / perSecond * 1'000'000ull + ticks % perSecond * 1'000'000ull / perSecond;
    }
    void SleepMicros(uint32_t microseconds) noexcept override {
        if (HANDLE timer = ThreadTimer(); timer != nullptr) {
            LARGE_INTEGER due{};
            due.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;  // relative, 100 ns units
            if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
                return;
            }
        }
        ::Sleep((microseconds + 999) / 1000);
    }
};

}  // namespace

IClock& SystemClock() noexcept {
    static CSystemClock clock;
    return clock;
}

}  // namespace platform
