#include "plugin/field_log.h"

#include <cstdio>

#include "abi/host_interface.h"
#include "fieldlog/line.h"
#include "mewtocol/address.h"
#include "mewtocol/exchange.h"
#include "platform/files.h"
#include "platform/system.h"
#include "resources/string_table.h"

namespace korvel {
namespace {

// An INI larger than this is no settings file.
constexpr size_t kMaxIniBytes = 64 * 1024;
// The frame buffer's size.
constexpr size_t kMaxHeldReceived = 512;

std::string_view Utf8Text(unsigned id) noexcept {
    // Id 0 stands for no text and is not looked up; a null from the look-up also becomes empty
    // text, so callers only test for empty.
    const char* text = id != 0 ? resources::FindUtf8String(id) : nullptr;
    return text != nullptr ? text : "";
}

// "D100", or "D100-D119" for several words.
std::string Words(uint16_t area, uint16_t first, uint16_t last) {
    const char* name = mewtocol::GetAreaName(area);
    // An area without a name still shows its numbers, such as "?100".
    if (name == nullptr) name = "?";
    std::string text = name + std::to_string(first);
    if (last != first) text += "-" + std::string(name) + std::to_string(last);
    return text;
}

// "61 数据错误（...）": the controller's code and its meaning.
std::string ControllerCode(uint8_t code) {
    char number[8];
    std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(code));
    std::string text = number;
    const std::string_view meaning = Utf8Text(mewtocol::ControllerErrorStringId(code));
    // A code without a text stands alone as its number, padded to two digits: 5 gives "05".
    if (!meaning.empty()) text.append(" ").append(meaning);
    return text;
}

}  // namespace

fieldlog::LoadedSettings LoadLogSettings() {
    const std::string module = platform::OwnModulePath();
    const std::string_view folder = fieldlog::FolderOf(module);
    // Stays without a value when the module's folder is unknown; ResolveSettings then has only the
    // environment variable to go by.
    std::optional<std::string> ini;
    if (!folder.empty()) {
        ini = platform::ReadSmallFile(fieldlog::JoinPath(folder, fieldlog::INI_FILE_NAME),
                                      kMaxIniBytes);
    }
    return fieldlog::ResolveSettings(ini, platform::EnvironmentText(fieldlog::ENVIRONMENT_VARIABLE),
                                     folder, &platform::SystemCodePageToUtf8);
}

std::unique_ptr<CFieldLog> CFieldLog::Start(const fieldlog::LogSettings& settings, int32_t port,
                                            unsigned station, const LogSource& source) noexcept {
    if (!settings.IsOn()) return nullptr;
    try {
        std::unique_ptr<fieldlog::IFileSystem> files =
            source.pMakeFiles != nullptr ? source.pMakeFiles() : fieldlog::NewSystemFileSystem();
        // The constructor is private, which rules out make_unique; the unique_ptr owns the log
        // from here, so a writer that fails to start takes the whole log with it.
        std::unique_ptr<CFieldLog> log(new CFieldLog(settings, std::move(files), port, station));
        if (!log->m_writer.Start()) return nullptr;
        return log;
    } catch (...) {
        return nullptr;
    }
}

CFieldLog::CFieldLog(const fieldlog::LogSettings& settings,
                     std::unique_ptr<fieldlog::IFileSystem> files, int32_t port, unsigned station)
    : m_claim(port, station),
      m_settings(settings),
      m_pFiles(std::move(files)),
      m_writer(*m_pFiles,
               {settings.strFolder, port, station, m_claim.Instance(), settings.FileSizeBytes(),
                settings.nFiles},
               platform::SystemClock()),
      m_runs(station) {
    char name[48];
    std::snprintf(name, sizeof name, "COM%ld station %02u", static_cast<long>(port), station);
    m_strName = name;
}

void CFieldLog::Write(std::string_view text) noexcept {
    try {
        // The time is taken when the event is told, not when the writer gets round to the line.
        m_writer.Post(fieldlog::MakeLine(platform::LocalTimeNow(), text));
    } catch (...) {
        // Out of memory: the line is not told.
    }
}

void CFieldLog::WriteRuns(std::vector<std::string>& lines) noexcept {
    for (const std::string& line : lines) Write(line);
    lines.clear();
}

void CFieldLog::FlushRuns() noexcept {
    try {
        std::vector<std::string> lines;
        m_runs.Flush(lines);
        WriteRuns(lines);
    } catch (...) {
    }
}

namespace {

fieldlog::Moment Now() noexcept {
    return {platform::LocalTimeNow(), platform::SystemClock().TickCount()};
}

}  // namespace

void CFieldLog::Answered() noexcept {
    try {
        std::vector<std::string> lines;
        m_runs.Answered(Now(), lines);
        WriteRuns(lines);
    } catch (...) {
    }
}

std::string CFieldLog::LogSummary() const {
    return std::string("log ") + fieldlog::LevelName(m_settings.level) + ", " +
           std::to_string(m_settings.nFiles) + " files of " +
           std::to_string(m_settings.nFileSizeKb) + " KiB in " + m_settings.strFolder;
}

void CFieldLog::Opened(std::string_view summary, uint16_t timeoutMs) noexcept {
    try {
        m_strSummary = summary;
        Write("open " + m_strName + ": " + m_strSummary + "; time-out " +
              std::to_string(timeoutMs) + " ms; " + LogSummary());
    } catch (...) {
    }
}

void CFieldLog::Closed() noexcept {
    FlushReceived();
    FlushRuns();
    try {
        Write("close " + m_strName + ": " + m_strSummary);
    } catch (...) {
    }
}

void CFieldLog::Note(std::string_view text) noexcept {
    Write(text);
}

void CFieldLog::Status(int code) noexcept {
    // A healthy channel reports "good" every few transactions: told once, until it changes.
    if (code == m_nLastStatus) return;
    m_nLastStatus = code;
    FlushRuns();
    try {
        Write("status " + std::to_string(code) + " " + StatusName(code));
    } catch (...) {
    }
}

void CFieldLog::OnExchangeFailed(const mewtocol::ExchangeFailure& failure) noexcept {
    // What came of the reply stands before the verdict on it.
    FlushReceived();
    try {
        std::string text = "failed";
        if (!failure.command.empty()) text.append(" ").append(failure.command);
        text.append(": ").append(mewtocol::FailureKindId(failure.kind)).append(" ");
        // An error reply is told by the controller's own reason.
        if (failure.kind == mewtocol::FailureKind::kControllerError) {
            text.append(ControllerCode(failure.nControllerCode));
        } else {
            text.append(Utf8Text(mewtocol::FailureKindStringId(failure.kind)));
        }
        // The same failure again, on whichever command, is counted rather than told again.
        const std::string key = std::string(mewtocol::FailureKindId(failure.kind)) + " " +
                                std::to_string(failure.nControllerCode);
        std::vector<std::string> lines;
        // The engine's rule of a station not heard; anything else that went out was heard.
        const bool silent = mewtocol::IsSilence(failure.kind);
        m_runs.Failed(key, text, silent,
                      !silent && failure.kind != mewtocol::FailureKind::kNothingSent, Now(), lines);
        WriteRuns(lines);
    } catch (...) {
    }
}

void CFieldLog::OnWordsSetAside(uint16_t area, uint16_t first, uint16_t last,
                                uint8_t code) noexcept {
    FlushRuns();
    try {
        Write("set aside " + Words(area, first, last) + ": error " + ControllerCode(code) +
              "; asked again every " + std::to_string(mewtocol::SET_ASIDE_RETRY_MS / 1000) + " s");
    } catch (...) {
    }
}

void CFieldLog::OnWordsRestored(uint16_t area, uint16_t first, uint16_t last) noexcept {
    FlushRuns();
    try {
        Write("restored " + Words(area, first, last));
    } catch (...) {
    }
}

void CFieldLog::Frame(char direction, std::string_view bytes) noexcept {
    try {
        Write(std::string{direction, ' '} + mewtocol::FormatFrameText(bytes));
    } catch (...) {
    }
}

void CFieldLog::OnSent(std::string_view bytes) noexcept {
    // Bytes still held arrived before this command, so their line must go out ahead of it.
    FlushReceived();
    Frame('>', bytes);
}

// The engine reads a reply as it comes, in as many pieces as the line brings: a line is told for
// each frame up to its CR, and what came without one when the next command goes out.
void CFieldLog::OnReceived(std::string_view bytes) noexcept {
    try {
        m_strReceived.append(bytes);
    } catch (...) {
        // A failed append leaves the buffer as it was, so the held bytes are told first and the
        // new piece after them, in order and without repeats.
        FlushReceived();
        Frame('<', bytes);
        return;
    }
    // Each pass tells one frame with its CR. Holding "ab", CR, "cd", CR, "ef", the CRs are at 2
    // and 5: bytes 0 to 2 and 3 to 5 are told, start ends at 6 and "ef" stays for the next call.
    size_t start = 0;
    for (size_t end = m_strReceived.find('\r'); end != std::string::npos;
         end = m_strReceived.find('\r', start)) {
        Frame('<', std::string_view(m_strReceived).substr(start, end + 1 - start));
        start = end + 1;
    }
    m_strReceived.erase(0, start);
    // Noise without a CR is told in lines of a frame's length at most.
    if (m_strReceived.size() >= kMaxHeldReceived) FlushReceived();
}

void CFieldLog::FlushReceived() noexcept {
    // Flushes also run when nothing is held, as before a command that follows a complete reply;
    // without this check each would add an empty '<' line.
    if (m_strReceived.empty()) return;
    Frame('<', m_strReceived);
    m_strReceived.clear();
}

}  // namespace korvel
