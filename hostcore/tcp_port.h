// A TCP link to a serial-to-Ethernet converter or a controller's Ethernet unit. One persistent
// connection; a drop fails the port (Failure), which its user closes and opens again with growing
// pauses, the driver with it: replies owed on the lost connection never come. The first
// connection is tried with growing pauses until the start time-out has passed: a converter that
// is still starting up is waited for rather than given up on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "hostcore/port.h"

namespace korvelhost {

struct TcpOptions {
    std::chrono::milliseconds connectTimeout{2000};  // one attempt
    std::chrono::milliseconds startTimeout{0};       // every attempt at start; 0: one attempt
    std::chrono::milliseconds firstBackoff{100};
    std::chrono::milliseconds maxBackoff{5000};
};

class TcpPort;

// Connects to host:port; throws PortError when no connection could be made within the start
// time-out.
std::unique_ptr<TcpPort> OpenTcpPort(const std::string& host, const std::string& port,
                                     const TcpOptions& options = {});

class TcpPort : public Port {
  public:
    virtual bool Connected() const = 0;
};

}  // namespace korvelhost
