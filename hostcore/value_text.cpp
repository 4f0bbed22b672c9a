#include "hostcore/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "abi/host_interface.h"

namespace korvelhost {

std::string ValueText(uint16_t kind, double value) {
    if (kind == korvel::KIND_DIGITAL) return value != 0 ? "1" : "0";
    char buffer[64];
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    bool isFloat = static_cast<double>(static_cast<float>(value)) == value;
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        double back = std::strtod(buffer, nullptr);
        if (isFloat ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
    }
    return buffer;
}

nlohmann::json ValueJson(uint16_t kind, bool known, double value) {
    if (!known || !std::isfinite(value)) return nullptr;
    if (kind == korvel::KIND_DIGITAL) return value != 0;
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) {
        return static_cast<int64_t>(value);
    }
    return std::strtod(ValueText(kind, value).c_str(), nullptr);
}

}  // namespace korvelhost
