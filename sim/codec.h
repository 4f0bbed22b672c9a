// Text on the wire, as the simulated controller reads and writes it. Pure functions.
//
// Frame: | "%" | station, 2 decimal digits | "#" command / "$" reply / "!" error | text | BCC | CR
// | BCC: XOR of every character from "%" to the last text character, 2 uppercase hex digits. Data
// word: 4 uppercase hex digits, low byte first (0x1234 is "3412").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mewsim {

inline constexpr size_t kMaxFrameLength = 118;  // "%" to CR inclusive

uint8_t ComputeBcc(std::string_view text);

// Uppercase only: the controller answers in uppercase and we hold the driver to the same.
std::optional<unsigned> HexDigit(char c);
std::optional<uint8_t> HexByte(std::string_view two);
char HexChar(unsigned nibble);

std::string EncodeWord(uint16_t word);
std::optional<uint16_t> DecodeWord(std::string_view four);

// All characters must be decimal digits; empty text is no number.
std::optional<uint32_t> ParseDecimal(std::string_view digits);

// Appends the BCC of `body` (which starts with "%") and a CR.
std::string SealFrame(std::string_view body);

// Control and non-ASCII bytes as <CR>, <LF>, <0x1B>..., for traces.
std::string ShowControl(std::string_view bytes);

}  // namespace mewsim
