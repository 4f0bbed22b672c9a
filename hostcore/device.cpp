/*
 * Turns a device name into an open port. ResolveDevice picks the name for a driver port number,
 * and OpenDevice chooses by it: the simulator, TCP, or else a serial path. The simulator is
 * reached only through the callbacks that InstallBuiltInSimulator stores; until they are set,
 * opening it throws PortError. DeviceProblem and SimMemoryProblem let a caller find bad input
 * before opening anything.
 */
#include "hostcore/device.h"

#include <algorithm>

#include "hostcore/serial_port.h"
#include "hostcore/tcp_port.h"

#include "hostcore/simulator.h"

namespace korvelhost {

namespace {

// A function-local static is built on first use, so an install that runs during another file's
// static initialisation still finds it constructed.
BuiltInSimulator& Simulator() {
    static BuiltInSimulator simulator;
    return simulator;
}

constexpr const char* kNoSimulator = "the built-in simulator is not part of this program";

}  // namespace

void InstallBuiltInSimulator(BuiltInSimulator simulator) {
    Simulator() = std::move(simulator);
}

std::string ResolveDevice(const DeviceConfig& config, int portNumber, const PathExists& exists) {
    // A named device wins over the port map. With no device and a map of port 1 only, port 2 falls
    // through to the serial lookup, not to the simulator.
    if (!config.device.empty() && config.device != "serial") return config.device;
    if (auto it = config.portMap.find(portNumber); it != config.portMap.end()) return it->second;
    if (config.device.empty() && config.portMap.empty()) return "sim";
    return SerialDeviceOfPort(portNumber, exists);
}

namespace {

struct TcpEndpoint {
    std::string host;
    std::string port;
};

// "tcp:HOST:PORT", "[::1]:502" style for IPv6 literals.
std::optional<TcpEndpoint> ParseTcpDevice(const std::string& device) {
    std::string rest = device.substr(4);
    // The last colon splits host from port, so "[::1]:502" gives "[::1]" and "502"; the brackets
    // come off below.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = rest.substr(0, colon);
    std::string port = rest.substr(colon + 1);
    // At most five digits keeps std::stoul in range, and the digit test spares it text it would
    // throw on.
    bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(port) < 1 || std::stoul(port) > 65535) return std::nullopt;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return TcpEndpoint{host, port};
}

bool IsTcpDevice(const std::string& device) {
    return device.rfind("tcp:", 0) == 0;
}

}  // namespace

std::optional<std::string> DeviceProblem(const std::string& device) {
    if (device.empty()) return "an empty device name";
    if (IsTcpDevice(device) && !ParseTcpDevice(device)) {
        return device + ": expected tcp:HOST:PORT with a port from 1 to 65535";
    }
    return std::nullopt;
}

std::optional<std::string> SimMemoryProblem(const SimConfig& sim) {
    if (sim.memoryFile.empty()) return std::nullopt;
    if (!Simulator().memoryProblem) return std::string(kNoSimulator);
    return Simulator().memoryProblem(sim.memoryFile);
}

std::unique_ptr<Port> OpenDevice(const std::string& device, const LineSettings& line,
                                 const DeviceConfig& config, int station) {
    if (device == "sim") {
        if (!Simulator().open) throw PortError(kNoSimulator);
        try {
            return Simulator().open(config.sim, line, station);
        } catch (const PortError&) {
            // Passed on unchanged; other standard exceptions are wrapped, so that callers have one
            // type to catch.
            throw;
        } catch (const std::exception& e) {
            throw PortError(std::string("built-in simulator: ") + e.what());
        }
    }
    if (IsTcpDevice(device)) {
        std::optional<TcpEndpoint> endpoint = ParseTcpDevice(device);
        if (!endpoint) throw PortError(*DeviceProblem(device));
        TcpOptions tcp;
        tcp.startTimeout = std::chrono::milliseconds(config.connectTimeoutMs);
        return OpenTcpPort(endpoint->host, endpoint->port, tcp);
    }
    return OpenSerialPort(device, line);
}

}  // namespace korvelhost
