// The gateway's [sparkplug] settings (read by sparkplug_config_read.h).
#pragma once

#include <cstdint>
#include <string>

namespace korvelgw {

struct SparkplugConfig {
    bool enabled = false;         // [publish] mode names "sparkplug"
    std::string groupId;          // spBv1.0/<group_id>/...
    std::string edgeNodeId;       // .../<edge_node_id>[/<channel>]
    std::string primaryHostId;    // empty: births at once, no primary host awaited
    std::string clientId;         // its own MQTT connection; default "<client_id>-sparkplug"
    uint32_t birthWaitMs = 2000;  // a device back from the dead is born at the latest after this
    bool operator==(const SparkplugConfig&) const = default;
};

}  // namespace korvelgw
