// What the field log costs the driver: the processor time of one block transaction with the log
// off, at the failures level (a healthy line tells nothing) and at the frames level (two lines a
// transaction, written to real files that rotate); the cost of one failed exchange's line; and
// the longest poll step while the disk is stalled, against the log off.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plugin/mewtocol_protocol.h"
#include "tests/support/fake_host.h"
#include "tests/support/quiet_host.h"

namespace {

std::string g_folder;
fieldlog::Level g_level = fieldlog::Level::kFailures;
bool g_on = false;

fieldlog::LoadedSettings BenchSettings() {
    fieldlog::LoadedSettings loaded;
    if (g_on) loaded.settings = {g_folder, g_level, 1024, 2};
    return loaded;
}

std::string TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-bench-log.XXXXXX");
    return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

// Arg 0: log off; 1: failures; 2: frames.
void Configure(int64_t arg) {
    g_on = arg != 0;
    g_level = arg == 2 ? fieldlog::Level::kFrames : fieldlog::Level::kFailures;
}

void BM_BlockTransactionWithLog(benchmark::State& state) {
    g_folder = TemporaryFolder();
    Configure(state.range(0));
    testing_support::FakeClock clock;
    testing_support::QuietHost host;
    korvel::CMewtocolProtocol driver(clock);
    driver.SetLogSource({&BenchSettings, nullptr});
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    if (driver.Open() != 1 || driver.Poll(nullptr) != 0) {
        state.SkipWithError("driver did not open or read");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(driver.Poll(nullptr));
    if (korvel::CFieldLog* log = driver.FieldLog()) {
        state.counters["dropped"] = static_cast<double>(log->Stats().nDropped);
    }
    driver.Close();
    std::filesystem::remove_all(g_folder);
}
// The least of the repetitions: on a shared machine the fastest run is the one least disturbed.
double Least(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// The driver's thread alone, and the process with the log's writer.
BENCHMARK(BM_BlockTransactionWithLog)
    ->ArgName("level")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ComputeStatistics("least", Least);
BENCHMARK(BM_BlockTransactionWithLog)
    ->ArgName("level")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ComputeStatistics("least", Least)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One failed exchange told at the failures level: formatting the line and queueing it.
void BM_FailedExchangeLine(benchmark::State& state) {
    g_folder = TemporaryFolder();
    fieldlog::LogSettings settings{g_folder, fieldlog::Level::kFailures, 1024, 2};
    std::unique_ptr<korvel::CFieldLog> log = korvel::CFieldLog::Start(settings, 1, 1, {});
    const mewtocol::ExchangeFailure failure{mewtocol::FailureKind::kControllerError, 61,
                                            "RDD0010000120"};
    for (auto _ : state) log->OnExchangeFailed(failure);
    log.reset();
    std::filesystem::remove_all(g_folder);
}
BENCHMARK(BM_FailedExchangeLine)->ComputeStatistics("least", Least);

// A disk that takes no write until it is let go: a dead network share, a full USB stick.
std::atomic<bool> g_stalled{false};

class CStalledDisk final : public fieldlog::IFileSystem {
  public:
    bool MakeFolders(const std::string&) override { return true; }
    bool OpenAppend(const std::string&) override { return true; }
    uint64_t Size() override { return 0; }
    bool Write(std::string_view) override {
        while (g_stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void Close() override {}
    bool Rename(const std::string&, const std::string&) override { return true; }
    bool Remove(const std::string&) override { return true; }
};

std::unique_ptr<fieldlog::IFileSystem> MakeStalledDisk() {
    return std::make_unique<CStalledDisk>();
}

// The longest of 20,000 poll steps at the frames level while the disk takes nothing (the queue
// fills, then lines are dropped), against the log off (arg 0).
void BM_LongestPollStepWithStalledDisk(benchmark::State& state) {
    Configure(state.range(0) == 0 ? 0 : 2);
    g_folder = "/stalled";
    double longest = 0;
    for (auto _ : state) {
        testing_support::FakeClock clock;
        testing_support::QuietHost host;
        korvel::CMewtocolProtocol driver(clock);
        driver.SetLogSource({&BenchSettings, &MakeStalledDisk});
        driver.SetHost(&host);
        driver.SetSettings("1 9600 1 8 0 1");
        g_stalled = true;
        driver.Open();
        double total = 0;
        constexpr int kSteps = 20000;
        for (int i = 0; i < kSteps; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(driver.Poll(nullptr));
            const double us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count();
            longest = std::max(longest, us);
            total += us;
        }
        if (korvel::CFieldLog* log = driver.FieldLog()) {
            state.counters["dropped"] = static_cast<double>(log->Stats().nDropped);
        }
        g_stalled = false;
        driver.Close();
        state.counters["longest_step_us"] = longest;
        state.counters["mean_step_us"] = total / kSteps;
    }
}
BENCHMARK(BM_LongestPollStepWithStalledDisk)
    ->ArgName("log")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
