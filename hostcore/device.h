// Which transport a channel's port number leads to, and opening it.
//
// --device sim (the default): the built-in simulator on a pseudo-terminal;
// --device tcp:HOST:PORT: a TCP link;
// --device PATH: that serial device, whatever port number the driver asks for;
// --device serial, or any --port-map: the driver's port number N maps to the device given by
//   --port-map N=DEVICE, else /dev/ttyS{N-1}, else /dev/ttyUSB{N-1} when only that one exists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hostcore/port.h"

namespace korvelhost {

struct SimConfig {
    int station = -1;  // -1: the station of the driver's settings
    uint32_t paceBaud = 0;
    uint32_t responseDelayMs = 0;
    uint32_t lateDelayMs = 1000;
    double drop = 0, late = 0, garbage = 0, truncate = 0, bitflip = 0, error = 0;
    uint64_t seed = 1;
    bool demo = true;
    std::string memoryFile;
    bool trace = false;
};

struct DeviceConfig {
    std::string device;                  // empty: the built-in simulator
    std::map<int, std::string> portMap;  // driver port number -> device
    SimConfig sim;
    uint32_t connectTimeoutMs = 5000;  // TCP: how long the first connection is tried for
};

using PathExists = std::function<bool(const std::string& path)>;

// The device for the driver's port number: "sim", "tcp:HOST:PORT" or a path.
std::string ResolveDevice(const DeviceConfig& config, int portNumber, const PathExists& exists);

// Opens the device. `station` is the driver's station number, for the simulator. Throws
// PortError with a message that names the device.
std::unique_ptr<Port> OpenDevice(const std::string& device, const LineSettings& line,
                                 const DeviceConfig& config, int station);

// Why `device` (a --device or --port-map value) names no device the host can open, or nothing:
// "tcp:" must be followed by HOST:PORT with a port from 1 to 65535.
std::optional<std::string> DeviceProblem(const std::string& device);

// Why the built-in simulator could not take the memory file of `sim` ("FILE:LINE: reason"), or
// nothing; nothing as well when there is no memory file.
std::optional<std::string> SimMemoryProblem(const SimConfig& sim);

}  // namespace korvelhost
