// Several controllers on one line: four stations of the simulator behind one pseudo-terminal, the
// reference set each, paced at the line's rate as korvel_host_scan_bench paces one. Four driver
// objects of the plug-in take turns on the one port, one poll step each, round robin: the bench's
// own line, through the module, the way a shared line of the host serves its stations.
//
// LineScan: the time every block of every station takes once, against the sum of the four
// stations' wire-time bounds plus the quiet gap after every reply (gap_ms) that the line keeps.
//
// OneDead: station 4 stops answering. The values per second the other three get while it still
// takes its turns (each a read time-out, and the probe after it), against the three alone; what
// a dead station's turn costs. A host line that sets a silent station aside brings the three
// back to about their own rate; that is the host's to measure.
//
// WriteToDead: writes to the dead station, from the call to the failed answer, with the line
// otherwise idle: the first (its write time-out) and the next ones (the driver, out of step after
// the first, waits a read time-out for the probe that would bring it back in step; a host line
// that sets the station aside answers them at once without asking the driver).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/bench/rig.h"
#include "hostcore/channel.h"
#include "hostcore/module.h"
#include "hostcore/serial_port.h"
#include "hostcore/session.h"
#include "hostcore/timers.h"
#include "sim/sim.h"

namespace {

using namespace korvelhost;
using namespace benchrig;

constexpr uint8_t kStations = 4;
constexpr uint8_t kDead = 4;

// One port for every driver object: the line's, opened once. Each driver's own "open" is a view
// of it, and its "close" closes nothing.
class PortView final : public Port {
  public:
    explicit PortView(Port& line) : m_line(line) {}
    size_t Available() override { return m_line.Available(); }
    size_t Read(char* b, size_t n) override { return m_line.Read(b, n); }
    bool Write(const char* b, size_t n) override { return m_line.Write(b, n); }
    std::string Describe() const override { return m_line.Describe(); }
    std::optional<std::string> Failure() const override { return m_line.Failure(); }

  private:
    Port& m_line;
};

struct Station {
    Station(const DriverApi& api, int index, const std::vector<TagEntry>& tags, Port& line,
            uint32_t baud)
        : channel(index, tags,
                  [&line](const korvel::PortSettings&) -> std::unique_ptr<Port> {
                      return std::make_unique<PortView>(line);
                  }),
          session(api, channel, "1 " + std::to_string(baud) + " 1 8 0 " + std::to_string(index),
                  std::nullopt) {}
    uint64_t Values() const { return channel.Counters().valuesDelivered; }

    HostChannel channel;
    DriverSession session;
};

// The simulator's stations 1 to 4 on one pty, the line's port, and a driver object per station.
struct LineRig {
    LineRig(const std::vector<TagEntry>& tags, uint32_t baud)
        : module(KORVEL_MODULE_PATH), sim(Options(baud)) {
        WakeOnTime();  // the bench's thread serves the line as a line's thread of korvel-host does
        line = std::make_unique<PacedPort>(
            OpenSerialPort(sim.DevicePath(), LineSettings{baud, 8, 1, 0}),
            std::chrono::nanoseconds(kBitsPerChar * 1'000'000'000ll / baud));
        for (int n = 1; n <= kStations; ++n) {
            stations.push_back(std::make_unique<Station>(module.Api(), n, tags, *line, baud));
        }
    }
    static mewsim::SimOptions Options(uint32_t baud) {
        mewsim::SimOptions o;
        o.stations = {1, 2, 3, 4};
        o.paceBaud = baud;
        o.bitsPerChar = kBitsPerChar;
        o.demo = false;
        return Exact(o);
    }
    bool Open() {
        for (auto& s : stations) {
            if (!s->session.Open()) return false;
        }
        return true;
    }
    // One turn of each station in `turns`, with `gap` of quiet after each; true when one failed.
    bool Round(const std::vector<Station*>& turns, std::chrono::milliseconds gap) {
        bool failed = false;
        for (Station* s : turns) {
            failed |= s->session.Poll(nullptr).failed;
            if (gap.count() > 0) std::this_thread::sleep_for(gap);
        }
        return failed;
    }
    std::vector<Station*> All() {
        std::vector<Station*> all;
        for (auto& s : stations) all.push_back(s.get());
        return all;
    }

    PluginModule module;
    mewsim::PtySimulator sim;
    std::unique_ptr<PacedPort> line;
    std::vector<std::unique_ptr<Station>> stations;
};

void LineScan(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    const std::chrono::milliseconds gap(state.range(1));
    const std::vector<TagEntry> tags = LoadReferenceSet(REFERENCE_TAGS, 100);
    if (tags.empty()) return state.SkipWithError("the reference tag file is not as it should be");
    const std::vector<Block> blocks = ReferenceBlocks(tags);
    const size_t polls = kStations * blocks.size();
    const double boundSeconds = double(kStations * BoundChars(blocks)) * kBitsPerChar / baud +
                                double(polls) * std::chrono::duration<double>(gap).count();
    LineRig rig(tags, baud);
    if (!rig.Open()) return state.SkipWithError("a driver did not open");
    const std::vector<Station*> turns = rig.All();
    // A first line scan groups every station's blocks.
    for (size_t i = 0; i < blocks.size(); ++i) rig.Round(turns, gap);

    double measured = 0;
    uint64_t scans = 0;
    for (auto _ : state) {
        const uint64_t bytes0 = rig.stations[0]->channel.BytesSent();
        const auto t0 = Clock::now();
        bool failed = false;
        for (size_t i = 0; i < blocks.size(); ++i) failed |= rig.Round(turns, gap);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (failed) return state.SkipWithError("a transaction failed during the line scan");
        if (rig.stations[0]->channel.BytesSent() - bytes0 == 0) {
            return state.SkipWithError("station 1 sent nothing");
        }
        measured += seconds;
        ++scans;
    }
    if (scans == 0) return;
    state.counters["bound_ms"] = boundSeconds * 1000;
    state.counters["scan_ms"] = measured / double(scans) * 1000;
    state.counters["ratio"] = measured / double(scans) / boundSeconds;
}

// Values per second of `turns` over `rounds` rounds.
double ValuesPerSecond(LineRig& rig, const std::vector<Station*>& turns, size_t rounds,
                       double* deadTurnMs = nullptr) {
    std::vector<uint64_t> before;
    for (auto& s : rig.stations) before.push_back(s->Values());
    double dead = 0;
    const auto t0 = Clock::now();
    for (size_t r = 0; r < rounds; ++r) {
        for (Station* s : turns) {
            const auto s0 = Clock::now();
            s->session.Poll(nullptr);
            if (s == rig.stations[kDead - 1].get()) {
                dead += std::chrono::duration<double>(Clock::now() - s0).count();
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    uint64_t values = 0;
    for (size_t i = 0; i + 1 < rig.stations.size(); ++i) {
        values += rig.stations[i]->Values() - before[i];
    }
    if (deadTurnMs != nullptr) *deadTurnMs = dead / double(rounds) * 1000;
    return double(values) / seconds;
}

void OneDead(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    const std::vector<TagEntry> tags = LoadReferenceSet(REFERENCE_TAGS, 100);
    if (tags.empty()) return state.SkipWithError("the reference tag file is not as it should be");
    const size_t blocks = ReferenceBlocks(tags).size();
    LineRig rig(tags, baud);
    if (!rig.Open()) return state.SkipWithError("a driver did not open");
    std::vector<Station*> three = rig.All();
    three.pop_back();
    rig.Round(rig.All(), {});
    for (size_t i = 1; i < blocks; ++i) rig.Round(rig.All(), {});
    rig.sim.SetSilent(kDead, true);
    double alone = 0, withDead = 0, deadTurnMs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        alone = ValuesPerSecond(rig, three, 2 * blocks);
        withDead = ValuesPerSecond(rig, rig.All(), 2, &deadTurnMs);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["three_alone_values_per_s"] = alone;
    state.counters["dead_taking_turns_values_per_s"] = withDead;
    state.counters["kept"] = withDead / alone;
    state.counters["dead_turn_ms"] = deadTurnMs;
}

void WriteToDead(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    const std::vector<TagEntry> tags = LoadReferenceSet(REFERENCE_TAGS, 100);
    if (tags.empty()) return state.SkipWithError("the reference tag file is not as it should be");
    LineRig rig(tags, baud);
    if (!rig.Open()) return state.SkipWithError("a driver did not open");
    rig.sim.SetSilent(kDead, true);
    DriverSession& dead = rig.stations[kDead - 1]->session;
    const TagEntry setpoint("setpoint", korvel::KIND_ANALOG, "D:500:U16");
    constexpr int kWrites = 4;
    double first = 0, later = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kWrites; ++i) {
            const auto w0 = Clock::now();
            const WriteOutcome outcome = WriteOnce(dead, "setpoint", setpoint, 7);
            const double seconds = std::chrono::duration<double>(Clock::now() - w0).count();
            if (outcome.verdict == WriteVerdict::kDone) {
                return state.SkipWithError("a write to a silent station was called done");
            }
            (i == 0 ? first : later) += seconds;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["first_failed_answer_ms"] = first * 1000;
    state.counters["next_failed_answers_ms"] = later / (kWrites - 1) * 1000;
}

BENCHMARK(LineScan)
    ->ArgNames({"baud", "gap_ms"})
    ->ArgsProduct({{9600, 115200}, {0, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

BENCHMARK(OneDead)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(WriteToDead)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
