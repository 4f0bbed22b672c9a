// What the engine sees of the world: the byte pipe to the controller and the receiver of the
// values it reads. The plug-in adapts the host's port and channel to these; tests script them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mewtocol {

class ILink {
  public:
    // Received bytes waiting to be read.
    virtual uint16_t BytesAvailable() = 0;
    // Moves up to `capacity` of the oldest received bytes into `buffer`; returns their number.
    virtual uint16_t Read(char* buffer, uint16_t capacity) = 0;
    virtual void Write(const char* bytes, size_t length) = 0;

  protected:
    ~ILink() = default;
};

class IValueSink {
  public:
    virtual void DeliverAnalog(const char* tag, double value) = 0;
    virtual void DeliverDigital(const char* tag, bool on) = 0;

  protected:
    ~IValueSink() = default;
};

}  // namespace mewtocol
