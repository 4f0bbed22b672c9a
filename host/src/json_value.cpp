#include "host/src/json_value.h"

#include <cmath>
#include <cstdlib>

#include "abi/host_interface.h"
#include "host/src/format.h"

namespace korvelhost {

nlohmann::json JsonValue(uint16_t kind, bool known, double value) {
    if (!known || !std::isfinite(value)) return nullptr;
    if (kind == korvel::KIND_DIGITAL) return value != 0;
    // Beyond 2^53 a double holds no fraction and may not fit an integer.
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) {
        return static_cast<int64_t>(value);
    }
    return std::strtod(ValueText(kind, value).c_str(), nullptr);
}

}  // namespace korvelhost
