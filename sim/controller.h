// The simulated controller: command frames in, reply frames out. No I/O and no clock: the
// transports (serve.cpp) move the bytes, wait the delays and call DemoStep on time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/memory.h"
#include "sim/sim.h"

namespace mewsim {

// Error codes of "!" replies.
enum ErrorCode : int {
    kErrFrameTooLong = 27,
    kErrBcc = 40,
    kErrFormat = 41,
    kErrNotSupported = 42,
    kErrParameter = 60,  // a contact or data code the command does not take
    kErrData = 61,       // bad number, range, size or data
};

// Most words one read frame answers, and one write frame carries.
inline constexpr size_t kMaxReadWords = 27;
inline constexpr size_t kMaxWriteWords = 24;

enum class Fault { None, Drop, Late, Garbage, Truncate, BitFlip, Error };
const char* FaultName(Fault fault);

struct Reply {
    std::string bytes;     // empty: nothing is sent
    uint32_t delayMs = 0;  // wait this long after the command before sending
    Fault fault = Fault::None;
    const char* note = nullptr;  // what the line did to it, for the trace: "silent station"...
};

struct Stats {
    uint64_t frames = 0;   // frames handed to Serve
    uint64_t replies = 0;  // of them, answered (before faults)
    uint64_t errors = 0;   // of the answers, "!" replies (before faults)
    uint64_t faults[7] = {};
};

class Controller {
  public:
    // Loads options.memoryFile if set. Throws ConfigError for it, or for a station outside
    // 1..99, bits per character other than 10 or 11, or a fault rate outside 0..1.
    explicit Controller(const SimOptions& options);

    // Pure protocol: one frame from "%" to the BCC, with or without its CR. Returns the reply
    // with its CR, or empty when the frame is for another station, a global send, or not a frame.
    std::string HandleFrame(std::string_view frame);

    // HandleFrame plus the configured response delay and the seeded faults. An "error" fault
    // answers without executing the command, so a refused write never changes memory.
    Reply Serve(std::string_view frame);

    // Moves the demo values one step (kDemoStepMs of time); does nothing with demo off.
    void DemoStep();
    static constexpr uint32_t kDemoStepMs = 100;

    Memory& memory() noexcept { return m_memory; }
    const Stats& stats() const noexcept { return m_stats; }
    const SimOptions& options() const noexcept { return m_options; }

  private:
    enum class Addressing { Ignore, Global, Answer };
    Addressing Addressed(std::string_view frame) const;
    double Draw();  // uniform in [0, 1) from the seeded generator

    SimOptions m_options;
    Memory m_memory;
    Stats m_stats;
    uint64_t m_rng;
    uint64_t m_demoTicks = 0;
};

}  // namespace mewsim
