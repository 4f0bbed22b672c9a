/*
 * Connects the simulator to the host core. It translates the host's configuration into the
 * simulator's options and registers two callbacks: one opens a port backed by the simulator, the
 * other tries out a memory file and returns the problem as text.
 */
#include "host/builtin_sim.h"

#include <algorithm>

#include "hostcore/simulator.h"
#include "sim/memory.h"

namespace korvelhost {
namespace {

mewsim::SimOptions SimOptionsOf(const SimConfig& sim, const LineSettings& line, int station) {
    mewsim::SimOptions options;
    // A negative station in the configuration means the one the caller passes.
    options.station = static_cast<uint8_t>(sim.station >= 0 ? sim.station : station);
    options.paceBaud = sim.paceBaud;
    // Results outside 10 to 11 are pulled to the nearer end: 9 becomes 10.
    options.bitsPerChar = std::clamp(line.BitsPerCharacter(), 10u, 11u);
    options.responseDelayMs = sim.responseDelayMs;
    options.lateDelayMs = sim.lateDelayMs;
    // Filled by position, so the order must match the fault fields of SimOptions.
    options.faults = {sim.drop, sim.late, sim.garbage, sim.truncate, sim.bitflip, sim.error};
    options.seed = sim.seed;
    options.demo = sim.demo;
    options.memoryFile = sim.memoryFile;
    options.trace = sim.trace;
    return options;
}

std::optional<std::string> MemoryProblem(const std::string& file) {
    try {
        // Loaded into a throwaway memory, just to see whether the file is accepted.
        mewsim::Memory memory;
        memory.LoadFile(file);
    } catch (const mewsim::ConfigError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

void InstallBuiltInSimulator() {
    // Calls the core's overload that takes the callbacks, not this function again.
    InstallBuiltInSimulator(
        BuiltInSimulator{[](const SimConfig& sim, const LineSettings& line, int station) {
                             return OpenBuiltInSimulator(SimOptionsOf(sim, line, station), line);
                         },
                         MemoryProblem});
}

}  // namespace korvelhost
