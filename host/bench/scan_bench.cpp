// Scan time: how long korvel-host with the plug-in takes to refresh every tag of a reference set
// once, against the wire-time bound of the same read blocks, with the simulator pacing its replies
// at the line's rate. The pseudo-terminal carries commands at once, so the host side paces its
// commands too; both directions then take the time they take on a real line. Both paces hold to
// a few microseconds (the simulator's exact timing, the last command character spun out): what
// the scan takes beyond the bound is the driver's and the pseudo-terminal's (whose characters a
// kernel worker carries, some tens of microseconds each way), not the rig's wake-up latency.
//
// Bound per block: (command characters + reply characters) x bits per character / baud rate,
// plus the simulator's reply delay. The bench checks that the bytes on the line per scan match
// the bound's characters, so a different grouping by the driver cannot flatter the ratio.
//
// cpu_pct is the processor time of the thread that polls, less what the bench's own pacing of the
// commands costs, in per cent of the scan's time: what the driver and the host's port cost a
// core while a channel waits for its replies.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "host/bench/rig.h"
#include "hostcore/channel.h"
#include "hostcore/module.h"
#include "hostcore/serial_port.h"
#include "hostcore/session.h"
#include "hostcore/tag_file.h"
#include "hostcore/timers.h"
#include "sim/sim.h"

namespace {

using namespace korvelhost;
using namespace benchrig;

struct TagSet {
    const char* path;
    size_t tags;
};
const TagSet kSets[] = {{REFERENCE_TAGS, 100}, {REFERENCE_CONTACTS, 116}};

// The plug-in polling the simulator over a pseudo-terminal whose commands go at `baud`.
struct Rig {
    Rig(const mewsim::SimOptions& simOptions, const std::vector<TagEntry>& tags, uint32_t baud)
        : module(KORVEL_MODULE_PATH),
          sim(Exact(simOptions)),
          channel(1, tags,
                  [this, baud](const korvel::PortSettings& s) -> std::unique_ptr<Port> {
                      LineSettings line{s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits};
                      auto port = std::make_unique<PacedPort>(
                          OpenSerialPort(sim.DevicePath(), line),
                          std::chrono::nanoseconds(kBitsPerChar * 1'000'000'000ll / baud));
                      paced = port.get();
                      return port;
                  }),
          session(module.Api(), channel, "1 " + std::to_string(baud) + " 1 8 0 1", std::nullopt) {
        WakeOnTime();  // the bench's thread polls as a line's thread of korvel-host does
    }
    // The polling thread's processor time, less the pacing of the commands.
    std::chrono::nanoseconds Cpu() const { return ThreadCpu() - paced->PacingCpu(); }

    PluginModule module;
    mewsim::PtySimulator sim;
    PacedPort* paced = nullptr;  // set when the driver opens the port
    HostChannel channel;
    DriverSession session;
};

void ScanTime(benchmark::State& state) {
    const TagSet& set = kSets[state.range(0)];
    const auto baud = static_cast<uint32_t>(state.range(1));
    const auto replyDelayMs = static_cast<uint32_t>(state.range(2));
    std::ifstream in(set.path);
    TagFile file = ParseTagFile(in);
    if (!file.errors.empty() || file.tags.size() != set.tags) {
        state.SkipWithError("the tag file does not hold the good tags it should");
        return;
    }
    const std::vector<Block> blocks = ReferenceBlocks(file.tags);
    size_t boundChars = 0;
    for (const auto& b : blocks) boundChars += CommandChars(b) + ReplyChars(b);
    const double charSeconds = double(kBitsPerChar) / baud;
    const double boundSeconds =
        double(boundChars) * charSeconds + double(blocks.size()) * replyDelayMs / 1000.0;

    mewsim::SimOptions simOptions;
    simOptions.paceBaud = baud;
    simOptions.bitsPerChar = kBitsPerChar;
    simOptions.responseDelayMs = replyDelayMs;
    simOptions.demo = false;
    Rig rig(simOptions, file.tags, baud);
    HostChannel& channel = rig.channel;
    DriverSession& session = rig.session;
    if (!session.Open()) {
        state.SkipWithError("driver did not open");
        return;
    }
    auto updates = [&] {
        std::map<std::string, uint64_t> out;
        for (const auto& v : channel.Snapshot()) out[v.name] = v.updates;
        return out;
    };
    // One round first: it groups the blocks and brings every tag a value.
    for (size_t i = 0; i < blocks.size(); ++i) session.Poll(nullptr);

    double measured = 0;
    std::chrono::nanoseconds cpu{0};
    uint64_t looks = 0;
    uint64_t scans = 0;
    for (auto _ : state) {
        auto before = updates();
        uint64_t bytesBefore = channel.BytesSent() + channel.BytesReceived();
        const auto cpu0 = rig.Cpu();
        const uint64_t looks0 = rig.paced->Looks();
        auto t0 = Clock::now();
        bool failed = false;
        for (size_t i = 0; i < blocks.size(); ++i) failed |= session.Poll(nullptr).failed;
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += rig.Cpu() - cpu0;
        looks += rig.paced->Looks() - looks0;
        state.SetIterationTime(seconds);
        auto after = updates();
        uint64_t chars = channel.BytesSent() + channel.BytesReceived() - bytesBefore;
        if (failed) {
            state.SkipWithError("a transaction failed during the scan");
            break;
        }
        if (chars != boundChars) {
            state.SkipWithError("the line carried other characters than the reference blocks");
            break;
        }
        for (const auto& [name, count] : after) {
            if (count != before[name] + 1) {
                state.SkipWithError(("tag " + name + " was not refreshed exactly once").c_str());
                return;
            }
        }
        measured += seconds;
        ++scans;
    }
    if (scans == 0) return;
    state.counters["blocks"] = double(blocks.size());
    state.counters["chars"] = double(boundChars);
    state.counters["bound_ms"] = boundSeconds * 1000;
    state.counters["scan_ms"] = measured / double(scans) * 1000;
    state.counters["ratio"] = measured / double(scans) / boundSeconds;
    state.counters["looks_per_block"] = double(looks) / double(scans * blocks.size());
    state.counters["cpu_pct"] = std::chrono::duration<double>(cpu).count() / measured * 100;
}

// What waiting alone costs: a controller of another station never answers, so every poll step
// waits out its time-out (and, once out of step, a probe's). The polling thread's processor time
// over a few seconds of that, in per cent of a core.
void WaitingOnASilentLine(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    std::ifstream in(kSets[0].path);
    TagFile file = ParseTagFile(in);
    mewsim::SimOptions simOptions;
    simOptions.station = 2;
    simOptions.demo = false;
    Rig rig(simOptions, file.tags, baud);
    if (!rig.session.Open()) {
        state.SkipWithError("driver did not open");
        return;
    }
    double seconds = 0;
    std::chrono::nanoseconds cpu{0};
    uint64_t looks = 0;
    for (auto _ : state) {
        const auto cpu0 = rig.Cpu();
        const uint64_t looks0 = rig.paced->Looks();
        const auto t0 = Clock::now();
        for (int i = 0; i < 5; ++i) rig.session.Poll(nullptr);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        cpu += rig.Cpu() - cpu0;
        looks += rig.paced->Looks() - looks0;
    }
    state.counters["cpu_pct"] = std::chrono::duration<double>(cpu).count() / seconds * 100;
    state.counters["looks_per_s"] = double(looks) / seconds;
}

// One tag the controller refuses beside the reference set: R1000, where the simulator holds 256
// relay words and answers error 61. The first round sets it aside (set_aside_ms: the poll step
// that narrows its block down; first_round_ms: that whole round); from then on a scan is measured
// as ScanTime measures one, over the reference blocks alone, and is to take as long
// (beyond_wire_ms: what the set-aside step took beyond its characters on the line). Status
// reports are counted throughout: bad ones, good ones, and the poll steps after the set-aside
// step until the first good report.
void RefusedTag(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    std::ifstream in(kSets[0].path);
    TagFile file = ParseTagFile(in);
    const std::vector<Block> blocks = ReferenceBlocks(file.tags);
    size_t boundChars = 0;
    for (const auto& b : blocks) boundChars += CommandChars(b) + ReplyChars(b);
    const double boundSeconds = double(boundChars) * kBitsPerChar / baud;
    std::vector<TagEntry> tags = file.tags;
    tags.push_back({"refused", korvel::KIND_DIGITAL, "R:1000.0:BIT"});

    mewsim::SimOptions simOptions;
    simOptions.paceBaud = baud;
    simOptions.bitsPerChar = kBitsPerChar;
    simOptions.demo = false;
    Rig rig(simOptions, tags, baud);
    uint64_t step = 0;
    uint64_t setAsideStep = 0;
    double badReports = 0, goodReports = 0, stepsToGood = -1;
    rig.channel.OnStatus([&](int code) {
        if (code == korvel::STATUS_COMM_BAD) ++badReports;
        if (code != korvel::STATUS_COMM_GOOD) return;
        ++goodReports;
        if (setAsideStep != 0 && stepsToGood < 0) stepsToGood = double(step - setAsideStep);
    });
    if (!rig.session.Open()) {
        state.SkipWithError("driver did not open");
        return;
    }
    // The first round: every block once, the refused tag's too.
    double setAsideSeconds = 0;
    uint64_t setAsideLooks = 0;
    const auto round0 = Clock::now();
    for (size_t i = 0; i <= blocks.size(); ++i) {
        ++step;
        const uint64_t looks0 = rig.paced->Looks();
        const auto t0 = Clock::now();
        const bool failed = rig.session.Poll(nullptr).failed;
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (failed) {
            setAsideStep = step;
            setAsideSeconds += seconds;
            setAsideLooks += rig.paced->Looks() - looks0;
        }
    }
    const double firstRound = std::chrono::duration<double>(Clock::now() - round0).count();
    if (setAsideStep == 0) {
        state.SkipWithError("no poll step failed: the tag was not refused");
        return;
    }
    double measured = 0;
    uint64_t scans = 0;
    for (auto _ : state) {
        const uint64_t bytesBefore = rig.channel.BytesSent() + rig.channel.BytesReceived();
        const auto t0 = Clock::now();
        bool failed = false;
        for (size_t i = 0; i < blocks.size(); ++i, ++step) {
            failed |= rig.session.Poll(nullptr).failed;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(seconds);
        if (failed) {
            state.SkipWithError("a transaction failed once the tag was set aside");
            return;
        }
        if (rig.channel.BytesSent() + rig.channel.BytesReceived() - bytesBefore != boundChars) {
            state.SkipWithError("the line carried other characters than the reference blocks");
            return;
        }
        measured += seconds;
        ++scans;
    }
    if (scans == 0) return;
    state.counters["set_aside_ms"] = setAsideSeconds * 1000;
    state.counters["set_aside_looks"] = double(setAsideLooks);
    // The refused block alone: "%01#RCCR10001000", check code, CR out, "%01!61", check code, CR
    // back. What the step took beyond those characters on the line is the simulator's turnaround
    // and how late the wait saw the error reply.
    state.counters["beyond_wire_ms"] = (setAsideSeconds - 28.0 * kBitsPerChar / baud) * 1000;
    state.counters["first_round_ms"] = firstRound * 1000;
    state.counters["bound_ms"] = boundSeconds * 1000;
    state.counters["scan_ms"] = measured / double(scans) * 1000;
    state.counters["ratio"] = measured / double(scans) / boundSeconds;
    state.counters["bad_reports"] = badReports;
    state.counters["good_reports"] = goodReports;
    state.counters["steps_to_good"] = stepsToGood;
}

BENCHMARK(RefusedTag)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

BENCHMARK(WaitingOnASilentLine)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(ScanTime)
    ->ArgNames({"set", "baud", "delay_ms"})
    ->ArgsProduct({{0, 1}, {9600, 19200, 38400, 57600, 115200}, {0}})
    // A busy controller: 20 ms before every reply, which the driver waits out.
    ->Args({0, 115200, 20})
    ->Args({0, 9600, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
