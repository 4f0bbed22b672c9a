/*
 * Validates the six-number serial settings string and extracts its station number.
 * SettingsProblem() pairs each blank-separated token with the kFields entry at the same position
 * and returns the first complaint, or nothing when the whole string is good. StationOf() makes no
 * such check and only picks out the sixth token.
 */
#include "host/src/settings_string.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace korvelhost {
namespace {

struct Field {
    const char* name;
    uint32_t low, high;
    const char* choices;  // what the numbers mean, when they are codes
};

// In the order of the string.
constexpr Field kFields[] = {
    {"port", 1, 255, nullptr},
    {"baud rate", 300, 256000, nullptr},
    {"parity code", 0, 4, "0 none, 1 odd, 2 even, 3 mark, 4 space"},
    {"data bits", 5, 8, nullptr},
    {"stop-bits code", 0, 2, "0 one, 1 one and a half, 2 two"},
    {"station", 1, 99, nullptr},
};

}  // namespace

std::optional<std::string> SettingsProblem(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    // The exact count also keeps kFields[i] within bounds in the loop below.
    if (tokens.size() != std::size(kFields)) {
        return "expected six numbers \"port baud parity databits stopbits station\", found " +
               std::to_string(tokens.size());
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Field& field = kFields[i];
        const std::string& token = tokens[i];
        // A token of the settings string holds at most seven characters; every good value fits.
        if (token.size() > 7) {
            return std::string(field.name) + " \"" + token + "\" is longer than 7 characters";
        }
        bool digits =
            std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
        // At most seven digits reach std::stoul, so it cannot throw and 9999999 still fits in 32
        // bits.
        uint32_t value = digits ? static_cast<uint32_t>(std::stoul(token)) : 0;
        if (!digits || value < field.low || value > field.high) {
            std::string why = std::string(field.name) + " \"" + token + "\" is not " +
                              std::to_string(field.low) + " to " + std::to_string(field.high);
            return field.choices ? why + " (" + field.choices + ")" : why;
        }
    }
    return std::nullopt;
}

int StationOf(const std::string& settings) {
    std::istringstream in(settings);
    std::string token;
    for (int i = 0; i < 6; ++i) {
        // A failed extraction leaves the string untouched; without the clear, a five-token string
        // would yield its fifth number as the station instead of 0.
        token.clear();
        in >> token;
    }
    return std::atoi(token.c_str()) & 0xFF;
}

}  // namespace korvelhost
