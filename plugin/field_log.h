// A driver object's field log: what it tells of the channel (opening and closing with the
// settings, status reports, failed exchanges with the controller's reason, addresses set aside
// and brought back, at the frames level every command and reply) as lines for the log's writer.
// Every call comes on the driver's thread, formats one line and queues it: none waits for the
// disk, none throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fieldlog/failure_runs.h"
#include "fieldlog/settings.h"
#include "fieldlog/writer.h"
#include "mewtocol/events.h"
#include "platform/clock.h"
#include "plugin/host_adapters.h"

namespace korvel {

// The log's settings from Korvel_Mewtocol.ini beside the module and the environment variable.
fieldlog::LoadedSettings LoadLogSettings();

// Where driver objects take their log from; tests and benchmarks set their own.
struct LogSource {
    fieldlog::LoadedSettings (*pLoad)() = &LoadLogSettings;
    // Makes the file system a log writes to; null for the machine's own.
    std::unique_ptr<fieldlog::IFileSystem> (*pMakeFiles)() = nullptr;
};

class CFieldLog final : public mewtocol::IEngineEvents, public IFrameTap {
  public:
    // A running log for the channel on `port` to `station`, or null when the settings keep the
    // log off or it cannot run (no memory, no thread): the driver works the same either way.
    static std::unique_ptr<CFieldLog> Start(const fieldlog::LogSettings& settings, int32_t port,
                                            unsigned station, const LogSource& source) noexcept;

    bool ShowsFrames() const noexcept { return m_settings.level == fieldlog::Level::kFrames; }

    // "open" with the settings summary (UTF-8) and the log's own settings; "close" with the
    // summary of the settings the channel was opened with (new ones wait for the next Open).
    void Opened(std::string_view summary, uint16_t timeoutMs) noexcept;
    void Closed() noexcept;
    // Something to tell as it is (the INI's notes).
    void Note(std::string_view text) noexcept;
    // A status report, told when it differs from the last one told.
    void Status(int code) noexcept;
    // An exchange that got its reply: ends a run of failures (see fieldlog/failure_runs.h).
    void Answered() noexcept;

    void OnExchangeFailed(const mewtocol::ExchangeFailure& failure) noexcept override;
    void OnWordsSetAside(uint16_t area, uint16_t first, uint16_t last,
                         uint8_t code) noexcept override;
    void OnWordsRestored(uint16_t area, uint16_t first, uint16_t last) noexcept override;

    void OnSent(std::string_view bytes) noexcept override;
    void OnReceived(std::string_view bytes) noexcept override;

    fieldlog::WriterStats Stats() noexcept { return m_writer.Stats(); }

  private:
    CFieldLog(const fieldlog::LogSettings& settings, std::unique_ptr<fieldlog::IFileSystem> files,
              int32_t port, unsigned station);
    void Write(std::string_view text) noexcept;
    // Writes what `m_runs` gave back.
    void WriteRuns(std::vector<std::string>& lines) noexcept;
    // The repeats not told yet, before a line of another kind.
    void FlushRuns() noexcept;
    void Frame(char direction, std::string_view bytes) noexcept;
    void FlushReceived() noexcept;
    std::string LogSummary() const;

    fieldlog::CInstanceClaim m_claim;  // first: given back last, once the writer has stopped
    fieldlog::LogSettings m_settings;
    std::unique_ptr<fieldlog::IFileSystem> m_pFiles;
    fieldlog::CLogWriter m_writer;
    std::string m_strName;  // "COM3 station 01"
    std::string m_strSummary;
    int m_nLastStatus = 0;
    fieldlog::CFailureRuns m_runs;
    std::string m_strReceived;  // bytes read since the last CR
};

}  // namespace korvel
