// The port of one line, shared by the driver objects of the controllers on it. The transport is
// opened when the first driver object asks for its port and closed when the last one closes
// its own, so that the whole line is closed and opened at once and no driver object keeps a
// port that is closed. Every driver object gets a lease: a Port that forwards to the one
// transport. The line keeps the quiet time after a reply that slow converters need before the
// next command. All of it runs on the line's one thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "abi/host_interface.h"
#include "hostcore/port.h"

namespace korvelhost {

class LinePort {
  public:
    using Opener = std::function<std::unique_ptr<Port>(const korvel::PortSettings& settings)>;

    LinePort(Opener opener, std::chrono::milliseconds gap);
    ~LinePort();
    LinePort(const LinePort&) = delete;
    LinePort& operator=(const LinePort&) = delete;

    // A port for one driver object; opens the transport when none holds it. Throws PortError
    // when it cannot be opened, or when the settings are not the ones it is open with.
    std::unique_ptr<Port> Lease(const korvel::PortSettings& settings);
    bool IsOpen() const noexcept { return m_transport != nullptr; }
    unsigned Leases() const noexcept { return m_leases; }
    // How often the transport was opened: once per opening of the whole line.
    unsigned Openings() const noexcept { return m_openings; }

  private:
    class Leased;
    void Release();
    size_t Read(char* buffer, size_t capacity);
    bool Write(const char* buffer, size_t length);

    Opener m_opener;
    std::chrono::milliseconds m_gap;
    std::unique_ptr<Port> m_transport;
    std::optional<korvel::PortSettings> m_settings;
    unsigned m_leases = 0;
    unsigned m_openings = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastHeard;
};

}  // namespace korvelhost
