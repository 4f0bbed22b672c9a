// The scan benches' rig: the reference tag sets as the driver groups them into read blocks, the
// wire-time bound of those blocks, and a port that sends the host's commands at the line's pace.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostcore/port.h"
#include "hostcore/tags.h"
#include "sim/sim.h"

namespace benchrig {

using Clock = std::chrono::steady_clock;

inline constexpr unsigned kBitsPerChar = 11;  // 8 data bits, odd parity, one stop bit

struct Block {
    std::string area;
    unsigned start, end;
    size_t contacts = 0;  // timer and counter areas: contacts read, one character each
};

std::chrono::nanoseconds ThreadCpu();

// Per area in order of first appearance (analog tags first, as the driver receives them), words
// sorted; a new block when a tag lies 20 or more words above the block's first word, and in the
// timer and counter areas one block for every eight contacts.
std::vector<Block> ReferenceBlocks(const std::vector<korvelhost::TagEntry>& tags);
size_t CommandChars(const Block& b);
size_t ReplyChars(const Block& b);
// Every character of one read of each block, commands and replies.
size_t BoundChars(const std::vector<Block>& blocks);

// The good tags of a reference tag file; empty unless it holds exactly `count` of them.
std::vector<korvelhost::TagEntry> LoadReferenceSet(const char* path, size_t count);

// The simulator keeps the line's times to the microsecond: what the bench measures beyond the
// wire's time is then the driver's, not the simulator's wake-up latency.
mewsim::SimOptions Exact(mewsim::SimOptions options);

// Sends each character when the line would have finished it.
class PacedPort final : public korvelhost::Port {
  public:
    PacedPort(std::unique_ptr<korvelhost::Port> inner, std::chrono::nanoseconds charTime)
        : m_inner(std::move(inner)), m_charTime(charTime) {}
    size_t Available() override {
        ++m_looks;
        return m_inner->Available();
    }
    // How often the driver asked for waiting input.
    uint64_t Looks() const { return m_looks; }
    size_t Read(char* b, size_t n) override { return m_inner->Read(b, n); }
    bool Write(const char* b, size_t n) override;
    // Processor time the pacing of the commands took on the writing thread.
    std::chrono::nanoseconds PacingCpu() const { return m_pacingCpu; }
    std::string Describe() const override { return m_inner->Describe(); }
    std::optional<std::string> Failure() const override { return m_inner->Failure(); }

  private:
    std::unique_ptr<korvelhost::Port> m_inner;
    std::chrono::nanoseconds m_charTime;
    std::chrono::nanoseconds m_pacingCpu{0};
    uint64_t m_looks = 0;
};

}  // namespace benchrig
