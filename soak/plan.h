// What the soak reads and writes, and what every register must hold.
//
// Every channel reads two same-shape blocks of known, distinct values (D0-D19, D20-D39), a
// digital block of known bits (R10-R11) and its own block of write registers (20 words from
// D100 + 20 x channel), to which it alone writes values that are unique per register. So a
// reply taken for another block, or an old reply taken for a new one, shows as a wrong value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "soak/tcp_link.h"

namespace soak {

inline constexpr uint16_t kBlockWords = 20;
inline constexpr uint16_t kKnownWords = 2 * kBlockWords;  // D0-D39
inline constexpr uint16_t kWriteBase = 100;               // first write register
inline constexpr uint16_t kRelayWord = 10;                // R10 and R11

inline uint16_t KnownValue(uint16_t word) {
    return static_cast<uint16_t>(10000 + 101 * word);
}
inline uint16_t InitialWriteValue(uint16_t word) {
    return static_cast<uint16_t>(20000 + word);
}
inline uint16_t KnownRelayWord(uint16_t word) {
    return word == kRelayWord ? 0xA5C3 : 0x5A3C;
}
inline uint16_t WriteRegister(int channel, int index) {
    return static_cast<uint16_t>(kWriteBase + kBlockWords * channel + index);
}

// The memory file of the simulator: the known values, the write registers at `writes` (or their
// initial values) and the relay words.
std::string MemoryFile(int channels, const std::map<uint16_t, uint16_t>& writes);

// Reads `words` D registers from `start` over its own connection, one command at a time: waits
// for each reply until `lateMs` and more have passed, takes only an exact frame with the right
// check code, and after anything else waits until the line has been quiet for longer than a late
// reply takes before it asks again. With no writer left, that gives the controller's memory
// through any of the simulator's faults. Nothing when `attempts` did not give one.
std::optional<std::vector<uint16_t>> ReadRegisters(TcpLink& link, uint16_t start, uint16_t words,
                                                   uint32_t lateMs, int attempts = 60);

}  // namespace soak
