// CMewtocolProtocol: the driver object the host creates per channel. It owns the channel's
// settings, its tag table, its port (while open) and the one frame buffer every command and reply
// uses. All operations run on the host's calling thread; none throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "mewtocol/codec.h"
#include "mewtocol/tag_table.h"
#include "platform/clock.h"
#include "abi/protocol_interface.h"

namespace korvel {

inline constexpr uint16_t TIMEOUT_FLOOR_MS = 400;
inline constexpr uint16_t DEFAULT_READ_TIMEOUT_MS = 400;
inline constexpr uint16_t DEFAULT_WRITE_TIMEOUT_MS = 100;

// Number of driver objects of this module with an open port. Hosts drive channels from several
// threads, so it is atomic.
std::atomic<uint16_t>& OpenCount() noexcept;

// A read or word-write command: its letters and the width of its start and end word fields.
struct WordCommand {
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
    int WriteWords(const WordCommand& command, uint16_t word, uint16_t type, double value);
    int WriteContact(uint16_t area, uint16_t word, uint16_t bit, uint8_t value);

    // Why the last transaction failed, for traces and tests.
    enum class Failure : uint8_t {
        kNone = 0,
        kNotOpen,     // no port, frame buffer or host
        kBadAddress,  // the request's address does not parse
        kNoCommand,   // a write to an area without a write command: nothing sent
        kTimeout,     // the reply did not arrive within the time-out
        kBadReply,    // a reply arrived but was not the expected frame (see LastReplyError)
        kDelivery,    // decoding or a host call failed while values were delivered
        kNoMemory,
    };
    Failure LastFailure() const noexcept { return m_lastFailure; }
    mewtocol::ReplyError LastReplyError() const noexcept { return m_lastReplyError; }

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
    bool IsOpen() const noexcept { return m_pHost != nullptr && m_pPort != nullptr && m_pFrame; }
    // Drops whatever waits in the port, so that a late reply to an earlier command can never be
    // taken for the reply to the next one.
    void DiscardInput() noexcept;
    // After a time-out the controller may still be answering. A reply that came after the next
    // command was sent would be taken for that command's reply whenever both have the same
    // length and echo (consecutive full blocks of one area). So the command after a time-out
    // waits, dropping input, until the late reply has ended (its CR went by) or another time-out
    // has passed since the first one.
    void DrainLateReply() noexcept;
    // Builds `command` into m_pFrame, sends it, waits for the length of a reply with `echo` and
    // `dataChars` data characters and reads the reply into m_pFrame (m_nReplyLen). False (with
    // the failure recorded) when it did not arrive in time.
    bool Exchange(std::string_view command, uint16_t timeout, std::string_view echo,
                  size_t dataChars);
    // False (with the failure recorded) unless `reply` is exactly the one expected frame.
    bool AcceptReply(std::string_view reply, std::string_view echo, size_t dataChars) noexcept;
    std::string_view ReceivedReply() const noexcept { return {m_pFrame.get(), m_nReplyLen}; }
    int Fail(Failure failure) noexcept;
    void CountResult(int result) noexcept;
    void ReleaseAfterFailedOpen() noexcept;

    platform::IClock& m_clock;
    Failure m_lastFailure = Failure::kNone;
    mewtocol::ReplyError m_lastReplyError = mewtocol::ReplyError::kNone;
    bool m_bLateReplyPossible = false;  // the last exchange timed out
    uint32_t m_nTimedOutAt = 0;         // tick of that time-out
    uint16_t m_nLateWindow = 0;         // how long after it a late reply is waited for
};

// Waits until at least `count` received bytes wait in `port`, looking every 10 ms.
// 1 when they did, 0 when `timeout` ms passed first; 1 at once for a time-out or count of 0.
int WaitForBytes(IHostPort& port, uint32_t timeout, uint16_t count, platform::IClock& clock);

// A new zero-terminated copy on the C heap for the host to free(); null when out of memory.
char* DuplicateForHost(const std::string& text) noexcept;

}  // namespace korvel
