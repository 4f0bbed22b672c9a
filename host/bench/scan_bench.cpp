// Scan time: how long korvel-host with the plug-in takes to refresh every tag of a reference set
// once, against the wire-time bound of the same read blocks, with the simulator pacing its replies
// at the line's rate. The pseudo-terminal carries commands at once, so the host side paces its
// commands too; both directions then take the time they take on a real line.
//
// Bound per block: (command characters + reply characters) x bits per character / baud rate,
// plus the simulator's reply delay. The bench checks that the bytes on the line per scan match
// the bound's characters, so a different grouping by the driver cannot flatter the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "host/src/channel.h"
#include "host/src/module.h"
#include "host/src/serial_port.h"
#include "host/src/session.h"
#include "host/src/tags.h"
#include "sim/sim.h"

namespace {

using namespace korvelhost;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBitsPerChar = 11;  // 8 data bits, odd parity, one stop bit
constexpr uint32_t kReplyDelayMs = 0;

struct Block {
    std::string area;
    unsigned start, end;
};

std::string AreaOf(const std::string& address) {
    return address.substr(0, address.find(':'));
}
unsigned WordOf(const std::string& address) {
    size_t a = address.find(':') + 1;
    return static_cast<unsigned>(std::stoul(address.substr(a, address.find_first_of(".:", a) - a)));
}
bool TwoWords(const std::string& address) {
    std::string type = AddressType(address);
    return type == "U32" || type == "I32" || type == "FLOAT";
}

// Per area in order of first appearance (analog tags first, as the driver receives them), words
// sorted; a new block when a tag lies 20 or more words above the block's first word.
std::vector<Block> ReferenceBlocks(const std::vector<TagEntry>& tags) {
    std::vector<std::string> areas;
    std::map<std::string, std::vector<std::pair<unsigned, bool>>> words;
    for (uint16_t kind : {korvel::KIND_ANALOG, korvel::KIND_DIGITAL}) {
        for (const auto& tag : tags) {
            if (tag.kind != kind) continue;
            std::string area = AreaOf(tag.address);
            if (!words.count(area)) areas.push_back(area);
            words[area].push_back({WordOf(tag.address), TwoWords(tag.address)});
        }
    }
    std::vector<Block> blocks;
    for (const auto& area : areas) {
        auto list = words[area];
        std::sort(list.begin(), list.end());
        Block b{area, list[0].first, list[0].first};
        for (const auto& [word, wide] : list) {
            if (word - b.start >= 20) {
                blocks.push_back(b);
                b = {area, word, word};
            }
            b.end = std::max(b.end, word + (wide ? 1 : 0));
        }
        blocks.push_back(b);
    }
    return blocks;
}

size_t CommandChars(const std::string& area) {
    if (area == "X" || area == "Y" || area == "R" || area == "L") return 19;  // RCCx + 4 + 4
    if (area == "SV" || area == "EV") return 17;                              // RS/RK + 4 + 4
    return 20;                                                                // RDx + 5 + 5
}
size_t ReplyChars(const Block& b) {
    return 4 * (b.end - b.start) + 13;
}

// Sends each character when the line would have finished it.
class PacedPort final : public Port {
  public:
    PacedPort(std::unique_ptr<Port> inner, std::chrono::nanoseconds charTime)
        : m_inner(std::move(inner)), m_charTime(charTime) {}
    size_t Available() override { return m_inner->Available(); }
    size_t Read(char* b, size_t n) override { return m_inner->Read(b, n); }
    bool Write(const char* b, size_t n) override {
        auto start = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            std::this_thread::sleep_until(start + m_charTime * (i + 1));
            if (!m_inner->Write(b + i, 1)) return false;
        }
        return true;
    }
    std::string Describe() const override { return m_inner->Describe(); }

  private:
    std::unique_ptr<Port> m_inner;
    std::chrono::nanoseconds m_charTime;
};

void ScanTime(benchmark::State& state) {
    const auto baud = static_cast<uint32_t>(state.range(0));
    std::ifstream in(REFERENCE_TAGS);
    TagFile file = ParseTagFile(in);
    if (!file.errors.empty() || file.tags.size() != 100) {
        state.SkipWithError("reference tag file is not 100 good tags");
        return;
    }
    const std::vector<Block> blocks = ReferenceBlocks(file.tags);
    size_t boundChars = 0;
    for (const auto& b : blocks) boundChars += CommandChars(b.area) + ReplyChars(b);
    const double charSeconds = double(kBitsPerChar) / baud;
    const double boundSeconds =
        double(boundChars) * charSeconds + double(blocks.size()) * kReplyDelayMs / 1000.0;

    PluginModule module(KORVEL_MODULE_PATH);
    mewsim::SimOptions simOptions;
    simOptions.paceBaud = baud;
    simOptions.bitsPerChar = kBitsPerChar;
    simOptions.responseDelayMs = kReplyDelayMs;
    simOptions.demo = false;
    mewsim::PtySimulator sim(simOptions);
    const auto charTime = std::chrono::nanoseconds(static_cast<int64_t>(charSeconds * 1e9));
    HostChannel channel(1, file.tags, [&](const korvel::PortSettings& s) -> std::unique_ptr<Port> {
        LineSettings line{s.nBaudRate, s.nDataBits, s.nParity, s.nStopBits};
        return std::make_unique<PacedPort>(OpenSerialPort(sim.DevicePath(), line), charTime);
    });
    DriverSession session(module.Api(), channel, "1 " + std::to_string(baud) + " 1 8 0 1",
                          std::nullopt);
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
    uint64_t scans = 0;
    for (auto _ : state) {
        auto before = updates();
        uint64_t bytesBefore = channel.BytesSent() + channel.BytesReceived();
        auto t0 = Clock::now();
        bool failed = false;
        for (size_t i = 0; i < blocks.size(); ++i) failed |= session.Poll(nullptr).failed;
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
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
}

BENCHMARK(ScanTime)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(19200)
    ->Arg(115200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
