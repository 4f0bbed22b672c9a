// A tag's value in JSON, one rule for poll's JSON lines and the gateway's payloads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace korvelhost {

// true/false for a digital tag; null when no value is known or it is not a finite number; an
// integer when the value is a whole number (so that 1234 reads 1234, not 1234.0); else the
// shortest decimal that gives the value back (a float's 0.1 reads 0.1).
nlohmann::json JsonValue(uint16_t kind, bool known, double value);

}  // namespace korvelhost
