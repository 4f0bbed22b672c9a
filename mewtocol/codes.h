// Memory-area and data-type codes of address strings. Code 0 stands for none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mewtocol {

// Tag kinds, as the host numbers them.
inline constexpr uint16_t KIND_ANALOG = 3;   // a numeric value
inline constexpr uint16_t KIND_DIGITAL = 4;  // one bit

// Tag names are at most 31 characters.
inline constexpr size_t TAG_NAME_SIZE = 32;

inline constexpr uint16_t AREA_NONE = 0;
inline constexpr uint16_t AREA_X = 1;    // input relays
inline constexpr uint16_t AREA_Y = 2;    // output relays
inline constexpr uint16_t AREA_R = 3;    // internal relays
inline constexpr uint16_t AREA_L = 4;    // link relays
inline constexpr uint16_t AREA_C = 5;    // counter contacts
inline constexpr uint16_t AREA_T = 6;    // timer contacts
inline constexpr uint16_t AREA_LD = 7;   // link data registers
inline constexpr uint16_t AREA_F = 8;    // file registers
inline constexpr uint16_t AREA_IX = 9;   // index register; no command reads or writes it
inline constexpr uint16_t AREA_IY = 10;  // index register; no command reads or writes it
inline constexpr uint16_t AREA_D = 11;   // data registers
inline constexpr uint16_t AREA_SV = 12;  // timer/counter set values
inline constexpr uint16_t AREA_EV = 13;  // timer/counter elapsed values

inline constexpr uint16_t TYPE_NONE = 0;
inline constexpr uint16_t TYPE_BIT = 1;
inline constexpr uint16_t TYPE_U16 = 2;
inline constexpr uint16_t TYPE_I16 = 3;
inline constexpr uint16_t TYPE_U32 = 4;
inline constexpr uint16_t TYPE_I32 = 5;
inline constexpr uint16_t TYPE_FLOAT = 6;

// 32-bit types occupy two consecutive words, the low word first.
constexpr bool IsTwoWordType(uint16_t type) noexcept {
    return type == TYPE_U32 || type == TYPE_I32 || type == TYPE_FLOAT;
}

}  // namespace mewtocol
