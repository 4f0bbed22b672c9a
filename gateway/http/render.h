// The HTTP answers' bodies, made from a snapshot without any I/O.
#pragma once

#include <string>
#include <string_view>

#include "gateway/http/view.h"

namespace korvelgw::http {

// The Prometheus text exposition format (version 0.0.4).
std::string MetricsText(const GatewayView& view);

struct Health {
    bool good = false;  // the broker connected and every channel good
    std::string body;   // JSON naming what is not
};
Health HealthOf(const GatewayView& view);

// The gateway and its channels (the status page's upper half), as JSON.
std::string StatusJson(const GatewayView& view);
// Every tag's last value, quality, time, address and reason, as JSON.
std::string TagsJson(const GatewayView& view);

// `text` as a Prometheus label value (backslash, double quote and line feed escaped).
std::string LabelValue(std::string_view text);

}  // namespace korvelgw::http
