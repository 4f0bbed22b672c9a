// CMewtocolProtocol: the driver object the host creates per channel. It keeps the boundary's
// duties (the host's channel and port, strings in and out, the request status, the status
// reports, the suspend marker, the open count, exception shields) and hands the protocol to its
// engine. All operations run on the host's calling thread; none throws. The one thread of the
// driver's own is its field log's writer, which runs while a log is on (Open to Close).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "abi/protocol_interface.h"
#include "config/dialogs.h"
#include "config/settings.h"
#include "mewtocol/engine.h"
#include "mewtocol/settings_limits.h"
#include "mewtocol/tag_table.h"
#include "platform/clock.h"
#include "plugin/field_log.h"
#include "plugin/host_adapters.h"

namespace korvel {

// Status reports: after this many successful or failed poll transactions since the last report.
inline constexpr uint16_t GOOD_REPORT_THRESHOLD = 8;
inline constexpr uint16_t BAD_REPORT_THRESHOLD = 4;

// Number of driver objects of this module with an open port. Hosts drive channels from several
// threads, so it is atomic.
std::atomic<uint16_t>& OpenCount() noexcept;

// The dialogs of this build: the window system's where there is one, else none that opens.
config::IDialogs& PlatformDialogs() noexcept;

using mewtocol::Failure;

class CMewtocolProtocol final : public IProtocol {
  public:
    explicit CMewtocolProtocol(platform::IClock& clock = platform::SystemClock(),
                               config::IDialogs& dialogs = PlatformDialogs()) noexcept;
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

    // Where the field log takes its settings and files from (tests and benchmarks); the next
    // Open uses it.
    void SetLogSource(const LogSource& source) noexcept { m_logSource = source; }
    CFieldLog* FieldLog() noexcept { return m_pLog.get(); }

    // Why the last transaction failed, for traces and tests.
    Failure LastFailure() const noexcept { return m_lastFailure; }
    mewtocol::FailureKind LastFailureKind() const noexcept { return m_engine.LastFailureKind(); }
    uint8_t LastErrorCode() const noexcept { return m_engine.LastErrorCode(); }

  private:
    bool IsOpen() const noexcept { return m_pHost != nullptr && m_pPort != nullptr; }
    // Hands the engine what it takes from the settings: the station and the line's rate.
    void ApplySettings() noexcept;
    // One poll transaction's result, counted for the status reports.
    void CountResult(bool ok) noexcept;
    void ReportStatusWhenDue() noexcept;
    bool ExecuteWrite(const IoRequest& request);
    void AddTags(uint16_t kind, const TagDescriptor* tags, size_t count);
    // Closes the port through the host that opened it; the open count follows.
    void ClosePort() noexcept;
    char* EditAddress(uint16_t kind) noexcept;
    // The field log runs from Open to Close when its settings switch it on.
    void StartLog() noexcept;
    void StopLog() noexcept;
    void ReportStatus(int code) noexcept;
    // The settings summary in UTF-8 on one line, for the log.
    std::string SummaryLine() const;

    IHostChannel* m_pHost = nullptr;
    std::string m_strStoredText;
    std::string m_strSettings;
    std::string m_strAddress;
    config::CommSettings m_comm;  // port, baud rate, parity, data bits, stop bits, station
    mewtocol::CTagTable m_tags;   // areas, blocks, round robin, rebuild flag
    uint16_t m_nGoodCount = 0;
    uint16_t m_nBadCount = 0;
    IHostPort* m_pPort = nullptr;
    bool m_bEnabled = true;

    config::IDialogs& m_dialogs;
    mewtocol::CEngine m_engine;  // frame buffer, reply length, time-outs, station
    CHostPortLink m_link;
    CHostChannelSink m_sink;
    Failure m_lastFailure = Failure::kNone;
    LogSource m_logSource;
    std::unique_ptr<CFieldLog> m_pLog;  // declared last: destroyed first, its thread joined
};

// A new zero-terminated copy on the C heap for the host to free(); null when out of memory.
char* DuplicateForHost(const std::string& text) noexcept;

}  // namespace korvel
