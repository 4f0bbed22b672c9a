// Read and write transactions.
//
// Every transaction drops stale input, sends one command built in the frame buffer, waits for
// the exact length of the expected reply and accepts the reply only when it is exactly that frame
// (station, echo, data length, check code, CR). Anything else is a failure: nothing is delivered,
// a write is reported failed.
#include "mewtocol/engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mewtocol/address.h"

namespace mewtocol {
namespace {

// "%", station, "$", echo, BCC, CR: every reply without its data. A write's acknowledgement is
// exactly this long.
inline constexpr uint16_t REPLY_OVERHEAD = 9;
// Bound on the reads that drop stale input, so that a line that never stops talking cannot hold
// the caller forever; what is left then fails the reply check.
inline constexpr int MAX_DISCARD_READS = 16;
// Where a reply's data starts: after "%", station, "$" and the echo.
inline constexpr size_t REPLY_DATA_OFFSET = 6;

constexpr auto kFrameCapacity = static_cast<uint16_t>(FRAME_BUFFER_SIZE);

// When to look at the link next while a reply comes in. Every look costs the host a call into
// its port, so the pacer looks when there is something to find. The length of a reply is known
// and so is the line's rate: the first look is when the whole reply could be there; once part of
// it has come, the rest comes at that rate, and one look when it should be complete finds it (a
// link that brings replies faster, such as TCP, brings them whole). While nothing new comes,
// looks grow sparser up to MAX_LOOK_STEP_US, which bounds how often a silent line is asked and
// how late a short reply after a long silence is seen: from the first look's pause while the
// controller has not begun, from a quarter of a character when a reply under way is a little
// behind.
class CLookPacer {
  public:
    explicit CLookPacer(uint32_t charMicros) noexcept : m_nCharMicros(charMicros) {}
    // Microseconds to sleep before the next look, given whether bytes came since the last one and
    // how many are still `missing`.
    uint32_t NextStep(bool progressed, uint32_t missing) noexcept;

  private:
    uint32_t m_nCharMicros;
    uint32_t m_nIdleStep = FIRST_LOOK_MIN_US;
    bool m_bFirst = true;
};

uint32_t CLookPacer::NextStep(bool progressed, uint32_t missing) noexcept {
    const bool first = m_bFirst;
    m_bFirst = false;
    if (progressed) {
        // The rest is on the wire, its first character somewhere within one character time:
        // look again when the last should have come, half a character early. Should it not
        // quite have, it is a fraction of a character away.
        m_nIdleStep = std::max(m_nCharMicros / 4, MIN_LOOK_STEP_US);
        const uint64_t rest =
            uint64_t{missing > 0 ? missing - 1 : 0} * m_nCharMicros + m_nCharMicros / 2;
        return static_cast<uint32_t>(std::clamp<uint64_t>(rest, MIN_LOOK_STEP_US, UINT32_MAX));
    }
    if (first) {
        // The earliest the whole reply can be here, for a controller that answers at once.
        // Should nothing have come by then, the controller is busy: look as sparsely again.
        const uint64_t whole = uint64_t{missing} * m_nCharMicros;
        m_nIdleStep = static_cast<uint32_t>(
            std::clamp<uint64_t>(whole, FIRST_LOOK_MIN_US, FIRST_LOOK_MAX_US));
        return m_nIdleStep;
    }
    // Nothing new: the controller has not begun, or the line is slower than set. Look less
    // often the longer it stays quiet.
    const uint32_t step = m_nIdleStep;
    m_nIdleStep = std::min(m_nIdleStep * 2, MAX_LOOK_STEP_US);
    return step;
}

}  // namespace

uint32_t CharMicros(uint32_t baudRate, uint16_t dataBits, uint16_t parity,
                    uint16_t stopBits) noexcept {
    if (baudRate == 0) return 0;
    // In half bits, for one and a half stop bits: start, data, parity, stop.
    const uint32_t halfBits = 2u + 2u * dataBits + (parity != 0 ? 2u : 0u) +
                              (stopBits == 0   ? 2u
                               : stopBits == 1 ? 3u
                                               : 4u);
    return static_cast<uint32_t>((uint64_t{halfBits} * 1'000'000u + baudRate) / (2u * baudRate));
}

bool WaitForBytes(ILink& link, uint32_t timeout, uint16_t count, uint32_t charMicros,
                  platform::IClock& clock) {
    if (timeout == 0 || count == 0) return true;
    const uint64_t start = clock.MicroTicks();
    const uint64_t limit = uint64_t{timeout} * 1000u;
    CLookPacer pacer(charMicros);
    // Called right after the command went out: the first look is worth a pause.
    uint16_t have = 0;
    uint16_t seen = 0;
    for (;;) {
        const uint64_t waited = clock.MicroTicks() - start;
        if (waited >= limit) return false;
        const uint32_t step = pacer.NextStep(have > seen, static_cast<uint32_t>(count - have));
        seen = have;
        clock.SleepMicros(static_cast<uint32_t>(std::min<uint64_t>(step, limit - waited)));
        have = link.BytesAvailable();
        if (have >= count) return true;
    }
}

bool CEngine::Attach(ILink& link) noexcept {
    m_pFrame.reset(new (std::nothrow) char[FRAME_BUFFER_SIZE]());
    if (!m_pFrame) return false;
    m_pLink = &link;
    m_nReplyLen = 0;
    m_bOutOfStep = false;
    m_nProbes = 0;
    m_nOwedContacts = 0;
    return true;
}

void CEngine::Detach() noexcept {
    m_pLink = nullptr;
    m_pFrame.reset();
    m_nReplyLen = 0;
    m_bOutOfStep = false;
    m_nProbes = 0;
    m_nOwedContacts = 0;
}

void CEngine::LoseStep(const Command& command) noexcept {
    m_bOutOfStep = true;
    m_nLastHeard = m_clock.TickCount();
    // A contacts read owes a reply of a probe's shape: no probe of that shape may be taken for
    // the sign that the line is back in step.
    m_nOwedContacts =
        command.form == DataForm::kContacts ? static_cast<uint8_t>(command.nReplyData) : 0;
}

bool CEngine::Fail(Failure failure) noexcept {
    m_lastFailure = failure;
    return false;
}

void CEngine::DiscardInput() noexcept {
    for (int i = 0; i < MAX_DISCARD_READS && m_pLink->BytesAvailable() > 0; ++i) {
        if (m_pLink->Read(m_pFrame.get(), kFrameCapacity) == 0) break;
    }
}

bool CEngine::Resynchronise(uint16_t timeout) noexcept {
    // Contact counts whose replies are neither a block (4 characters a word) nor an
    // acknowledgement (none). One contact first: the read every controller knows.
    constexpr uint8_t kProbeSizes[6] = {1, 2, 3, 5, 6, 7};
    auto usable = [this](uint8_t size) { return size != m_nOwedContacts; };
    const auto shapes =
        static_cast<uint8_t>(std::count_if(std::begin(kProbeSizes), std::end(kProbeSizes), usable));
    const AreaInfo& inputs = *FindArea(AREA_X);
    char* frame = m_pFrame.get();
    if (m_nProbes == shapes && m_clock.TickCount() - m_nLastHeard >= LINE_DEAD_TIMEOUTS * timeout) {
        m_nProbes = 0;
        m_nLastHeard = m_clock.TickCount();
    }
    if (m_nProbes < shapes) {
        for (const uint8_t size : kProbeSizes) {
            if (!usable(size)) continue;
            if (std::find(m_probes, m_probes + m_nProbes, size) != m_probes + m_nProbes) continue;
            const Command probe = ReadContactsCommand(inputs, size);
            m_pLink->Write(frame,
                           BuildCommandFrame(m_nStation, probe.Text(), frame, FRAME_BUFFER_SIZE));
            m_probes[m_nProbes++] = size;
            break;
        }
    }

    // Frames end in CR; what precedes a frame's '%' is noise. A partial frame waits for the rest.
    size_t held = 0;
    const uint64_t start = m_clock.MicroTicks();
    const uint64_t limit = uint64_t{timeout} * 1000u;
    CLookPacer pacer(m_nCharMicros);
    for (;;) {
        bool progressed = false;
        if (m_pLink->BytesAvailable() > 0) {
            const auto room = static_cast<uint16_t>(FRAME_BUFFER_SIZE - held);
            const uint16_t got = std::min(m_pLink->Read(frame + held, room), room);
            if (got > 0) {
                m_nLastHeard = m_clock.TickCount();
                progressed = true;
            }
            held += got;
            size_t frameStart = 0;
            for (size_t i = 0; i < held; ++i) {
                if (frame[i] != FRAME_END) continue;
                const std::string_view line(frame + frameStart, i + 1 - frameStart);
                frameStart = i + 1;
                const size_t percent = line.rfind(FRAME_START);
                if (percent == std::string_view::npos) continue;
                for (uint8_t j = 0; j < m_nProbes; ++j) {
                    if (!ValidateReply(line.substr(percent), m_nStation, "RC", m_probes[j],
                                       DataForm::kContacts)
                             .Ok())
                        continue;
                    // Probe j answered: the ones before it were answered or never will be.
                    std::copy(m_probes + j + 1, m_probes + m_nProbes, m_probes);
                    m_nProbes = static_cast<uint8_t>(m_nProbes - (j + 1));
                    break;
                }
                if (m_nProbes == 0) {
                    DiscardInput();
                    m_bOutOfStep = false;
                    m_nOwedContacts = 0;
                    return true;
                }
            }
            // Keep the unfinished frame; a buffer full of noise without an end is dropped.
            if (frameStart == 0 && held == FRAME_BUFFER_SIZE) {
                held = 0;
            } else if (frameStart > 0) {
                std::memmove(frame, frame + frameStart, held - frameStart);
                held -= frameStart;
            }
        }
        const uint64_t waited = m_clock.MicroTicks() - start;
        if (waited >= limit) return false;
        // The newest probe's reply is what is waited for; of it, the unfinished frame has come.
        const size_t expected = REPLY_OVERHEAD + (m_nProbes > 0 ? m_probes[m_nProbes - 1] : 0);
        const auto missing = static_cast<uint32_t>(held < expected ? expected - held : 1);
        const uint32_t step = pacer.NextStep(progressed, missing);
        m_clock.SleepMicros(static_cast<uint32_t>(std::min<uint64_t>(step, limit - waited)));
    }
}

bool CEngine::Exchange(const Command& command, uint16_t timeout) {
    const auto expected = static_cast<uint16_t>(REPLY_OVERHEAD + command.nReplyData);
    DiscardInput();
    if (m_bOutOfStep && !Resynchronise(m_nReadTimeout)) return Fail(Failure::kOutOfStep);
    char* frame = m_pFrame.get();
    const size_t length = BuildCommandFrame(m_nStation, command.Text(), frame, FRAME_BUFFER_SIZE);
    m_pLink->Write(frame, length);
    const bool arrived = WaitForBytes(*m_pLink, timeout, expected, m_nCharMicros, m_clock);
    if (!arrived) LoseStep(command);
    // After a time-out, what did arrive (an error reply is shorter than any data reply) is read
    // only to tell why the transaction failed; it is never taken as a reply.
    if (!arrived && m_pLink->BytesAvailable() == 0) return Fail(Failure::kTimeout);
    // A link that claims more than the capacity it was given is not believed.
    m_nReplyLen = std::min(m_pLink->Read(frame, kFrameCapacity), kFrameCapacity);
    if (!arrived) {
        m_lastReplyError = ValidateReply(ReceivedReply(), m_nStation, command.Echo(),
                                         command.nReplyData, command.form)
                               .error;
        // A right frame completed between the wait's end and the read is still late.
        return Fail(m_lastReplyError == ReplyError::kNone ? Failure::kTimeout : Failure::kBadReply);
    }
    return true;
}

bool CEngine::AcceptReply(const Command& command) noexcept {
    const ReplyCheck check = ValidateReply(ReceivedReply(), m_nStation, command.Echo(),
                                           command.nReplyData, command.form);
    m_lastReplyError = check.error;
    if (check.Ok()) return true;
    // Whatever this was, the reply to the command may still be on its way.
    LoseStep(command);
    return Fail(Failure::kBadReply);
}

bool CEngine::ReadBlock(const mewtocol::ReadBlock& block, IValueSink& sink) {
    m_lastFailure = Failure::kNone;
    m_lastReplyError = ReplyError::kNone;
    if (!IsAttached()) return Fail(Failure::kNotOpen);
    if (block.pTags == nullptr) return true;
    const AreaInfo* area = FindArea(block.pTags->nArea);
    if (area != nullptr && area->bContactRead) return ReadContacts(*area, block, sink);
    if (area == nullptr || !area->read.Exists()) return true;  // no command reads it: nothing to do

    const Command command = ReadBlockCommand(*area, block.nStart, block.nEnd);
    // Words the command cannot name: nothing is sent, and nothing can be delivered.
    if (!command.Exists()) return Fail(Failure::kNoCommand);
    if (!Exchange(command, m_nReadTimeout)) return false;
    if (!AcceptReply(command)) return false;
    return DeliverBlock(block, command.nReplyData, sink);
}

bool CEngine::ReadContacts(const AreaInfo& area, const mewtocol::ReadBlock& block,
                           IValueSink& sink) {
    // Each contact once, in the order of the block's tags (sorted by number when grouped).
    ContactRef contacts[MAX_CONTACTS_PER_READ] = {};
    uint8_t count = 0;
    auto indexOf = [&](const TagRecord& tag) -> size_t {
        return static_cast<size_t>(
            std::find_if(contacts, contacts + count,
                         [&tag](const ContactRef& c) { return c.nWord == tag.nWord; }) -
            contacts);
    };
    for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
        if (tag->nKind != KIND_DIGITAL || indexOf(*tag) < count) continue;
        // More than one command reads: the table never groups so, and nothing is sent.
        if (count == MAX_CONTACTS_PER_READ) return Fail(Failure::kNoCommand);
        contacts[count++] = ContactRef{tag->nWord, 0};
    }
    // An analog tag on a contact has no command that reads it as a number.
    const Command command = ReadContactsCommand(area, contacts, count);
    if (!command.Exists()) return Fail(Failure::kNoCommand);
    if (!Exchange(command, m_nReadTimeout)) return false;
    if (!AcceptReply(command)) return false;

    const char* states = m_pFrame.get() + REPLY_DATA_OFFSET;
    try {
        for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
            if (tag->nKind != KIND_DIGITAL) continue;
            sink.DeliverDigital(tag->szName, states[indexOf(*tag)] == '1');
        }
    } catch (...) {
        return Fail(Failure::kDelivery);
    }
    return true;
}

bool CEngine::DeliverBlock(const mewtocol::ReadBlock& block, size_t dataChars, IValueSink& sink) {
    const char* data = m_pFrame.get() + REPLY_DATA_OFFSET;
    try {
        for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
            const size_t offset = size_t{4} * static_cast<uint16_t>(tag->nWord - block.nStart);
            if (tag->nKind == KIND_ANALOG) {
                const size_t chars = IsTwoWordType(tag->nType) ? 8 : 4;
                // A type without a numeric decoding (BIT, unknown) has no value to give:
                // delivering a made-up 0 would show a wrong value.
                if (tag->nType != TYPE_U16 && tag->nType != TYPE_I16 &&
                    !IsTwoWordType(tag->nType)) {
                    continue;
                }
                if (offset + chars > dataChars) return Fail(Failure::kDelivery);
                sink.DeliverAnalog(tag->szName, DecodeDataField(data + offset, tag->nType));
            } else {
                if (offset + 4 > dataChars) return Fail(Failure::kDelivery);
                const auto word = static_cast<uint32_t>(DecodeDataField(data + offset, TYPE_U16));
                const unsigned bit = tag->nBit % 32u;
                sink.DeliverDigital(tag->szName, bit < 16 && ((word >> bit) & 1u) != 0);
            }
        }
    } catch (...) {
        return Fail(Failure::kDelivery);
    }
    return true;
}

std::optional<bool> CEngine::ReadAddress(uint16_t kind, const char* name, const char* address,
                                         IValueSink& sink) {
    TagRecord tag{};
    tag.nBit = DEFAULT_BIT;
    if (!ParseAddress(kind, address, &tag.nArea, &tag.nWord, &tag.nBit, &tag.nType)) {
        return std::nullopt;
    }
    // The temporaries live on the stack: a one-shot read cannot run out of memory.
    const size_t length = name != nullptr ? strnlen(name, TAG_NAME_SIZE - 1) : 0;
    std::memcpy(tag.szName, name, length);
    tag.szName[length] = '\0';
    tag.nKind = kind;
    mewtocol::ReadBlock block{};
    block.nStart = tag.nWord;
    block.nEnd = static_cast<uint16_t>(tag.nWord + (IsTwoWordType(tag.nType) ? 1 : 0));
    block.pTags = &tag;
    return ReadBlock(block, sink);
}

bool CEngine::Write(uint16_t kind, const char* address, double value, bool on) {
    m_lastFailure = Failure::kNone;
    m_lastReplyError = ReplyError::kNone;
    if (!IsAttached()) return Fail(Failure::kNotOpen);
    uint16_t areaCode = 0;
    uint16_t word = 0;
    uint16_t bit = DEFAULT_BIT;
    uint16_t type = 0;
    if (!ParseAddress(kind, address, &areaCode, &word, &bit, &type)) {
        return Fail(Failure::kBadAddress);
    }
    const AreaInfo* area = FindArea(areaCode);
    // The contact code is the area's own letter; only contact areas have one, and a word area
    // has no contact form ("L" of LD names another area and would write the wrong contact).
    const Command command = area == nullptr       ? Command{}
                            : kind != KIND_ANALOG ? WriteContactCommand(*area, word, bit, on)
                                                  : WriteWordsCommand(*area, word, type, value);
    // Reporting done would tell the host a value reached the controller when nothing was sent.
    if (!command.Exists()) return Fail(Failure::kNoCommand);
    if (!Exchange(command, m_nWriteTimeout)) return false;
    return AcceptReply(command);
}

}  // namespace mewtocol
