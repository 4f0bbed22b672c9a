// A TCP link to a serial-to-Ethernet converter or a controller's Ethernet unit. One persistent
// connection; after a drop it reconnects with a growing pause, so a dead peer costs little time.
// The first connection is tried the same way, until the start time-out has passed: a converter
// that is still starting up is waited for rather than given up on.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "hostcore/port.h"

namespace korvelhost {

struct TcpStats {
    uint64_t drops = 0;       // connections lost
    uint64_t reconnects = 0;  // connections made again after a drop
};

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
    virtual TcpStats Stats() const = 0;
    virtual bool Connected() const = 0;
};

}  // namespace korvelhost
