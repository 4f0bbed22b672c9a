#include "hostcore/change.h"

#include <cmath>

namespace korvelhost {

bool IsChange(const std::optional<Sample>& last, const Sample& next, const ChangeRule& rule) {
    if (!last) return true;
    if (last->good != next.good || last->known != next.known) return true;
    if (rule.maxInterval.count() > 0 && next.at - last->at >= rule.maxInterval) return true;
    if (!next.known) return false;
    bool wasNumber = !std::isnan(last->value);
    bool isNumber = !std::isnan(next.value);
    if (wasNumber != isNumber) return true;
    if (!isNumber || last->value == next.value) return false;
    if (rule.digital) return true;
    double move = std::fabs(next.value - last->value);
    // A move to or from infinity is a change whatever the deadband. Strictly more than the band,
    // as a data-change deadband is usually read (OPC UA's absolute deadband), so that a band of
    // 0 means any move at all.
    return std::isinf(move) || std::isnan(move) || move > rule.deadband;
}

}  // namespace korvelhost
