// What the driver's waits cost on this system: how long Sleep(1) and a high-resolution waitable
// timer of 200 us really take (the driver waits with the timer where there is one, else with
// Sleep), and how much later than a reply's arrival a poll returns. Prints figures; judges
// nothing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "wintest/module.h"

namespace wintest {

namespace {

struct Stats {
    double min, mean, max;
};

Stats Summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    double sum = 0;
    for (const double sample : samples) sum += sample;
    return {samples.front(), sum / static_cast<double>(samples.size()), samples.back()};
}

}  // namespace

int MeasureWait() {
    constexpr int kRounds = 50;
    std::vector<double> sleeps;
    for (int i = 0; i < kRounds; ++i) {
        const double start = NowMs();
        Sleep(1);
        sleeps.push_back(NowMs() - start);
    }
    const Stats sleep = Summarize(sleeps);
    std::printf("Sleep(1): min %.2f ms, mean %.2f ms, max %.2f ms (%d rounds)\n", sleep.min,
                sleep.mean, sleep.max, kRounds);

    // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION: Windows 10 1803 and later.
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0x2, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        std::printf("high-resolution waitable timer: none (error %lu)\n", GetLastError());
    } else {
        std::vector<double> waits;
        for (int i = 0; i < kRounds; ++i) {
            LARGE_INTEGER due{};
            due.QuadPart = -2000;  // 200 us
            const double start = NowMs();
            SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
            WaitForSingleObject(timer, INFINITE);
            waits.push_back(NowMs() - start);
        }
        CloseHandle(timer);
        const Stats wait = Summarize(waits);
        std::printf("high-resolution timer, 0.2 ms: min %.2f ms, mean %.2f ms, max %.2f ms\n",
                    wait.min, wait.mean, wait.max);
    }

    // A reply that becomes readable 3 ms after the command: the driver sees it at its next look.
    for (const uint32_t delay : {3u, 25u}) {
        Channel channel;
        channel.analogTags = {MakeTag("Level", "D:100:U16")};
        channel.controller.nReplyDelayMs = delay;
        CDriver driver;
        driver.SetHost(&channel);
        driver.SetSettings("1 9600 1 8 0 1");
        if (driver.Open() != 1) return 1;
        std::vector<double> extra;
        for (int i = 0; i < kRounds; ++i) {
            const double start = NowMs();
            if (driver.Poll(nullptr) != 0) return 1;
            extra.push_back(NowMs() - start - delay);
        }
        const Stats late = Summarize(extra);
        std::printf(
            "poll with a reply after %u ms returns later by: min %.2f ms, mean %.2f ms, "
            "max %.2f ms\n",
            delay, late.min, late.mean, late.max);
        driver.Close();
    }
    return 0;
}

}  // namespace wintest
