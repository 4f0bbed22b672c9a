// The host's own byte-stream port: what a serial line, a TCP link and a trace wrapper have in
// common. The driver sees it through HostPort (channel.h), never directly.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace korvelhost {

// Why a port could not be opened or configured; the message names the device and the setting.
class PortError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Port {
  public:
    virtual ~Port() = default;
    // Number of received bytes that wait to be read now.
    virtual size_t Available() = 0;
    // Moves up to `capacity` of the oldest received bytes into `buffer`; returns their number.
    // Never blocks.
    virtual size_t Read(char* buffer, size_t capacity) = 0;
    // Sends all bytes; false when the line took fewer (the rest is lost).
    virtual bool Write(const char* buffer, size_t length) = 0;
    // Short text for banners and messages, e.g. "/dev/ttyS0" or "tcp 10.0.0.5:9094".
    virtual std::string Describe() const = 0;
};

// Serial line parameters in the driver's codes: parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// stop bits 0 one, 1 one and a half, 2 two.
struct LineSettings {
    unsigned baudRate = 9600;
    unsigned dataBits = 8;
    unsigned parity = 0;
    unsigned stopBits = 0;

    // Start bit, data, parity and stop bits: the time one character takes on the wire.
    unsigned BitsPerCharacter() const noexcept {
        return 1 + dataBits + (parity != 0 ? 1 : 0) + (stopBits == 0 ? 1 : 2);
    }
};

}  // namespace korvelhost
