// The ranges of the communication settings and of the reply time-out: what the plug-in takes
// from its settings string and SetTimeout, and what korvel-host checks in what users type.
#pragma once

#include <cstdint>

namespace mewtocol {

struct SettingRange {
    const char* szName;
    uint32_t nLow;
    uint32_t nHigh;
    const char* szChoices;  // what the numbers mean, when they are codes; null otherwise

    constexpr bool Holds(int64_t value) const noexcept { return value >= nLow && value <= nHigh; }
};

inline constexpr SettingRange PORT_RANGE{"port", 1, 255, nullptr};
inline constexpr SettingRange BAUD_RANGE{"baud rate", 300, 256000, nullptr};
inline constexpr SettingRange PARITY_RANGE{"parity code", 0, 4,
                                           "0 none, 1 odd, 2 even, 3 mark, 4 space"};
inline constexpr SettingRange DATA_BITS_RANGE{"data bits", 5, 8, nullptr};
inline constexpr SettingRange STOP_BITS_RANGE{"stop-bits code", 0, 2,
                                              "0 one, 1 one and a half, 2 two"};
// A station number goes out in two decimal digits: 01 to 99 on a multi-drop line.
inline constexpr SettingRange STATION_RANGE{"station", 1, 99, nullptr};

// In the order of the settings string "port baud parity databits stopbits station".
inline constexpr SettingRange SETTINGS_FIELDS[6] = {
    PORT_RANGE, BAUD_RANGE, PARITY_RANGE, DATA_BITS_RANGE, STOP_BITS_RANGE, STATION_RANGE};

// SetTimeout takes a reply time-out of at least this many milliseconds, at most TIMEOUT_MAX_MS:
// a shorter one would give up on replies a slow controller sends in time.
inline constexpr uint16_t TIMEOUT_FLOOR_MS = 400;
inline constexpr uint16_t TIMEOUT_MAX_MS = 0xFFFF;

}  // namespace mewtocol
