// The driver object: lifecycle, settings, strings and the boundary's side of polls and writes.
#include "plugin/mewtocol_protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mewtocol/address.h"
#include "platform/resource.h"
#include "resources/string_table.h"

namespace korvel {

static_assert(mewtocol::KIND_ANALOG == KIND_ANALOG && mewtocol::KIND_DIGITAL == KIND_DIGITAL);
static_assert(mewtocol::TAG_NAME_SIZE == TAG_NAME_SIZE);

std::atomic<uint16_t>& OpenCount() noexcept {
    static std::atomic<uint16_t> count{0};
    return count;
}

char* DuplicateForHost(const std::string& text) noexcept {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

namespace {

const char* OrEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

// A host record's text field, which need not be terminated within its bytes, as a terminated
// string.
template <size_t N>
struct FieldText {
    explicit FieldText(const char (&field)[N]) noexcept {
        std::memcpy(text, field, N);
        text[N] = '\0';
    }
    char text[N + 1];
};

}  // namespace

CMewtocolProtocol::CMewtocolProtocol(platform::IClock& clock, config::IDialogs& dialogs) noexcept
    : m_dialogs(dialogs), m_engine(clock) {
    ApplySettings();
}

void CMewtocolProtocol::ApplySettings() noexcept {
    m_engine.SetStation(m_comm.nStation);
    m_engine.SetCharNanos(
        mewtocol::CharNanos(m_comm.nBaudRate, m_comm.nDataBits, m_comm.nParity, m_comm.nStopBits));
}

// Frees what the object owns. It makes no call to the host: the host closes an open object
// before it destroys it, and may already have released its channel.
CMewtocolProtocol::~CMewtocolProtocol() = default;

int CMewtocolProtocol::Open() {
    if (m_pHost == nullptr) return OPEN_FAILED;
    // Opening an open object starts afresh, so that no port is leaked and the count stays true.
    if (m_pPort != nullptr || m_engine.IsAttached()) Close();

    StartLog();
    PortSettings settings{};  // reserved field 0
    settings.nVersion = PORT_SETTINGS_VERSION;
    settings.nPort = m_comm.nPort;
    settings.nBaudRate = m_comm.nBaudRate;
    settings.nDataBits = m_comm.nDataBits;
    settings.nStopBits = m_comm.nStopBits;
    settings.nParity = m_comm.nParity;
    settings.nFlags = PORT_NO_FLAGS;
    settings.nInQueue = PORT_IN_QUEUE_BYTES;
    settings.nOutQueue = PORT_OUT_QUEUE_BYTES;
    try {
        m_pPort = m_pHost->OpenPort(&settings);
    } catch (...) {
        m_pPort = nullptr;
    }
    if (m_pPort == nullptr) {
        ReportStatus(STATUS_PORT_FAILED);
        StopLog();
        return OPEN_FAILED;
    }
    // Counted from here, so that every way out through ClosePort keeps the count true.
    ++OpenCount();
    m_link.Use(m_pPort);
    m_sink.Use(m_pHost);

    if (!m_engine.Attach(m_link)) {
        Close();
        return OPEN_FAILED;
    }
    for (const uint16_t kind : {KIND_ANALOG, KIND_DIGITAL}) {
        int count = 0;
        TagDescriptor* list = nullptr;
        try {
            list = m_pHost->GetTagList(kind, &count);
            if (list != nullptr && count > 0) AddTags(kind, list, static_cast<size_t>(count));
        } catch (...) {
            if (list != nullptr && count > 0) std::free(list);
            Close();
            return OPEN_FAILED;
        }
        if (list != nullptr && count > 0) std::free(list);
    }
    return OPEN_DONE;
}

void CMewtocolProtocol::AddTags(uint16_t kind, const TagDescriptor* tags, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const TagDescriptor& descriptor = tags[i];
        const FieldText address(descriptor.szAddress);
        m_tags.AddTag(kind, descriptor.szName, strnlen(descriptor.szName, TAG_NAME_SIZE),
                      address.text);
    }
}

void CMewtocolProtocol::ClosePort() noexcept {
    if (m_pPort == nullptr) return;
    if (m_pHost != nullptr) {
        try {
            m_pHost->ClosePort(m_pPort);
        } catch (...) {
        }
    }
    --OpenCount();
    m_pPort = nullptr;
    m_link.Use(nullptr);
}

int CMewtocolProtocol::Close() {
    ClosePort();
    m_tags.ClearTags();
    m_engine.Detach();
    StopLog();
    return CLOSE_DONE;
}

void CMewtocolProtocol::StartLog() noexcept {
    try {
        const fieldlog::LoadedSettings loaded = m_logSource.pLoad();
        m_pLog = CFieldLog::Start(loaded.settings, m_comm.nPort, m_comm.nStation, m_logSource);
        if (m_pLog == nullptr) return;
        m_pLog->Opened(SummaryLine(), m_engine.ReadTimeout());
        for (const std::string& note : loaded.notes) m_pLog->Note(note);
    } catch (...) {
        m_pLog.reset();
    }
    if (m_pLog == nullptr) return;
    m_engine.SetEvents(m_pLog.get());
    m_link.Tap(m_pLog->ShowsFrames() ? m_pLog.get() : nullptr);
}

void CMewtocolProtocol::StopLog() noexcept {
    if (m_pLog == nullptr) return;
    m_engine.SetEvents(nullptr);
    m_link.Tap(nullptr);
    m_pLog->Closed();
    // Joins the writer's thread once the queued lines are written.
    m_pLog.reset();
}

std::string CMewtocolProtocol::SummaryLine() const {
    const std::string summary = config::FormatSettingsSummary(
        m_comm, resources::FindUtf8String(resources::IDS_SETTINGS_SUMMARY),
        resources::FindUtf8String(config::ParityTextId(m_comm.nParity)));
    std::string line;
    for (size_t start = 0; start < summary.size();) {
        const size_t end = std::min(summary.find("\r\n", start), summary.size());
        if (end > start) line.append(line.empty() ? "" : "; ").append(summary, start, end - start);
        start = end + 2;
    }
    return line;
}

void CMewtocolProtocol::ReportStatus(int code) noexcept {
    if (m_pLog != nullptr) m_pLog->Status(code);
    try {
        m_pHost->ReportStatus(code, 0);
    } catch (...) {
    }
}

void CMewtocolProtocol::SetHost(IHostChannel* host) {
    // A port belongs to the host that opened it: it is closed through that host before another
    // one (or none) takes over, never handed to a host that did not open it.
    if (host != m_pHost && m_pPort != nullptr) Close();
    m_pHost = host;
    m_sink.Use(host);
}

void CMewtocolProtocol::SetTimeout(uint32_t milliseconds) {
    // The fields are 16 bits wide; a longer time-out keeps the longest they hold.
    const auto stored = static_cast<uint16_t>(
        std::clamp<uint32_t>(milliseconds, mewtocol::TIMEOUT_FLOOR_MS, mewtocol::TIMEOUT_MAX_MS));
    m_engine.SetTimeouts(stored, stored);
}

void CMewtocolProtocol::ReportStatusWhenDue() noexcept {
    if (m_pHost == nullptr) return;
    if (m_nGoodCount >= GOOD_REPORT_THRESHOLD) {
        ReportStatus(STATUS_COMM_GOOD);
        m_nGoodCount = m_nBadCount = 0;
    }
    if (m_nBadCount >= BAD_REPORT_THRESHOLD) {
        ReportStatus(STATUS_COMM_BAD);
        m_nGoodCount = m_nBadCount = 0;
    }
}

void CMewtocolProtocol::CountResult(bool ok) noexcept {
    if (ok && m_pLog != nullptr) m_pLog->Answered();
    uint16_t& count = ok ? m_nGoodCount : m_nBadCount;
    if (count != 0xFFFF) ++count;
}

int CMewtocolProtocol::Poll(IoRequest* request) {
    if (request != nullptr && request->nMarker == MARKER_SUSPEND) {
        m_bEnabled = false;
        return TRANSACTION_OK;
    }
    m_bEnabled = true;
    ReportStatusWhenDue();

    m_lastFailure = Failure::kNone;
    bool ok = false;
    try {
        if (!IsOpen()) {
            // The host hears the bad communication through the usual report.
            m_lastFailure = Failure::kNotOpen;
            CountResult(false);
            return TRANSACTION_FAILED;
        }
        std::optional<bool> result;
        if (request != nullptr) {
            const FieldText address(request->szAddress);
            // An address that does not parse: an ordinary block read instead. The engine reads
            // at most 31 characters of the name, inside the 32-byte field.
            result = m_engine.ReadAddress(request->nKind, request->szTag, address.text, m_sink);
        }
        if (!result) {
            result = m_engine.ReadNext(m_tags, m_sink);
            if (!result) return TRANSACTION_OK;  // no block to read
        }
        ok = *result;
        m_lastFailure = m_engine.LastFailure();
    } catch (...) {
        ok = false;
        m_lastFailure = Failure::kNoMemory;
    }
    CountResult(ok);
    return ok ? TRANSACTION_OK : TRANSACTION_FAILED;
}

int CMewtocolProtocol::WriteValue(IoRequest* request) {
    if (request == nullptr || !m_bEnabled) return TRANSACTION_OK;
    m_lastFailure = Failure::kNone;
    bool ok = false;
    try {
        ok = ExecuteWrite(*request);
    } catch (...) {
        ok = false;
        m_lastFailure = Failure::kNoMemory;
    }
    request->nStatus = ok ? REQUEST_DONE : REQUEST_FAILED;
    if (m_pHost != nullptr) {
        try {
            m_pHost->CompleteRequest(request);
        } catch (...) {
        }
    }
    return ok ? TRANSACTION_OK : TRANSACTION_FAILED;
}

bool CMewtocolProtocol::ExecuteWrite(const IoRequest& request) {
    if (!IsOpen()) {
        m_lastFailure = Failure::kNotOpen;
        return false;
    }
    const FieldText address(request.szAddress);
    const bool ok = m_engine.Write(request.nKind, address.text, request.value.dValue,
                                   request.value.nBytes[0] == 1);
    m_lastFailure = m_engine.LastFailure();
    if (ok && m_pLog != nullptr) m_pLog->Answered();
    return ok;
}

void CMewtocolProtocol::SetSettings(const char* settings) {
    try {
        m_strSettings = OrEmpty(settings);
    } catch (...) {
        return;  // out of memory: nothing changes
    }
    config::ParseSettings(m_strSettings, m_comm);
    ApplySettings();
}

char* CMewtocolProtocol::EditSettings() {
    try {
        config::CommSettings edited = m_comm;
        if (m_dialogs.EditSettings(edited)) {
            // What the user confirmed is taken as it is: the dialog's values are not tested.
            std::string text = config::FormatSettings(edited);
            m_strSettings.swap(text);
            m_comm = edited;
            ApplySettings();
        }
    } catch (...) {
        // A dialog that fails counts as cancelled.
    }
    return DuplicateForHost(m_strSettings);
}

char* CMewtocolProtocol::GetSettingsText() {
    try {
        const platform::CResourceScope scope(resources::Module());
        const char* format = platform::LoadResourceString(resources::IDS_SETTINGS_SUMMARY);
        const char* parity = platform::LoadResourceString(config::ParityTextId(m_comm.nParity));
        return DuplicateForHost(config::FormatSettingsSummary(m_comm, format, parity));
    } catch (...) {
        return nullptr;
    }
}

void CMewtocolProtocol::SetAnalogAddress(const char* address) {
    try {
        m_strAddress = OrEmpty(address);
    } catch (...) {
    }
}

void CMewtocolProtocol::SetDigitalAddress(const char* address) {
    try {
        m_strAddress = OrEmpty(address);
    } catch (...) {
    }
}

char* CMewtocolProtocol::EditAddress(uint16_t kind) noexcept {
    try {
        // Whatever the parse delivered presets the dialog, failed or not; the rest stays 0.
        config::AddressFields fields;
        (void)mewtocol::ParseAddress(kind, m_strAddress.c_str(), &fields.nArea, &fields.nWord,
                                     &fields.nBit, &fields.nType);
        if (m_dialogs.EditAddress(kind, fields)) {
            return DuplicateForHost(mewtocol::FormatAddress(kind, fields.nArea, fields.nWord,
                                                            fields.nBit, fields.nType));
        }
    } catch (...) {
        // A dialog that fails counts as cancelled.
    }
    return DuplicateForHost(m_strAddress);
}

char* CMewtocolProtocol::EditAnalogAddress() {
    return EditAddress(KIND_ANALOG);
}

char* CMewtocolProtocol::EditDigitalAddress() {
    return EditAddress(KIND_DIGITAL);
}

void CMewtocolProtocol::SetStoredText(const char* text) {
    try {
        m_strStoredText = OrEmpty(text);
    } catch (...) {
    }
}

char* CMewtocolProtocol::GetStoredText() {
    return DuplicateForHost(m_strStoredText);
}

uint16_t CMewtocolProtocol::GetOpenCount() {
    return OpenCount().load();
}

void CMewtocolProtocol::LoadTags(uint16_t kind, const TagDescriptor* tags, uint16_t count,
                                 int append) {
    if (append == 0) m_tags.ClearTags();
    if (tags == nullptr || count == 0) return;
    try {
        AddTags(kind, tags, count);
    } catch (...) {
        // Out of memory: the tags added before the failure stay.
    }
}

int CMewtocolProtocol::GetReserved() {
    return 0;
}

}  // namespace korvel
