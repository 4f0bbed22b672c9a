// Read and write transactions.
//
// Every transaction drops stale input, sends one command built in the frame buffer, waits for
// the length of the expected reply or a frame that ends before it, and accepts the reply only
// when it is exactly that frame (station, echo, data length, check code, CR). Anything else is a
// failure: nothing is delivered, a write is reported failed.
#include "mewtocol/engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mewtocol/address.h"
#include "mewtocol/address_check.h"

namespace mewtocol {
namespace {

// Bound on the reads that drop stale input, so that a line that never stops talking cannot hold
// the caller forever; what is left then fails the reply check.
inline constexpr int MAX_DISCARD_READS = 16;
// Where a reply's data starts: after "%", station, "$" and the echo.
inline constexpr size_t REPLY_DATA_OFFSET = 6;

constexpr auto kFrameCapacity = static_cast<uint16_t>(FRAME_BUFFER_SIZE);

// When to look at the link next while a reply comes in. Every look costs the host a call into
// its port, so the pacer looks when there is something to find. The length of a reply is known
// and so is the line's rate: the first look is when the whole reply could be there. Once part of
// it has come, the rest comes at that rate: every look tells within one character time when the
// reply began (so many characters had come, the next had not), the looks together tell it
// closer, and the next look is planned for when the reply must be complete, a little early as
// the window allows (a link that brings replies faster, such as TCP, brings them whole). The last
// look comes as late after the reply's end as the window is wide, so while the reply keeps its
// pace, looks on the way halve the window (NARROW_WINDOW_US): a few looks more for each reply,
// and its end seen within a fraction of a character instead of half of one on average. While
// nothing new comes, looks grow sparser up to MAX_LOOK_STEP_US, which bounds how late a short
// reply after a short silence is seen: from the first look's pause while the controller has not
// begun, from a quarter of a character when a reply under way is behind its rate. A line that
// stays silent longer is not answering soon: the pauses grow on with the silence
// (QUIET_LOOK_DIVISOR), to an eighth of the time-out, so that a dead line costs next to nothing.
class CLookPacer {
  public:
    // `lateMicros`: how late a look comes beyond what can be asked for early (CWakeLateness).
    CLookPacer(uint32_t charNanos, uint64_t timeoutUs, uint32_t lateMicros = 0) noexcept
        : m_nCharNanos(charNanos),
          m_nLateMicros(lateMicros),
          m_nLookAgainCost(MIN_LOOK_STEP_US + lateMicros),
          m_nSparseStep(static_cast<uint32_t>(std::clamp<uint64_t>(
              timeoutUs / SPARSE_TIMEOUT_DIVISOR, MAX_LOOK_STEP_US, UINT32_MAX))) {}
    // Microseconds to sleep before the next look, given whether bytes came since the last one,
    // how many of the `count` awaited `have` come, how long the wait has lasted, and what the
    // last look saw: `sawHave` characters come `sawAt` µs into the wait. The look's own instant
    // counts, not the end of the reads after it, which a link may stretch while it brings
    // characters on their way (a pseudo-terminal's read waits for its kernel worker).
    uint32_t NextStep(bool progressed, size_t have, size_t count, uint64_t waited, size_t sawHave,
                      uint64_t sawAt) noexcept;

  private:
    // What a look at `waited` with `have` characters come says of when the reply began.
    void Observe(size_t have, uint64_t waited) noexcept;
    // A look while the reply comes, at `now` or later, that halves the window of its beginning,
    // so that the look at `final` comes that much closer to its end; INT64_MAX when the window
    // is narrow enough or no such look fits before `final`.
    int64_t NarrowingLook(int64_t now, int64_t final) const noexcept;

    // Microseconds `chars` characters take.
    int64_t CharsMicros(size_t chars) const noexcept {
        return static_cast<int64_t>(uint64_t{chars} * m_nCharNanos / 1000u);
    }

    uint32_t m_nCharNanos;
    uint32_t m_nLateMicros;
    uint32_t m_nLookAgainCost;  // how late a look that comes too early makes the next one
    uint32_t m_nSparseStep;
    uint64_t m_nQuietSince = 0;
    uint32_t m_nIdleStep = FIRST_LOOK_MIN_US;
    bool m_bFirst = true;
    // When the reply's first character began, as far as the looks tell: after m_nBeganAfter, at
    // the latest m_nBeganBy (µs into the wait). Known once a look found part of it.
    bool m_bBegan = false;
    int64_t m_nBeganAfter = 0;
    int64_t m_nBeganBy = 0;
    // The looks have all fitted one pace so far: only then is the window worth narrowing.
    bool m_bSteady = true;
};

void CLookPacer::Observe(size_t have, uint64_t waited) noexcept {
    // `have` characters had come by now and the next had not: at the line's rate, the reply
    // began within the character time before `have` characters' time ago.
    const auto now = static_cast<int64_t>(waited);
    const int64_t after = now - CharsMicros(have + 1);
    const int64_t by = now - CharsMicros(have);
    // Characters that come in bursts (an adapter that buffers), or slower than set, do not fit
    // what earlier looks said: the newest look is believed.
    if (!m_bBegan || std::max(after, m_nBeganAfter) >= std::min(by, m_nBeganBy)) {
        m_bSteady = !m_bBegan;
        m_nBeganAfter = after;
        m_nBeganBy = by;
    } else {
        m_nBeganAfter = std::max(after, m_nBeganAfter);
        m_nBeganBy = std::min(by, m_nBeganBy);
    }
    m_bBegan = true;
}

int64_t CLookPacer::NarrowingLook(int64_t now, int64_t final) const noexcept {
    const int64_t width = m_nBeganBy - m_nBeganAfter;
    // Narrower than the characters' own unevenness (a sender's timing, a converter's or the
    // kernel's delivery) a window says nothing more.
    const int64_t enough =
        std::max<int64_t>(NARROW_WINDOW_US, CharsMicros(1) / NARROW_WINDOW_DIVISOR);
    if (!m_bSteady || width <= enough || m_nCharNanos == 0) return INT64_MAX;
    // A look at the middle of the window plus a whole number of characters finds that number
    // come when the reply began in the window's first half, one fewer in its second.
    const int64_t middle = m_nBeganAfter + width / 2;
    // Far enough ahead to be asked for early by the timers' lateness (CWakeLateness::Ask).
    const int64_t earliest = now + int64_t{std::max(MIN_LOOK_STEP_US, 2 * m_nLateMicros)};
    const int64_t ahead = earliest > middle ? earliest - middle : 0;
    const auto chars = static_cast<size_t>(
        (static_cast<uint64_t>(ahead) * 1000u + m_nCharNanos - 1) / m_nCharNanos);
    const int64_t look = middle + CharsMicros(chars);
    // It must leave the look at the end its place: one that comes late lands on it.
    return look + int64_t{m_nLookAgainCost} <= final ? look : INT64_MAX;
}

uint32_t CLookPacer::NextStep(bool progressed, size_t have, size_t count, uint64_t waited,
                              size_t sawHave, uint64_t sawAt) noexcept {
    const bool first = m_bFirst;
    m_bFirst = false;
    // An error reply, the shortest frame, may come instead of the one awaited: once a reply is
    // under way, it is looked for when it would be complete, so that it is seen at once.
    const size_t shortest = std::min<size_t>(count, REPLY_FRAMING_CHARS);
    const size_t target = have < shortest ? shortest : count;
    const size_t missing = count > have ? count - have : 1;
    if (sawHave > 0 && sawHave < count) Observe(sawHave, sawAt);
    if (progressed) {
        m_nQuietSince = waited;
        m_nIdleStep = std::max(m_nCharNanos / 4000u, MIN_LOOK_STEP_US);
    }
    if (have > 0 && m_bBegan) {
        // The target character is in by `due` at the latest. Once past it, the line is behind
        // its rate: the looks below take over.
        const auto now = static_cast<int64_t>(waited);
        const int64_t due = m_nBeganBy + CharsMicros(target);
        if (due > now) {
            // Early in the window by half of what a look too early would cost beyond it: the
            // least lateness on the average, for a character due anywhere in it. With timers
            // as late as the window is wide, at its end. A look too early narrows the window.
            const int64_t soonest = std::max(m_nBeganAfter + CharsMicros(target), now);
            const int64_t at = due - std::max<int64_t>(0, (due - soonest - m_nLookAgainCost) / 2);
            const int64_t look = std::min(at, NarrowingLook(now, at));
            return static_cast<uint32_t>(
                std::clamp<int64_t>(look - now, MIN_LOOK_STEP_US, UINT32_MAX));
        }
    }
    if (first) {
        // The earliest the whole reply can be here, for a controller that answers at once.
        // Should nothing have come by then, the controller is busy: look as sparsely again.
        const auto whole = static_cast<uint64_t>(CharsMicros(missing));
        m_nIdleStep = static_cast<uint32_t>(
            std::clamp<uint64_t>(whole, FIRST_LOOK_MIN_US, FIRST_LOOK_MAX_US));
        return m_nIdleStep;
    }
    // Nothing new: the controller has not begun, or the line is slower than set. Look less
    // often the longer it stays quiet.
    const uint32_t step = m_nIdleStep;
    const uint64_t quiet = waited - m_nQuietSince;
    const uint64_t longest =
        std::clamp<uint64_t>(quiet / QUIET_LOOK_DIVISOR, MAX_LOOK_STEP_US, m_nSparseStep);
    m_nIdleStep = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m_nIdleStep} * 2, longest));
    return step;
}

// Moves what waits on `link` into `buffer` after its first `held` bytes; their new number.
uint16_t TakeWaiting(ILink& link, char* buffer, uint16_t held, uint16_t capacity) {
    const auto room = static_cast<uint16_t>(capacity - held);
    if (room == 0) return held;
    // A link that claims more than the room it was given is not believed.
    return static_cast<uint16_t>(held + std::min(link.Read(buffer + held, room), room));
}

}  // namespace

void CWakeLateness::Learn(uint32_t asked, uint64_t slept) noexcept {
    // A sleep cut short says nothing; one stretched by a preemption is taken at most as
    // MAX_LOOK_STEP_US late. A quarter of each new sleep's lateness: the average follows a
    // change of timer within a few replies and a single odd sleep moves it little. The least
    // drops at once and creeps back up by a sixteenth, for timers that became later.
    const auto late = static_cast<int64_t>(
        std::min<uint64_t>(slept > asked ? slept - asked : 0, MAX_LOOK_STEP_US));
    const int64_t mean = m_bLearned ? m_nMicros : late;
    const int64_t least = m_bLearned ? m_nLeast : late;
    m_bLearned = true;
    m_nMicros = static_cast<uint32_t>(mean + (late - mean) / 4);
    m_nLeast = static_cast<uint32_t>(late <= least ? late : least + (late - least) / 16);
}

uint32_t CharNanos(uint32_t baudRate, uint16_t dataBits, uint16_t parity,
                   uint16_t stopBits) noexcept {
    if (baudRate == 0) return 0;
    // In half bits, for one and a half stop bits: start, data, parity, stop.
    const uint32_t halfBits = 2u + 2u * dataBits + (parity != 0 ? 2u : 0u) +
                              (stopBits == 0   ? 2u
                               : stopBits == 1 ? 3u
                                               : 4u);
    return static_cast<uint32_t>(std::min<uint64_t>(
        (uint64_t{halfBits} * 1'000'000'000u + baudRate) / (2u * uint64_t{baudRate}), UINT32_MAX));
}

Arrival ReceiveReply(ILink& link, uint32_t timeout, uint16_t count, char* buffer, uint16_t capacity,
                     uint32_t charNanos, platform::IClock& clock, CWakeLateness* lateness) {
    Arrival arrival;
    if (timeout == 0 || count == 0) {
        if (link.BytesAvailable() > 0) arrival.nLength = TakeWaiting(link, buffer, 0, capacity);
        arrival.bComplete = true;
        return arrival;
    }
    const uint64_t start = clock.MicroTicks();
    const uint64_t limit = uint64_t{timeout} * 1000u;
    CLookPacer pacer(charNanos, limit, lateness != nullptr ? lateness->Micros() : 0);
    // Called right after the command went out: the first look is worth a pause.
    uint16_t& have = arrival.nLength;
    uint16_t seen = 0;
    size_t sawHave = 0;
    uint64_t sawAt = 0;
    for (;;) {
        const uint64_t now = clock.MicroTicks();
        const uint64_t waited = now - start;
        if (waited >= limit) return arrival;
        const uint32_t step = pacer.NextStep(have > seen, have, count, waited, sawHave, sawAt);
        seen = have;
        // The look at the time-out is asked for on the dot: it must not come before it.
        const uint32_t ask = lateness != nullptr ? lateness->Ask(step) : step;
        const auto sleep = static_cast<uint32_t>(std::min<uint64_t>(ask, limit - waited));
        clock.SleepMicros(sleep);
        const uint64_t looked = clock.MicroTicks();
        if (lateness != nullptr) lateness->Learn(sleep, looked - now);
        const uint16_t waiting = link.BytesAvailable();
        sawHave = have + std::min<size_t>(waiting, capacity - have);
        sawAt = looked - start;
        if (waiting == 0) continue;
        have = TakeWaiting(link, buffer, have, capacity);
        // Replies hold no CR but their last character: one that came ends a frame.
        if (have >= count || std::memchr(buffer + seen, FRAME_END, have - seen) != nullptr) {
            arrival.bComplete = true;
            return arrival;
        }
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
    CLookPacer pacer(m_nCharNanos, limit);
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
        const size_t expected = REPLY_FRAMING_CHARS + (m_nProbes > 0 ? m_probes[m_nProbes - 1] : 0);
        const uint32_t step = pacer.NextStep(progressed, held, expected, waited, held, waited);
        m_clock.SleepMicros(static_cast<uint32_t>(std::min<uint64_t>(step, limit - waited)));
    }
}

bool CEngine::Exchange(const Command& command, uint16_t timeout) {
    // What the reply must be is read from the command's own text, as anyone who sees only the
    // frames reads it; a text without one is never sent.
    const std::optional<ExpectedReply> expected = ExpectedReplyOf(command.Text(), m_nStation);
    if (!expected) return FailExchange(Failure::kNoCommand, FailureKind::kNothingSent, {});
    // A frame cannot name the station: sent cut, another controller would carry it out.
    if (m_nStation > MAX_FRAME_STATION) {
        return FailExchange(Failure::kNoCommand, FailureKind::kNothingSent, {});
    }
    DiscardInput();
    if (m_bOutOfStep && !Resynchronise(m_nReadTimeout)) {
        return FailExchange(Failure::kOutOfStep, FailureKind::kOutOfStep, {});
    }
    char* frame = m_pFrame.get();
    const size_t length = BuildCommandFrame(m_nStation, command.Text(), frame, FRAME_BUFFER_SIZE);
    m_pLink->Write(frame, length);
    const Arrival arrival = ReceiveReply(*m_pLink, timeout, expected->Length(), frame,
                                         kFrameCapacity, m_nCharNanos, m_clock, &m_wakeLateness);
    m_nReplyLen = arrival.nLength;
    return AcceptReply(command, *expected, arrival.bComplete);
}

bool CEngine::AcceptReply(const Command& command, const ExpectedReply& expected,
                          bool inTime) noexcept {
    const ExchangeVerdict verdict = ClassifyExchange(expected, ReceivedReply(), inTime);
    m_lastKind = verdict.kind;
    m_nLastErrorCode = verdict.nControllerCode;
    if (!verdict.Failed()) return true;
    // The command was sent in step, so an intact error reply in time is the controller's answer
    // to it and nothing more is owed. Anything else: the reply to the command may still come.
    if (!inTime || verdict.kind != FailureKind::kControllerError) LoseStep(command);
    // What came after the time-out only tells why; a right frame that late is still late.
    const bool late = verdict.kind == FailureKind::kNoReply || verdict.kind == FailureKind::kLate;
    return FailExchange(late ? Failure::kTimeout : Failure::kBadReply, verdict.kind,
                        command.Text());
}

bool CEngine::FailExchange(Failure failure, FailureKind kind, std::string_view command) noexcept {
    m_lastKind = kind;
    if (kind != FailureKind::kControllerError) m_nLastErrorCode = 0;
    if (m_pEvents != nullptr) {
        m_pEvents->OnExchangeFailed(ExchangeFailure{
            kind, kind == FailureKind::kControllerError ? m_nLastErrorCode : uint8_t{0}, command});
    }
    return Fail(failure);
}

std::optional<bool> CEngine::ReadNext(CTagTable& table, IValueSink& sink) {
    const uint32_t now = m_clock.TickCount();
    mewtocol::ReadBlock* block = table.DueSetAside(now, now + SET_ASIDE_RETRY_MS);
    if (block == nullptr) block = table.NextBlock();
    if (block == nullptr) return std::nullopt;
    const bool ok = ReadBlock(*block, sink);
    ApplyUnits(table, *block);
    return ok;
}

void CEngine::ApplyUnits(CTagTable& table, const mewtocol::ReadBlock& block) noexcept {
    if (block.pTags == nullptr) return;
    const uint32_t retryAt = m_clock.TickCount() + SET_ASIDE_RETRY_MS;
    const uint16_t area = block.pTags->nArea;
    // A block holds tags of the round or set-aside tags only.
    const bool setAside = block.pTags->bSetAside;
    for (uint8_t k = 0; k < m_units.count; ++k) {
        const uint16_t word = m_units.word[k];
        if (m_units.state[k] == UnitState::kRefused) {
            if (table.SetAside(block, word, true, retryAt) > 0 && m_pEvents != nullptr)
                m_pEvents->OnWordsSetAside(area, word, m_units.last[k], m_units.code[k]);
        } else if (setAside && m_units.state[k] == UnitState::kRead) {
            if (table.SetAside(block, word, false, 0) > 0 && m_pEvents != nullptr)
                m_pEvents->OnWordsRestored(area, word, m_units.last[k]);
        }
    }
}

bool CEngine::ReadBlock(const mewtocol::ReadBlock& block, IValueSink& sink) {
    m_lastFailure = Failure::kNone;
    m_lastKind = FailureKind::kNone;
    m_nLastErrorCode = 0;
    m_units.count = 0;
    if (!IsAttached()) return Fail(Failure::kNotOpen);
    if (block.pTags == nullptr) return true;
    const AreaInfo* area = FindArea(block.pTags->nArea);
    // No command reads it: nothing to do.
    if (area == nullptr || (!area->bContactRead && !area->read.Exists())) return true;
    // More contacts than one command reads: the table never groups so, and nothing is sent.
    if (!CollectUnits(*area, block)) {
        return FailExchange(Failure::kNoCommand, FailureKind::kNothingSent, {});
    }
    const auto all = static_cast<uint8_t>(m_units.count > 0 ? m_units.count - 1 : 0);
    const ReadResult result = ReadUnits(*area, block, sink, 0, all, true);
    if (result != ReadResult::kRefused || m_units.count < 2 || m_units.bOverflow) {
        return result == ReadResult::kOk;
    }
    // The block fails as it was refused; the words the controller does accept are read.
    const uint8_t code = m_nLastErrorCode;
    if (Narrow(*area, block, sink, 0, all, true)) {
        m_lastKind = FailureKind::kControllerError;
        m_nLastErrorCode = code;
        m_lastFailure = Failure::kBadReply;
    }
    return false;
}

bool CEngine::CollectUnits(const AreaInfo& area, const mewtocol::ReadBlock& block) noexcept {
    Units& units = m_units;
    units.count = 0;
    units.bOverflow = false;
    for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
        // Contact reads serve digital tags only.
        if (area.bContactRead && tag->nKind != KIND_DIGITAL) continue;
        const uint16_t last = static_cast<uint16_t>(
            tag->nWord + (!area.bContactRead && IsTwoWordType(tag->nType) ? 1 : 0));
        uint8_t k = 0;
        while (k < units.count && units.word[k] < tag->nWord) ++k;
        if (k < units.count && units.word[k] == tag->nWord) {
            units.last[k] = std::max(units.last[k], last);
            continue;
        }
        if (units.count == MAX_UNITS) {
            units.bOverflow = true;
            continue;
        }
        std::copy_backward(units.word + k, units.word + units.count, units.word + units.count + 1);
        std::copy_backward(units.last + k, units.last + units.count, units.last + units.count + 1);
        units.word[k] = tag->nWord;
        units.last[k] = last;
        ++units.count;
    }
    std::fill(units.state, units.state + units.count, UnitState::kUnread);
    return !area.bContactRead || (units.count <= MAX_CONTACTS_PER_READ && !units.bOverflow);
}

CEngine::ReadResult CEngine::ReadUnits(const AreaInfo& area, const mewtocol::ReadBlock& block,
                                       IValueSink& sink, uint8_t i, uint8_t j, bool whole) {
    Units& units = m_units;
    const auto count = static_cast<uint8_t>(units.count > 0 ? j - i + 1 : 0);
    Command command{};
    uint16_t start = block.nStart;
    if (area.bContactRead) {
        ContactRef contacts[MAX_CONTACTS_PER_READ] = {};
        for (uint8_t k = 0; k < count; ++k) contacts[k] = ContactRef{units.word[i + k], 0};
        // An analog tag on a contact has no command that reads it as a number.
        command = ReadContactsCommand(area, contacts, count);
    } else if (whole) {
        command = ReadBlockCommand(area, block.nStart, block.nEnd);
    } else {
        start = units.word[i];
        command =
            ReadBlockCommand(area, start, *std::max_element(units.last + i, units.last + j + 1));
    }
    // Words the command cannot name: nothing is sent, and nothing can be delivered.
    if (!command.Exists()) {
        FailExchange(Failure::kNoCommand, FailureKind::kNothingSent, {});
        return ReadResult::kFailed;
    }
    if (!Exchange(command, m_nReadTimeout)) {
        const bool refused =
            m_lastKind == FailureKind::kControllerError && RefusesRequest(m_nLastErrorCode);
        if (!refused) return ReadResult::kFailed;
        if (i == j && count > 0) {
            units.state[i] = UnitState::kRefused;
            units.code[i] = m_nLastErrorCode;
        }
        return ReadResult::kRefused;
    }
    const bool delivered = area.bContactRead ? DeliverContacts(block, i, j, sink)
                           : whole ? DeliverWords(block, start, 0, 0xFFFF, command.nReplyData, sink)
                                   : DeliverWords(block, start, units.word[i], units.word[j],
                                                  command.nReplyData, sink);
    if (!delivered) return ReadResult::kFailed;
    if (count > 0) std::fill(units.state + i, units.state + j + 1, UnitState::kRead);
    return ReadResult::kOk;
}

bool CEngine::Narrow(const AreaInfo& area, const mewtocol::ReadBlock& block, IValueSink& sink,
                     uint8_t i, uint8_t j, bool readTogether) {
    if (i == j) {
        if (readTogether) {
            // Refused on its own: ReadUnits recorded it unless it was read as the whole block.
            if (m_units.state[i] != UnitState::kRefused) {
                m_units.state[i] = UnitState::kRefused;
                m_units.code[i] = m_nLastErrorCode;
            }
            return true;
        }
        return ReadUnits(area, block, sink, i, i, false) != ReadResult::kFailed;
    }
    // Halves: when the first is read, the refusal lies in the second, which then is not read
    // whole again. Every unit set aside was refused on its own.
    const auto mid = static_cast<uint8_t>(i + (j - i) / 2);
    const ReadResult first = ReadUnits(area, block, sink, i, mid, false);
    if (first == ReadResult::kFailed) return false;
    if (first == ReadResult::kOk) return Narrow(area, block, sink, mid + 1, j, false);
    if (!Narrow(area, block, sink, i, mid, true)) return false;
    const ReadResult second = ReadUnits(area, block, sink, mid + 1, j, false);
    if (second == ReadResult::kFailed) return false;
    return second == ReadResult::kOk || Narrow(area, block, sink, mid + 1, j, true);
}

bool CEngine::DeliverContacts(const mewtocol::ReadBlock& block, uint8_t i, uint8_t j,
                              IValueSink& sink) {
    const char* states = m_pFrame.get() + REPLY_DATA_OFFSET;
    const uint16_t* words = m_units.word;
    try {
        for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
            if (tag->nKind != KIND_DIGITAL) continue;
            const uint16_t* unit = std::find(words + i, words + j + 1, tag->nWord);
            if (unit == words + j + 1) continue;
            sink.DeliverDigital(tag->szName, states[unit - (words + i)] == '1');
        }
    } catch (...) {
        return Fail(Failure::kDelivery);
    }
    return true;
}

bool CEngine::DeliverWords(const mewtocol::ReadBlock& block, uint16_t start, uint16_t first,
                           uint16_t last, size_t dataChars, IValueSink& sink) {
    const char* data = m_pFrame.get() + REPLY_DATA_OFFSET;
    try {
        for (const TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
            if (tag->nWord < first || tag->nWord > last) continue;
            const size_t offset = size_t{4} * static_cast<uint16_t>(tag->nWord - start);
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

namespace {

// Whether a refusal says the address names no place at all, as against a place the use cannot
// have (no command for it, beyond the command's fields, a tag kind with no value there).
bool NamesNoPlace(AddressRefusal refusal) noexcept {
    switch (refusal) {
        case AddressRefusal::kNone:
        case AddressRefusal::kDigitalNotBit:
        case AddressRefusal::kAnalogBit:
        case AddressRefusal::kNoReadCommand:
        case AddressRefusal::kContactsDigital:
        case AddressRefusal::kNoWriteCommand:
        case AddressRefusal::kBeyondCommand:
            return false;
        default:
            return true;
    }
}

// The place `address` names for `use`, as the one check of addresses finds it; kinds the host
// does not define keep the lenient reading they always had (a bit of 0 where none is given).
AddressCheck PlaceFor(uint16_t kind, const char* address, AddressUse use) noexcept {
    const std::string_view text = address != nullptr ? address : "";
    if (kind == KIND_ANALOG || kind == KIND_DIGITAL) {
        AddressCheck check = CheckAddressFor(kind, text, use);
        if (!HasBitField(kind, check.nArea)) check.nBit = DEFAULT_BIT;
        return check;
    }
    AddressCheck check;
    check.nBit = DEFAULT_BIT;
    if (!ParseAddress(kind, address, &check.nArea, &check.nWord, &check.nBit, &check.nType)) {
        check.refusal = AddressRefusal::kBadKind;
    }
    return check;
}

}  // namespace

std::optional<bool> CEngine::ReadAddress(uint16_t kind, const char* name, const char* address,
                                         IValueSink& sink) {
    const AddressCheck check = PlaceFor(kind, address, AddressUse::kReadOnce);
    if (NamesNoPlace(check.refusal)) return std::nullopt;
    if (!check.Ok()) {
        // A place no command reads for this kind would count a success without a value.
        m_lastFailure = Failure::kNone;
        m_units.count = 0;
        return FailExchange(Failure::kNoCommand, FailureKind::kNothingSent, {});
    }
    TagRecord tag{};
    tag.nArea = check.nArea;
    tag.nWord = check.nWord;
    tag.nBit = check.nBit;
    tag.nType = check.nType;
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
    m_lastKind = FailureKind::kNone;
    m_nLastErrorCode = 0;
    if (!IsAttached()) return Fail(Failure::kNotOpen);
    const AddressCheck check = PlaceFor(kind, address, AddressUse::kWrite);
    if (NamesNoPlace(check.refusal)) {
        return FailExchange(Failure::kBadAddress, FailureKind::kNothingSent, {});
    }
    const AreaInfo* area = check.Ok() ? FindArea(check.nArea) : nullptr;
    // The contact code is the area's own letter; only contact areas have one, and a word area
    // has no contact form ("L" of LD names another area and would write the wrong contact).
    const Command command = area == nullptr ? Command{}
                            : kind != KIND_ANALOG
                                ? WriteContactCommand(*area, check.nWord, check.nBit, on)
                                : WriteWordsCommand(*area, check.nWord, check.nType, value);
    // Reporting done would tell the host a value reached the controller when nothing was sent.
    if (!command.Exists()) return FailExchange(Failure::kNoCommand, FailureKind::kNothingSent, {});
    return Exchange(command, m_nWriteTimeout);
}

}  // namespace mewtocol
