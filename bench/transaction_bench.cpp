// Time the driver itself spends on one 21-word block read: building the command, dropping stale
// input, validating the reply, decoding and delivering 21 values. The reply is waiting when the
// driver looks, so no time goes to waiting.
#include <benchmark/benchmark.h>

#include <new>

#include "plugin/mewtocol_protocol.h"
#include "tests/support/fake_host.h"
#include "tests/support/quiet_host.h"

namespace {

void BM_BlockTransaction(benchmark::State& state) {
    testing_support::FakeClock clock;
    testing_support::QuietHost host;
    korvel::CMewtocolProtocol driver(clock);
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    if (driver.Open() != 1 || driver.Poll(nullptr) != 0) {
        state.SkipWithError("driver did not open or read");
        return;
    }
    const uint64_t start = clock.MicroTicks();
    for (auto _ : state) benchmark::DoNotOptimize(driver.Poll(nullptr));
    state.counters["values/s"] =
        benchmark::Counter(static_cast<double>(host.m_values), benchmark::Counter::kIsRate);
    state.counters["slept_ms"] = static_cast<double>(clock.MicroTicks() - start) / 1000;
    driver.Close();
}
BENCHMARK(BM_BlockTransaction);

}  // namespace
