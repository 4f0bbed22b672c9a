// The built-in simulator behind the host's Port: on POSIX on a pseudo-terminal, through the same
// serial code as a real device; on Windows, which has no pseudo-terminal, in the host's process.
#pragma once

#include <memory>

#include "hostcore/port.h"
#include "sim/sim.h"

namespace korvelhost {

// Throws PortError for line settings no port could take, std::runtime_error (ConfigError) when
// the simulator cannot start.
std::unique_ptr<Port> OpenBuiltInSimulator(const mewsim::SimOptions& options,
                                           const LineSettings& line);

// Installs the simulator in the core (hostcore/simulator.h), for --device sim.
void InstallBuiltInSimulator();

}  // namespace korvelhost
