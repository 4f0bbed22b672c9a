// The built-in simulator (--device sim) as the core sees it. The core does not build on the
// simulator; the program installs it here at start, and --device sim opens what was installed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hostcore/device.h"
#include "hostcore/port.h"

namespace korvelhost {

struct BuiltInSimulator {
    // Opens the simulator as a port for the driver's line and station. Throws PortError for line
    // settings no port could take, another exception when the simulator cannot start.
    std::function<std::unique_ptr<Port>(const SimConfig& sim, const LineSettings& line,
                                        int station)>
        open;
    // Why the simulator cannot take the memory file ("FILE:LINE: reason"), or nothing.
    std::function<std::optional<std::string>(const std::string& memoryFile)> memoryProblem;
};

// Before any channel opens; later calls replace the first.
void InstallBuiltInSimulator(BuiltInSimulator simulator);

}  // namespace korvelhost
