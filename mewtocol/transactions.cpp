// The poll cycle, read transactions and write transactions of the driver object.
//
// Every transaction drops stale input, sends one command built in the frame buffer, waits for
// the exact length of the expected reply and accepts the reply only when it is exactly that frame
// (station, echo, data length, check code, CR). Anything else is a failure: nothing is delivered,
// a write is reported failed.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "mewtocol/address.h"
#include "mewtocol/codec.h"
#include "mewtocol/codes.h"
#include "plugin/mewtocol_protocol.h"

namespace korvel {
namespace {

using mewtocol::ReadBlock;
using mewtocol::TagRecord;

inline constexpr uint16_t GOOD_REPORT_THRESHOLD = 8;
inline constexpr uint16_t BAD_REPORT_THRESHOLD = 4;
inline constexpr uint32_t WAIT_STEP_MS = 10;
// "%", station, "$", echo, BCC, CR: every reply without its data. A write's acknowledgement is
// exactly this long.
inline constexpr uint16_t REPLY_OVERHEAD = 9;
// Bound on the reads that drop stale input, so that a line that never stops talking cannot hold
// the caller forever; what is left then fails the reply check.
inline constexpr int MAX_DISCARD_READS = 16;

struct AreaCommand {
    uint16_t nArea;
    WordCommand command;
};

// Read commands by area.
constexpr AreaCommand kReadCommands[] = {
    {mewtocol::AREA_X, {"RCCX", 4}}, {mewtocol::AREA_Y, {"RCCY", 4}},
    {mewtocol::AREA_R, {"RCCR", 4}}, {mewtocol::AREA_L, {"RCCL", 4}},
    {mewtocol::AREA_LD, {"RDL", 5}}, {mewtocol::AREA_F, {"RDF", 5}},
    {mewtocol::AREA_D, {"RDD", 5}},  {mewtocol::AREA_SV, {"RS", 4}},
    {mewtocol::AREA_EV, {"RK", 4}},
};

constexpr AreaCommand kWriteCommands[] = {
    {mewtocol::AREA_Y, {"WCCY", 4}}, {mewtocol::AREA_R, {"WCCR", 4}},
    {mewtocol::AREA_L, {"WCCL", 4}}, {mewtocol::AREA_LD, {"WDL", 5}},
    {mewtocol::AREA_F, {"WDF", 5}},  {mewtocol::AREA_D, {"WDD", 5}},
    {mewtocol::AREA_SV, {"WS", 4}},  {mewtocol::AREA_EV, {"WK", 4}},
};

template <size_t N>
const WordCommand* FindCommand(const AreaCommand (&table)[N], uint16_t area) noexcept {
    for (const AreaCommand& entry : table) {
        if (entry.nArea == area) return &entry.command;
    }
    return nullptr;
}

// A reply repeats the first two letters of its command.
std::string_view EchoOf(const WordCommand& command) noexcept {
    return std::string_view(command.szLetters, 2);
}

// Command text of a word command: letters, start word, end word (fixed-width decimal fields).
// `text` holds at least 4 + 2 * 5 characters.
size_t FormatWordCommand(const WordCommand& command, uint16_t start, uint16_t end,
                         char* text) noexcept {
    const size_t letters = std::strlen(command.szLetters);
    std::memcpy(text, command.szLetters, letters);
    mewtocol::FormatNumberField(start, text + letters, command.nFieldWidth, 10);
    mewtocol::FormatNumberField(end, text + letters + command.nFieldWidth, command.nFieldWidth, 10);
    return letters + size_t{2} * command.nFieldWidth;
}

uint16_t BlockWords(const ReadBlock& block) noexcept {
    return static_cast<uint16_t>(static_cast<uint16_t>(block.nEnd - block.nStart) + 1);
}

// Parses a host record's address field, which need not be terminated within its 256 bytes.
int ParseRecordAddress(uint16_t kind, const char (&field)[ADDRESS_SIZE], uint16_t* area,
                       uint16_t* word, uint16_t* bit, uint16_t* type) noexcept {
    char address[ADDRESS_SIZE + 1];
    std::memcpy(address, field, ADDRESS_SIZE);
    address[ADDRESS_SIZE] = '\0';
    return mewtocol::ParseAddress(kind, address, area, word, bit, type);
}

}  // namespace

int WaitForBytes(IHostPort& port, uint32_t timeout, uint16_t count, platform::IClock& clock) {
    if (timeout == 0 || count == 0) return 1;
    const uint32_t start = clock.TickCount();
    for (;;) {
        if (port.BytesAvailable() >= count) return 1;
        const uint32_t now = clock.TickCount();
        clock.Sleep(WAIT_STEP_MS);
        if (now - start >= timeout) return 0;  // unsigned: a wrap of the tick does no harm
    }
}

int CMewtocolProtocol::Fail(Failure failure) noexcept {
    m_lastFailure = failure;
    return 1;
}

void CMewtocolProtocol::CountResult(int result) noexcept {
    if (result == 0) {
        if (m_nGoodCount != 0xFFFF) ++m_nGoodCount;
    } else {
        if (m_nBadCount != 0xFFFF) ++m_nBadCount;
    }
}

void CMewtocolProtocol::DiscardInput() noexcept {
    for (int i = 0; i < MAX_DISCARD_READS && m_pPort->BytesAvailable() > 0; ++i) {
        uint16_t length = static_cast<uint16_t>(mewtocol::FRAME_BUFFER_SIZE);
        m_pPort->Read(m_pFrame.get(), &length);
        if (length == 0) break;
    }
}

void CMewtocolProtocol::DrainLateReply() noexcept {
    m_bLateReplyPossible = false;
    for (;;) {
        if (m_pPort->BytesAvailable() > 0) {
            uint16_t length = static_cast<uint16_t>(mewtocol::FRAME_BUFFER_SIZE);
            m_pPort->Read(m_pFrame.get(), &length);
            if (std::memchr(m_pFrame.get(), mewtocol::FRAME_END,
                            std::min<size_t>(length, mewtocol::FRAME_BUFFER_SIZE)) != nullptr)
                return;
        }
        if (m_clock.TickCount() - m_nTimedOutAt >= m_nLateWindow) return;
        m_clock.Sleep(WAIT_STEP_MS);
    }
}

bool CMewtocolProtocol::Exchange(std::string_view command, uint16_t timeout, std::string_view echo,
                                 size_t dataChars) {
    const auto expected = static_cast<uint16_t>(REPLY_OVERHEAD + dataChars);
    if (m_bLateReplyPossible) DrainLateReply();
    DiscardInput();
    char* frame = m_pFrame.get();
    const size_t length =
        mewtocol::BuildCommandFrame(m_comm.nStation, command, frame, mewtocol::FRAME_BUFFER_SIZE);
    m_pPort->Write(frame, static_cast<int>(length));
    const bool arrived = WaitForBytes(*m_pPort, timeout, expected, m_clock) != 0;
    if (!arrived) {
        m_bLateReplyPossible = true;
        m_nTimedOutAt = m_clock.TickCount();
        m_nLateWindow = timeout;
    }
    // After a time-out, what did arrive (an error reply is shorter than any data reply) is read
    // only to tell why the transaction failed; it is never taken as a reply.
    if (!arrived && m_pPort->BytesAvailable() == 0) {
        Fail(Failure::kTimeout);
        return false;
    }
    m_nReplyLen = static_cast<uint16_t>(mewtocol::FRAME_BUFFER_SIZE);
    m_pPort->Read(frame, &m_nReplyLen);
    // A host that claims more than the capacity it was given is not believed.
    if (m_nReplyLen > mewtocol::FRAME_BUFFER_SIZE) {
        m_nReplyLen = static_cast<uint16_t>(mewtocol::FRAME_BUFFER_SIZE);
    }
    if (!arrived) {
        m_lastReplyError = mewtocol::ValidateReply(std::string_view(frame, m_nReplyLen),
                                                   m_comm.nStation, echo, dataChars)
                               .error;
        // A right frame completed between the wait's end and the read is still late.
        m_lastFailure = m_lastReplyError == mewtocol::ReplyError::kNone ? Failure::kTimeout
                                                                        : Failure::kBadReply;
        return false;
    }
    return true;
}

bool CMewtocolProtocol::AcceptReply(std::string_view reply, std::string_view echo,
                                    size_t dataChars) noexcept {
    const mewtocol::ReplyCheck check =
        mewtocol::ValidateReply(reply, m_comm.nStation, echo, dataChars);
    m_lastReplyError = check.error;
    if (!check.Ok()) {
        m_lastFailure = Failure::kBadReply;
        return false;
    }
    return true;
}

int CMewtocolProtocol::Poll(IoRequest* request) {
    if (request != nullptr && request->nMarker == MARKER_SUSPEND) {
        m_bEnabled = false;
        return 0;
    }
    m_bEnabled = true;

    if (m_pHost != nullptr) {
        try {
            if (m_nGoodCount >= GOOD_REPORT_THRESHOLD) {
                m_pHost->ReportStatus(STATUS_COMM_GOOD, 0);
                m_nGoodCount = m_nBadCount = 0;
            }
            if (m_nBadCount >= BAD_REPORT_THRESHOLD) {
                m_pHost->ReportStatus(STATUS_COMM_BAD, 0);
                m_nGoodCount = m_nBadCount = 0;
            }
        } catch (...) {
        }
    }

    m_lastFailure = Failure::kNone;
    m_lastReplyError = mewtocol::ReplyError::kNone;
    int result = 0;
    try {
        if (!IsOpen()) {
            // The host hears the bad communication through the usual report.
            result = Fail(Failure::kNotOpen);
            CountResult(result);
            return result;
        }
        if (request != nullptr) {
            TagRecord tag{};
            tag.nBit = mewtocol::DEFAULT_BIT;
            if (ParseRecordAddress(request->nKind, request->szAddress, &tag.nArea, &tag.nWord,
                                   &tag.nBit, &tag.nType) != 0) {
                // The temporaries live on the stack: a one-shot read cannot run out of memory.
                std::memcpy(tag.szName, request->szTag, TAG_NAME_SIZE - 1);
                tag.szName[TAG_NAME_SIZE - 1] = '\0';
                tag.nKind = request->nKind;
                ReadBlock block{};
                block.nStart = tag.nWord;
                block.nEnd =
                    static_cast<uint16_t>(tag.nWord + (mewtocol::IsTwoWordType(tag.nType) ? 1 : 0));
                block.pTags = &tag;
                result = ReadWords(block);
                CountResult(result);
                return result;
            }
            // An address that does not parse: an ordinary block read instead.
        }
        ReadBlock* block = m_tags.NextBlock();
        if (block == nullptr) return 0;
        result = ReadWords(*block);
    } catch (...) {
        result = Fail(Failure::kNoMemory);
    }
    CountResult(result);
    return result;
}

int CMewtocolProtocol::ReadWords(const ReadBlock& block) {
    const WordCommand* command = FindCommand(kReadCommands, block.pTags->nArea);
    if (command == nullptr) return 0;  // no read command serves the area: nothing to do

    char text[16];
    const size_t length = FormatWordCommand(*command, block.nStart, block.nEnd, text);
    if (!Exchange(std::string_view(text, length), m_nReadTimeout, EchoOf(*command),
                  size_t{4} * BlockWords(block))) {
        return 1;
    }
    return ParseReadReply(block, m_pFrame.get(), m_nReplyLen);
}

int CMewtocolProtocol::ParseReadReply(const ReadBlock& block, const char* reply, uint16_t length) {
    const WordCommand* command = FindCommand(kReadCommands, block.pTags->nArea);
    if (command == nullptr) return Fail(Failure::kBadReply);
    const size_t dataChars = size_t{4} * BlockWords(block);
    if (!AcceptReply(std::string_view(reply, length), EchoOf(*command), dataChars)) return 1;

    const char* data = reply + 6;
    try {
        for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
            const size_t offset = size_t{4} * static_cast<uint16_t>(tag->nWord - block.nStart);
            if (tag->nKind == KIND_ANALOG) {
                const size_t chars = mewtocol::IsTwoWordType(tag->nType) ? 8 : 4;
                // A type without a numeric decoding (BIT, unknown) has no value to give:
                // delivering a made-up 0 would show a wrong value.
                if (tag->nType != mewtocol::TYPE_U16 && tag->nType != mewtocol::TYPE_I16 &&
                    !mewtocol::IsTwoWordType(tag->nType)) {
                    continue;
                }
                if (offset + chars > dataChars) return Fail(Failure::kDelivery);
                const double value = mewtocol::DecodeDataField(data + offset, tag->nType);
                m_pHost->BeginUpdate();
                m_pHost->SetAnalogValue(tag->szName, value);
                m_pHost->EndUpdate();
            } else {
                if (offset + 4 > dataChars) return Fail(Failure::kDelivery);
                const auto word = static_cast<uint32_t>(
                    mewtocol::DecodeDataField(data + offset, mewtocol::TYPE_U16));
                const unsigned bit = tag->nBit % 32u;
                const bool on = bit < 16 && ((word >> bit) & 1u) != 0;
                m_pHost->BeginUpdate();
                m_pHost->SetDigitalValue(tag->szName, on);
                m_pHost->EndUpdate();
            }
        }
    } catch (...) {
        return Fail(Failure::kDelivery);
    }
    return 0;
}

int CMewtocolProtocol::WriteValue(IoRequest* request) {
    if (request == nullptr || !m_bEnabled) return 0;
    m_lastFailure = Failure::kNone;
    m_lastReplyError = mewtocol::ReplyError::kNone;
    int result = 1;
    try {
        result = IsOpen() ? ExecuteWrite(*request) : Fail(Failure::kNotOpen);
    } catch (...) {
        result = Fail(Failure::kNoMemory);
    }
    request->nStatus = result == 0 ? REQUEST_DONE : REQUEST_FAILED;
    if (m_pHost != nullptr) {
        try {
            m_pHost->CompleteRequest(request);
        } catch (...) {
        }
    }
    return result;
}

int CMewtocolProtocol::ExecuteWrite(const IoRequest& request) {
    uint16_t area = 0;
    uint16_t word = 0;
    uint16_t bit = mewtocol::DEFAULT_BIT;
    uint16_t type = 0;
    if (ParseRecordAddress(request.nKind, request.szAddress, &area, &word, &bit, &type) == 0) {
        return Fail(Failure::kBadAddress);
    }
    if (request.nKind != KIND_ANALOG) {
        return WriteContact(area, word, bit, request.value.nBytes[0]);
    }
    const WordCommand* command = FindCommand(kWriteCommands, area);
    // Reporting done would tell the host a value reached the controller when nothing was sent.
    if (command == nullptr) return Fail(Failure::kNoCommand);
    return WriteWords(*command, word, type, request.value.dValue);
}

int CMewtocolProtocol::WriteWords(const WordCommand& command, uint16_t word, uint16_t type,
                                  double value) {
    const mewtocol::DataField data = mewtocol::EncodeDataField(value, type);
    const auto end = static_cast<uint16_t>(word + (mewtocol::IsTwoWordType(type) ? 1 : 0));
    char text[24];
    size_t length = FormatWordCommand(command, word, end, text);
    std::memcpy(text + length, data.chars, data.nChars);
    length += data.nChars;
    if (!Exchange(std::string_view(text, length), m_nWriteTimeout, EchoOf(command), 0)) return 1;
    return AcceptReply(ReceivedReply(), EchoOf(command), 0) ? 0 : 1;
}

int CMewtocolProtocol::WriteContact(uint16_t area, uint16_t word, uint16_t bit, uint8_t value) {
    // The contact code is the area's letter. Only the contact areas have one: the first letter
    // of a word area's name ("L" of LD) names another area, and would write the wrong contact.
    const char* name = mewtocol::GetAreaName(area);
    const bool contactArea = area == mewtocol::AREA_X || area == mewtocol::AREA_Y ||
                             area == mewtocol::AREA_R || area == mewtocol::AREA_L ||
                             area == mewtocol::AREA_T || area == mewtocol::AREA_C;
    if (name == nullptr || !contactArea) return Fail(Failure::kNoCommand);
    char text[9] = {'W', 'C', 'S', name[0]};
    mewtocol::FormatNumberField(word, text + 4, 3, 10);
    text[7] = mewtocol::HexDigitChar(static_cast<uint8_t>(bit));
    text[8] = value == 1 ? '1' : '0';
    if (!Exchange(std::string_view(text, sizeof text), m_nWriteTimeout, "WC", 0)) return 1;
    return AcceptReply(ReceivedReply(), "WC", 0) ? 0 : 1;
}

}  // namespace korvel
