// Address strings ("D:100:U16", "R:10.F:BIT") and the name look-ups of the area table.
// Pure functions: no driver state, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mewtocol/areas.h"

namespace mewtocol {

// Exact, case-sensitive; 0 when no entry has the name.
uint16_t FindAreaCode(std::string_view name) noexcept;
uint16_t FindDataType(std::string_view name) noexcept;
// Null when no entry has the code.
const char* GetAreaName(uint16_t code) noexcept;
const char* GetDataTypeName(uint16_t code) noexcept;

// Blanks removed, ':' turned into a blank; everything else (tabs too) copied unchanged.
std::string NormalizeAddress(std::string_view text);

// True on success. Writes its outputs only on the paths where the address format says
// so (the caller initialises what it reads afterwards). `address` may be null (fails). A field
// longer than its limit after normalising (area 31, word 7, data type 7) fails the parse.
// Allocates nothing.
bool ParseAddress(uint16_t kind, const char* address, uint16_t* area, uint16_t* word, uint16_t* bit,
                  uint16_t* type) noexcept;

// "%s:%u.%X:%s" for digital X/Y/R/L, else "%s:%u:%s"; empty for an unknown area; an unknown data
// type writes an empty data-type part.
std::string FormatAddress(uint16_t kind, uint16_t area, uint16_t word, uint16_t bit, uint16_t type);

}  // namespace mewtocol
