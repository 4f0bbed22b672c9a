// Lifecycle, settings and text operations of the driver object. The read and write transactions
// live with the protocol engine.
#include "plugin/mewtocol_protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/resource.h"
#include "resources/string_table.h"

namespace korvel {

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
}  // namespace

CMewtocolProtocol::CMewtocolProtocol(platform::IClock& clock) noexcept : m_clock(clock) {}

// Frees what the object owns. It makes no call to the host: the host closes an open object
// before it destroys it, and may already have released its channel.
CMewtocolProtocol::~CMewtocolProtocol() = default;

int CMewtocolProtocol::Open() {
    if (m_pHost == nullptr) return 0;
    // Opening an open object starts afresh, so that no port is leaked and the count stays true.
    if (m_pPort != nullptr || m_pFrame) Close();

    const PortSettings settings{
        1, 0,    m_comm.nPort, m_comm.nBaudRate, m_comm.nDataBits, m_comm.nStopBits, m_comm.nParity,
        0, 1024, 512};
    try {
        m_pPort = m_pHost->OpenPort(&settings);
    } catch (...) {
        m_pPort = nullptr;
    }
    if (m_pPort == nullptr) {
        try {
            m_pHost->ReportStatus(STATUS_PORT_FAILED, 0);
        } catch (...) {
        }
        return 0;
    }

    m_pFrame.reset(new (std::nothrow) char[mewtocol::FRAME_BUFFER_SIZE]());
    if (!m_pFrame) {
        ReleaseAfterFailedOpen();
        return 0;
    }

    for (const uint16_t kind : {KIND_ANALOG, KIND_DIGITAL}) {
        int count = 0;
        TagDescriptor* list = nullptr;
        try {
            list = m_pHost->GetTagList(kind, &count);
            if (list != nullptr && count > 0) {
                m_tags.AddTags(kind, list, static_cast<size_t>(count));
            }
        } catch (...) {
            if (list != nullptr && count > 0) std::free(list);
            ReleaseAfterFailedOpen();
            return 0;
        }
        if (list != nullptr && count > 0) std::free(list);
    }

    ++OpenCount();
    return 1;
}

void CMewtocolProtocol::ReleaseAfterFailedOpen() noexcept {
    try {
        m_pHost->ClosePort(m_pPort);
    } catch (...) {
    }
    m_pPort = nullptr;
    m_tags.ClearTags();
    m_pFrame.reset();
}

int CMewtocolProtocol::Close() {
    if (m_pHost != nullptr && m_pPort != nullptr) {
        try {
            m_pHost->ClosePort(m_pPort);
        } catch (...) {
        }
        --OpenCount();
        m_pPort = nullptr;
    }
    m_tags.ClearTags();
    m_pFrame.reset();
    m_bLateReplyPossible = false;
    return 1;
}

void CMewtocolProtocol::SetHost(IHostChannel* host) {
    m_pHost = host;
}

void CMewtocolProtocol::SetTimeout(uint32_t milliseconds) {
    // The fields are 16 bits wide; a longer time-out keeps the longest they hold.
    const uint32_t stored = std::clamp<uint32_t>(milliseconds, TIMEOUT_FLOOR_MS, 0xFFFF);
    m_nReadTimeout = static_cast<uint16_t>(stored);
    m_nWriteTimeout = static_cast<uint16_t>(stored);
}

void CMewtocolProtocol::SetSettings(const char* settings) {
    try {
        m_strSettings = OrEmpty(settings);
    } catch (...) {
        return;  // out of memory: nothing changes
    }
    config::ParseSettings(m_strSettings, m_comm);
}

char* CMewtocolProtocol::EditSettings() {
    // This build has no dialog toolkit; a dialog that cannot be shown counts as cancelled.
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

// No dialog toolkit in this build: the dialog counts as cancelled and the address comes back
// unchanged.
char* CMewtocolProtocol::EditAnalogAddress() {
    return DuplicateForHost(m_strAddress);
}
char* CMewtocolProtocol::EditDigitalAddress() {
    return DuplicateForHost(m_strAddress);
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
        m_tags.AddTags(kind, tags, count);
    } catch (...) {
        // Out of memory: the tags added before the failure stay.
    }
}

int CMewtocolProtocol::GetReserved() {
    return 0;
}

}  // namespace korvel
