// How a tag's value is written for people and for programs, the same for every output: the
// live table, CSV and JSON lines of poll, read and write, and the gateway's payloads.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace korvelhost {

// Digital 0/1; integers without a fraction; other numbers in the fewest digits that give the
// same value back (as a float when the value is one, so 0.1f shows as 0.1).
std::string ValueText(uint16_t kind, double value);

// The value in JSON: null when none came or it is no finite number, true/false for a digital
// tag, an integer for a whole number, else the number ValueText writes (0.1 for a FLOAT 0.1,
// not 0.10000000149011612).
nlohmann::json ValueJson(uint16_t kind, bool known, double value);

}  // namespace korvelhost
