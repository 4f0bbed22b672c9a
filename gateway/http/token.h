// The bearer token that requests must bring when the HTTP endpoints are reachable from other
// machines: read from its file, which only its owner (and group) may read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvelgw::http {

struct TokenOutcome {
    std::optional<std::string> token;
    std::string problem;  // "FILE: reason" when there is no token
};

// The first line of `path` (a trailing CR dropped). Refused: a file that others may read or that
// anyone but its owner may change, one that is not a plain file, or a token under 16 characters.
TokenOutcome ReadTokenFile(const std::string& path);

// Compares in time that depends on the lengths only, so that the answer's time tells nothing of
// how much of a guess was right.
bool SameToken(std::string_view a, std::string_view b) noexcept;

}  // namespace korvelgw::http
