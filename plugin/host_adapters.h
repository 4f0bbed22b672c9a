// The host's port and channel as the engine's link and value sink. Hosts built by other
// compilers may misbehave: nothing they throw passes into the engine, and a port that claims
// more bytes than the capacity it was given is not believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "abi/host_interface.h"
#include "mewtocol/link.h"

namespace korvel {

// Sees the bytes that go over the port (the field log at its frames level). It copies what it
// needs and returns at once; it never throws.
class IFrameTap {
  public:
    virtual void OnSent(std::string_view bytes) noexcept = 0;
    virtual void OnReceived(std::string_view bytes) noexcept = 0;

  protected:
    ~IFrameTap() = default;
};

class CHostPortLink final : public mewtocol::ILink {
  public:
    void Use(IHostPort* port) noexcept { m_pPort = port; }
    // Who sees the bytes written and read; null for nobody.
    void Tap(IFrameTap* tap) noexcept { m_pTap = tap; }

    uint16_t BytesAvailable() noexcept override;
    uint16_t Read(char* buffer, uint16_t capacity) noexcept override;
    void Write(const char* bytes, size_t length) noexcept override;

  private:
    IHostPort* m_pPort = nullptr;
    IFrameTap* m_pTap = nullptr;
};

// Each value between BeginUpdate and EndUpdate. What the host throws goes on to the engine,
// which fails the transaction.
class CHostChannelSink final : public mewtocol::IValueSink {
  public:
    void Use(IHostChannel* host) noexcept { m_pHost = host; }

    void DeliverAnalog(const char* tag, double value) override;
    void DeliverDigital(const char* tag, bool on) override;

  private:
    IHostChannel* m_pHost = nullptr;
};

}  // namespace korvel
