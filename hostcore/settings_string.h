// The driver's settings string, "port baud parity databits stopbits station", as the host checks
// it before handing it over. The driver takes any text and falls back to its defaults, without a
// word, on values it cannot use; a wrong setting typed by a user is refused here instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvelhost {

// The settings string the host gives the driver unless told otherwise: port 1, 9600 baud, odd
// parity, 8 data bits, one stop bit (a controller's factory tool-port setting), station 1 (the
// built-in simulator's default station).
inline constexpr const char* kDefaultSettings = "1 9600 1 8 0 1";

// Why `text` is not six numbers in the ranges the driver and a MEWTOCOL line take (port 1-255,
// baud 300-256000, parity code 0-4, data bits 5-8, stop-bits code 0-2, station 1-99), or nothing
// when it is.
std::optional<std::string> SettingsProblem(std::string_view text);

// The station number of a settings string (its sixth number), as the driver reads it.
int StationOf(const std::string& settings);

}  // namespace korvelhost
