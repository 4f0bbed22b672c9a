/*
 * Checks the driver's settings string against the field table and picks the station number out of
 * it. The check reports the first problem in string order, while the station lookup does no
 * checking of its own.
 */
#include "hostcore/settings_string.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "mewtocol/settings_limits.h"

namespace korvelhost {
namespace {

// In the order of the string.
constexpr const auto& kFields = mewtocol::SETTINGS_FIELDS;

}  // namespace

std::optional<std::string> SettingsProblem(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    // The count is settled first, which keeps `kFields[i]` below within the table.
    if (tokens.size() != std::size(kFields)) {
        return "expected six numbers \"port baud parity databits stopbits station\", found " +
               std::to_string(tokens.size());
    }
    for (size_t i = 0; i < tokens.size(); ++i) {
        const mewtocol::SettingRange& field = kFields[i];
        const std::string& token = tokens[i];
        // A token of the settings string holds at most seven characters; every good value fits.
        if (token.size() > 7) {
            return std::string(field.szName) + " \"" + token + "\" is longer than 7 characters";
        }
        bool digits =
            std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
        // With digits only and at most seven of them, the value is 9999999 at most, so stoul
        // cannot throw and the cast loses nothing.
        uint32_t value = digits ? static_cast<uint32_t>(std::stoul(token)) : 0;
        if (!digits || !field.Holds(value)) {
            std::string why = std::string(field.szName) + " \"" + token + "\" is not " +
                              std::to_string(field.nLow) + " to " + std::to_string(field.nHigh);
            return field.szChoices ? why + " (" + field.szChoices + ")" : why;
        }
    }
    return std::nullopt;
}

int StationOf(const std::string& settings) {
    std::istringstream in(settings);
    std::string token;
    for (int i = 0; i < 6; ++i) {
        // Once the stream has run out, extraction leaves the token alone. Clearing it makes a
        // short string such as "1 9600" give station 0 instead of a number taken from 9600.
        token.clear();
        in >> token;
    }
    return std::atoi(token.c_str()) & 0xFF;
}

}  // namespace korvelhost
