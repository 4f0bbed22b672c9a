// A TCP link to a serial-to-Ethernet converter or a controller's Ethernet unit. One persistent
// connection; after a drop it reconnects with a growing pause, so a dead peer costs little time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/src/port.h"

namespace korvelhost {

struct TcpStats {
    uint64_t drops = 0;       // connections lost
    uint64_t reconnects = 0;  // connections made again after a drop
};

struct TcpOptions {
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds firstBackoff{100};
    std::chrono::milliseconds maxBackoff{5000};
};

class TcpPort;

// Connects to host:port; throws PortError when the first connection cannot be made.
std::unique_ptr<TcpPort> OpenTcpPort(const std::string& host, const std::string& port,
                                     const TcpOptions& options = {});

class TcpPort : public Port {
  public:
    virtual TcpStats Stats() const = 0;
    virtual bool Connected() const = 0;
};

}  // namespace korvelhost
