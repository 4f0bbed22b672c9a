// The controller's memory: the areas the driver reads and writes, sized like a mid-range
// controller (32k data and file registers, 1024 timers/counters).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mewsim {

// Thrown for a memory file that cannot be read or has a bad line; the message names the file and
// the line.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Area { X, Y, R, L, T, C, D, LD, F, SV, EV };

struct AreaInfo {
    Area area;
    std::string_view name;  // as in the memory file
    size_t size;            // words; for T and C, contacts
};

// X/Y/R/L hold 16 contacts per word. T and C are one set of 1024 contacts: a number is either a
// timer or a counter, so T5 and C5 are the same contact (as on the controller), and SV/EV are
// indexed by the same numbers.
inline constexpr std::array<AreaInfo, 11> kAreas{{
    {Area::X, "X", 110},
    {Area::Y, "Y", 110},
    {Area::R, "R", 256},
    {Area::L, "L", 128},
    {Area::T, "T", 1024},
    {Area::C, "C", 1024},
    {Area::D, "D", 32765},
    {Area::LD, "LD", 256},
    {Area::F, "F", 32765},
    {Area::SV, "SV", 1024},
    {Area::EV, "EV", 1024},
}};

const AreaInfo& Info(Area area);
inline bool IsContactArea(Area a) {
    return a == Area::T || a == Area::C;
}

class Memory {
  public:
    Memory();

    // Word areas (all but T and C). Out-of-range indexes throw std::out_of_range: the command
    // layer checks ranges first, so reaching one is a bug.
    uint16_t Word(Area area, size_t word) const;
    void SetWord(Area area, size_t word, uint16_t value);

    // Relay bit `bit` of word `word` in X/Y/R/L, or timer/counter contact `word` in T/C (bit 0).
    bool Bit(Area area, size_t word, unsigned bit) const;
    void SetBit(Area area, size_t word, unsigned bit, bool value);

    // IEEE single at word (low) and word + 1 (high).
    float Float(Area area, size_t word) const;
    void SetFloat(Area area, size_t word, float value);

    // Applies the lines of a memory file (format in the README); `source` names it in errors.
    void Load(std::string_view text, std::string_view source);
    void LoadFile(const std::string& path);

  private:
    std::vector<uint16_t>& Store(Area area);
    const std::vector<uint16_t>& Store(Area area) const;

    std::array<std::vector<uint16_t>, kAreas.size()> m_words;
    std::vector<uint16_t> m_timerContacts;  // 1024 bits, shared by T and C
};

}  // namespace mewsim
