/*
 * Stands between the engine and the host's objects. Port calls let no exception through, and a
 * missing port behaves like a silent line; a tap, when set, sees the bytes passing both ways.
 * Channel values go to the host one at a time, each in its own update bracket.
 */
#include "plugin/host_adapters.h"

#include <algorithm>

namespace korvel {

uint16_t CHostPortLink::BytesAvailable() noexcept {
    if (m_pPort == nullptr) return 0;
    try {
        return m_pPort->BytesAvailable();
    } catch (...) {
        return 0;
    }
}

uint16_t CHostPortLink::Read(char* buffer, uint16_t capacity) noexcept {
    if (m_pPort == nullptr) return 0;
    uint16_t length = capacity;
    try {
        m_pPort->Read(buffer, &length);
    } catch (...) {
        return 0;
    }
    // The port sets the length itself; the clamp keeps the tap and the caller within the buffer.
    length = std::min(length, capacity);
    if (m_pTap != nullptr && length > 0) m_pTap->OnReceived({buffer, length});
    return length;
}

void CHostPortLink::Write(const char* bytes, size_t length) noexcept {
    if (m_pPort == nullptr) return;
    // Told before the port writes, so the command is on record even when the write throws.
    if (m_pTap != nullptr) m_pTap->OnSent({bytes, length});
    try {
        m_pPort->Write(bytes, static_cast<int>(length));
    } catch (...) {
        // The reply that does not come tells the engine.
    }
}

void CHostChannelSink::DeliverAnalog(const char* tag, double value) {
    m_pHost->BeginUpdate();
    m_pHost->SetAnalogValue(tag, value);
    m_pHost->EndUpdate();
}

void CHostChannelSink::DeliverDigital(const char* tag, bool on) {
    m_pHost->BeginUpdate();
    m_pHost->SetDigitalValue(tag, on);
    m_pHost->EndUpdate();
}

}  // namespace korvel
