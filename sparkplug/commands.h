// Commands to the node (NCMD) and to its devices (DCMD), decoded and matched to the metrics the
// births announced. Pure. Whether a matched write may be carried out (writable, in range, not
// retained) is the gateway's write rules' to say, the same as for its set topics.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sparkplug/payload.h"

namespace sparkplug {

inline constexpr size_t kMaxCommandPayload = 65536;
inline constexpr std::string_view kRebirthMetric = "Node Control/Rebirth";

struct NodeCommand {
    bool rebirth = false;
    std::vector<std::string> ignored;  // metrics this node has no command for
    std::string problem;               // the payload could not be read at all
};
NodeCommand DecodeNodeCommand(std::string_view bytes);

// A device metric as its birth gave it.
struct MetricRef {
    std::string name;
    uint64_t alias = 0;
    DataType type = DataType::kUnknown;
};

struct WriteCommand {
    size_t metric = 0;  // index into the device's metrics
    double value = 0;
};
struct CommandRefusal {
    std::string metric;  // as the command named it ("alias 12" when by alias only)
    std::string reason;
};
struct DeviceCommand {
    std::vector<WriteCommand> writes;  // in the command's order, each metric at most once
    std::vector<CommandRefusal> refused;
    std::string problem;  // the payload could not be read at all: nothing is written
};
// A metric is found by its alias, else its name; one that is unknown, carries no value or a value
// that its datatype cannot hold, names another datatype, or comes twice, is refused.
DeviceCommand DecodeDeviceCommand(std::string_view bytes, const std::vector<MetricRef>& metrics);

}  // namespace sparkplug
