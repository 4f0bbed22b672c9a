// The plug-in's own string table, in code page 936 as the host expects its texts (and in UTF-8
// for the field log).
#pragma once

#include "platform/resource.h"

namespace resources {

inline constexpr unsigned IDS_SETTINGS_SUMMARY = 1;
inline constexpr unsigned IDS_PARITY_NONE = 2;  // 3 odd, 4 even, 5 mark, 6 space follow
// Told when a dialog box does not hold a valid number.
inline constexpr unsigned IDS_BAD_PORT = 30;
inline constexpr unsigned IDS_BAD_STATION = 31;
inline constexpr unsigned IDS_BAD_ADDRESS = 32;

// The string with this id, or null when the table has none (ids 25 and 28 are empty strings).
const char* FindString(unsigned id) noexcept;

// The same text in UTF-8, for the field log; null when the table has none.
const char* FindUtf8String(unsigned id) noexcept;

// The plug-in's resource module, to be made current with platform::CResourceScope.
const platform::ResourceModule& Module() noexcept;

// The description of the version record.
const char* VersionDescription() noexcept;

}  // namespace resources
