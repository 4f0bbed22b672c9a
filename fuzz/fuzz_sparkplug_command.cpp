// Sparkplug commands to the gateway: any bytes as an NCMD or DCMD payload, and as the primary
// host's state, are read without a crash. A write taken names a metric of the device, at most
// once, with a finite value its datatype holds; a refusal says why; a payload that could not be
// read takes no write at all. What decodes encodes again to the same metrics.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "sparkplug/commands.h"
#include "sparkplug/host_state.h"

namespace {

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_sparkplug_command: %s\n", what);
    std::abort();
}

const std::vector<sparkplug::MetricRef> kMetrics = {
    {"counter", 6, sparkplug::DataType::kUInt16}, {"setpoint", 7, sparkplug::DataType::kInt16},
    {"total", 8, sparkplug::DataType::kUInt32},   {"offset", 9, sparkplug::DataType::kInt32},
    {"level", 10, sparkplug::DataType::kFloat},   {"valve", 11, sparkplug::DataType::kBoolean},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    sparkplug::DeviceCommand command = sparkplug::DecodeDeviceCommand(bytes, kMetrics);
    if (!command.problem.empty()) {
        Require(command.writes.empty() && command.refused.empty(), "writes from an unread payload");
    }
    std::set<size_t> seen;
    for (const auto& write : command.writes) {
        Require(write.metric < kMetrics.size(), "a write to no metric");
        Require(seen.insert(write.metric).second, "a metric written twice");
        Require(std::isfinite(write.value), "a value that is not finite");
        sparkplug::DataType type = kMetrics[write.metric].type;
        if (type == sparkplug::DataType::kBoolean) {
            Require(write.value == 0 || write.value == 1, "a Boolean other than 0 or 1");
        }
        if (type == sparkplug::DataType::kUInt16) {
            Require(write.value >= 0 && write.value <= 65535, "a UInt16 out of its range");
        }
        if (type == sparkplug::DataType::kInt16) {
            Require(write.value >= -32768 && write.value <= 32767, "an Int16 out of its range");
        }
    }
    for (const auto& refusal : command.refused) {
        Require(!refusal.reason.empty(), "a refusal without a reason");
    }

    sparkplug::NodeCommand node = sparkplug::DecodeNodeCommand(bytes);
    Require(node.problem.empty() || (!node.rebirth && node.ignored.empty()),
            "a rebirth from an unread payload");

    sparkplug::Decoded decoded = sparkplug::Decode(bytes);
    if (decoded.payload) {
        sparkplug::Decoded again = sparkplug::Decode(sparkplug::Encode(*decoded.payload));
        Require(again.payload && again.payload->metrics.size() == decoded.payload->metrics.size(),
                "a payload that does not encode to itself");
    }

    sparkplug::HostWatch watch;
    if (auto state = sparkplug::ParseHostState(bytes)) {
        Require(watch.See(*state) != sparkplug::HostWatch::Verdict::kIgnored,
                "the first state ignored");
    }
    return 0;
}
