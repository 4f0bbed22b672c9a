// ISO 8601 UTC time with milliseconds, as every machine-read output of the host gives it
// ("2026-12-25T02:05:23.123Z"). Header-only, so that pure parts link nothing for it.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace korvelhost {

inline std::string IsoTime(std::chrono::system_clock::time_point time) {
    // The calendar of <chrono>: gmtime_r is POSIX's, gmtime_s Windows's.
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    const hh_mm_ss clock(ms - day);
    char buffer[64];
    std::snprintf(
        buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return buffer;
}

}  // namespace korvelhost
