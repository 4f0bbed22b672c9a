// CMewtocolProtocol: the driver object the host creates per channel. It owns the channel's
// settings, its tag table, its port (while open) and the one frame buffer every command and reply
// uses. All operations run on the host's calling thread; none throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "config/settings.h"
#include "mewtocol/codec.h"
#include "mewtocol/tag_table.h"
#include "platform/clock.h"
#include "plugin/protocol_interface.h"

namespace korvel {

inline constexpr uint16_t TIMEOUT_FLOOR_MS = 400;
inline constexpr uint16_t DEFAULT_READ_TIMEOUT_MS = 400;
inline constexpr uint16_t DEFAULT_WRITE_TIMEOUT_MS = 100;

// Number of driver objects of this module with an open port. Hosts drive channels from several
// threads, so it is atomic.
std::atomic<uint16_t>& OpenCount() noexcept;

// One word-write command: letters and the width of its start and end fields.
struct WordWriteCommand {
    const char* szLetters;
    uint16_t nFieldWidth;
};

class CMewtocolProtocol final : public IProtocol {
public:
    explicit CMewtocolProtocol(platform::IClock& clock = platform::SystemClock()) noexcept;
    ~CMewtocolProtocol();
    CMewtocolProtocol(const CMewtocolProtocol&) = delete;
    CMewtocolProtocol& operator=(const CMewtocolProtocol&) = delete;

    // IProtocol, in its fixed order.
    int KORVEL_CALL Open() override;
    int KORVEL_CALL Close() override;
    int KORVEL_CALL Poll(IoRequest* request) override;
    int KORVEL_CALL WriteValue(IoRequest* request) override;
    void KORVEL_CALL SetHost(IHostChannel* host) override;
    void KORVEL_CALL SetTimeout(uint32_t milliseconds) override;
    void KORVEL_CALL SetSettings(const char* settings) override;
    char* KORVEL_CALL EditSettings() override;
    char* KORVEL_CALL GetSettingsText() override;
    void KORVEL_CALL SetAnalogAddress(const char* address) override;
    char* KORVEL_CALL EditAnalogAddress() override;
    void KORVEL_CALL SetDigitalAddress(const char* address) override;
    char* KORVEL_CALL EditDigitalAddress() override;
    void KORVEL_CALL SetStoredText(const char* text) override;
    char* KORVEL_CALL GetStoredText() override;
    uint16_t KORVEL_CALL GetOpenCount() override;
    void KORVEL_CALL LoadTags(uint16_t kind, const TagDescriptor* tags, uint16_t count,
                              int append) override;
    int KORVEL_CALL GetReserved() override;

    // Read transactions. 0 success, 1 failure.
    int ReadWords(const mewtocol::ReadBlock& block);
    int ParseReadReply(const mewtocol::ReadBlock& block, const char* reply, uint16_t length);
    // Write transactions. 0 success, 1 failure.
    int ExecuteWrite(const IoRequest& request);
    int WriteWords(const WordWriteCommand& command, uint16_t word, uint16_t type, double value);
    int WriteContact(uint16_t area, uint16_t word, uint16_t bit, uint8_t value);

    // Why the last transaction failed (kNone after a success), for traces and tests.
    mewtocol::ReplyError LastReplyError() const noexcept { return m_lastError; }

    IHostChannel* m_pHost = nullptr;
    std::string m_strStoredText;
    std::string m_strSettings;
    std::string m_strAddress;
    config::CommSettings m_comm;  // port, baud rate, parity, data bits, stop bits, station
    mewtocol::CTagTable m_tags;   // areas, blocks, round robin, rebuild flag
    uint16_t m_nGoodCount = 0;
    uint16_t m_nBadCount = 0;
    std::unique_ptr<char[]> m_pFrame;  // FRAME_BUFFER_SIZE bytes while open
    uint16_t m_nReplyLen = 0;
    IHostPort* m_pPort = nullptr;
    uint16_t m_nReadTimeout = DEFAULT_READ_TIMEOUT_MS;
    uint16_t m_nWriteTimeout = DEFAULT_WRITE_TIMEOUT_MS;
    bool m_bEnabled = true;

private:
    // Sends the frame built in m_pFrame after dropping stale input, waits for `expected`
    // characters and reads the reply. False when the reply did not arrive in time.
    bool Exchange(size_t frameLength, uint16_t timeout, uint16_t expected);
    void CountResult(int result) noexcept;
    void ClosePort() noexcept;

    platform::IClock& m_clock;
    mewtocol::ReplyError m_lastError = mewtocol::ReplyError::kNone;
};

// Waits until at least `count` received bytes wait in `port`, looking every 10 ms.
// 1 when they did, 0 when `timeout` ms passed first; 1 at once for a time-out or count of 0.
int WaitForBytes(IHostPort& port, uint32_t timeout, uint16_t count, platform::IClock& clock);

// A new zero-terminated copy on the C heap for the host to free(); null when out of memory.
char* DuplicateForHost(const std::string& text) noexcept;

}  // namespace korvel
