// The protocol engine of one channel: it owns the frame buffer every command and reply uses,
// sends one command at a time over its link, waits for the reply, accepts it only when it is
// exactly the expected frame and hands the values it carries to a sink. It knows nothing of the
// host's binary interface; the plug-in adapts the host's port and channel to its link and sink.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "mewtocol/codec.h"
#include "mewtocol/events.h"
#include "mewtocol/exchange.h"
#include "mewtocol/link.h"
#include "mewtocol/tag_table.h"
#include "platform/clock.h"

namespace mewtocol {

inline constexpr uint16_t DEFAULT_READ_TIMEOUT_MS = 400;
inline constexpr uint16_t DEFAULT_WRITE_TIMEOUT_MS = 100;
// Silence, in read time-outs, after which replies still owed to a resynchronisation that has
// used every probe shape are taken as lost.
inline constexpr uint32_t LINE_DEAD_TIMEOUTS = 20;

// Why the last transaction failed, for traces and tests.
enum class Failure : uint8_t {
    kNone = 0,
    kNotOpen,     // no link or frame buffer
    kBadAddress,  // the request's address does not parse
    kNoCommand,   // no command serves the area or names the word: nothing sent
    kTimeout,     // the reply did not arrive within the time-out
    kBadReply,    // a reply arrived but was not the expected frame (see LastFailureKind)
    kDelivery,    // decoding or handing over a value failed
    kNoMemory,
    kOutOfStep,  // after a failure, the link was not back in step within the time-out: nothing sent
};

// Nanoseconds one character takes on the line: start bit, data bits, parity bit (any parity but
// none) and stop bits (code 0 one, 1 one and a half, 2 two). 0 for a rate of 0. Finer than a
// microsecond, because a reply's end is planned from it: at 115,200 baud a character is 95.49
// µs, and 95 would put the end of a 90-character reply 44 µs early, a look too soon.
uint32_t CharNanos(uint32_t baudRate, uint16_t dataBits, uint16_t parity,
                    uint16_t stopBits) noexcept;

// Bounds on the pauses between looks at the link while a reply is awaited.
inline constexpr uint32_t MIN_LOOK_STEP_US = 50;
inline constexpr uint32_t FIRST_LOOK_MIN_US = 250;
// A link that brings replies faster than its settings say (TCP to an Ethernet unit) is looked at
// this soon after the command; so is an error reply from a controller that answers at once.
inline constexpr uint32_t FIRST_LOOK_MAX_US = 1500;
// A silent line is asked at most this often while a reply may still be about to begin...
inline constexpr uint32_t MAX_LOOK_STEP_US = 4000;
// ...and once it has stayed silent for longer, ever more sparsely: the pause grows to a third of
// the silence so far, and at most to an eighth of the time-out. A reply that begins late is
// seen within a third of its lateness, and within an eighth of the time-out.
inline constexpr uint32_t QUIET_LOOK_DIVISOR = 3;
// While a reply comes, its beginning is known to within a character time from one look; looks
// while it comes halve that window down to this, or to this part of a character time, so that the
// look at its end comes that close after it (the system's timers and a converter's own delays
// allowing).
inline constexpr uint32_t NARROW_WINDOW_US = 24;
inline constexpr uint32_t NARROW_WINDOW_DIVISOR = 16;
inline constexpr uint32_t SPARSE_TIMEOUT_DIVISOR = 8;

// How much later than asked the platform's sleeps end (timer slack, the steps of the system
// timer, waking up), learned from the sleeps themselves. A look planned for an instant is asked
// for early by the least lateness seen lately, so that it comes as soon after that instant as the
// system's timers allow and not before: timers that end sleeps in whole steps (a millisecond
// under Wine) would otherwise bring it early, and the next look a whole step late.
class CWakeLateness {
  public:
    // The sleep to ask for to look `step` µs from now: at least half of it.
    uint32_t Ask(uint32_t step) const noexcept { return step - std::min(m_nLeast, step / 2); }
    // A sleep of `asked` µs took `slept`.
    void Learn(uint32_t asked, uint64_t slept) noexcept;
    uint32_t Micros() const noexcept { return m_nMicros; }  // on the average
    uint32_t Least() const noexcept { return m_nLeast; }

  private:
    uint32_t m_nMicros = 0;
    uint32_t m_nLeast = 0;
    bool m_bLearned = false;
};

// How a wait for a reply ended.
struct Arrival {
    uint16_t nLength = 0;    // bytes read into the buffer
    bool bComplete = false;  // within the time-out: all that was awaited came, or a frame ended
};

// Reads a reply of `count` bytes from `link` into `buffer` (of `capacity` bytes), on a line of
// `charNanos` a character: the first look when the whole reply could be there, then when the
// rest should have come, sparser while nothing comes (see CLookPacer). Whatever has come is read
// at each look, so that a frame whose CR comes before `count` bytes (an error reply) ends the
// wait at once: nothing after its CR can make it the reply awaited. Incomplete when `timeout` ms
// passed first (the last look is at the time-out); a time-out or count of 0 reads what is there.
// With `lateness`, each look is asked for early by the least lateness of the sleeps lately (see
// CWakeLateness), and the sleeps teach it.
Arrival ReceiveReply(ILink& link, uint32_t timeout, uint16_t count, char* buffer, uint16_t capacity,
                     uint32_t charNanos, platform::IClock& clock,
                     CWakeLateness* lateness = nullptr);

class CEngine {
  public:
    explicit CEngine(platform::IClock& clock) noexcept : m_clock(clock) {}
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // Starts serving `link` with a new zero-filled frame buffer; false when there is no memory
    // for it (then nothing changed).
    bool Attach(ILink& link) noexcept;
    // Forgets the link and frees the frame buffer.
    void Detach() noexcept;
    bool IsAttached() const noexcept { return m_pLink != nullptr && m_pFrame; }

    void SetStation(uint8_t station) noexcept { m_nStation = station; }
    // Who hears of failed exchanges and of words set aside; null for nobody.
    void SetEvents(IEngineEvents* events) noexcept { m_pEvents = events; }
    // The time a character takes on the line (CharNanos), for pacing the waits for replies.
    void SetCharNanos(uint32_t charNanos) noexcept { m_nCharNanos = charNanos; }
    void SetTimeouts(uint16_t readMs, uint16_t writeMs) noexcept {
        m_nReadTimeout = readMs;
        m_nWriteTimeout = writeMs;
    }
    uint16_t ReadTimeout() const noexcept { return m_nReadTimeout; }

    // One poll step of `table`'s round: the set-aside words whose retry is due, else the next
    // block. Words the controller refuses on their own are set aside in the table (out of the
    // round, retried every SET_ASIDE_RETRY_MS); set-aside words read again come back. Nothing
    // when the table has no block.
    std::optional<bool> ReadNext(CTagTable& table, IValueSink& sink);
    // One read command for the block; every tag in it goes to `sink`. When the controller
    // refuses the request (RefusesRequest), the block is narrowed down to the words it refuses
    // on their own, and the tags of the others are read and delivered all the same; the block
    // read still fails. True on success, and for an area that no command reads (nothing to do).
    bool ReadBlock(const ReadBlock& block, IValueSink& sink);
    // A one-shot read of the location `address` names for a tag of `kind`, delivered under
    // `name`, of which at most TAG_NAME_SIZE - 1 characters are read. Nothing when the address
    // names no place (no command is sent); a failure, with nothing sent, when no command reads
    // the place for that kind (CheckAddressFor, AddressUse::kReadOnce).
    std::optional<bool> ReadAddress(uint16_t kind, const char* name, const char* address,
                                    IValueSink& sink);
    // Writes one value: `value` for an analog tag, `on` for a digital one. True only when the
    // controller acknowledged the write.
    bool Write(uint16_t kind, const char* address, double value, bool on);

    Failure LastFailure() const noexcept { return m_lastFailure; }
    // How the last failed exchange failed (kNone after a success).
    FailureKind LastFailureKind() const noexcept { return m_lastKind; }
    // The controller's code of the last error reply (FailureKind::kControllerError), else 0.
    uint8_t LastErrorCode() const noexcept { return m_nLastErrorCode; }

  private:
    // The words (contact numbers in the contact areas) of the tags of the block read last, in
    // ascending order, each as its read left it.
    static constexpr uint8_t MAX_UNITS = 32;
    enum class UnitState : uint8_t { kUnread, kRead, kRefused };
    struct Units {
        uint16_t word[MAX_UNITS];
        uint16_t last[MAX_UNITS];  // the last word read for it: a 32-bit value's second word
        UnitState state[MAX_UNITS];
        uint8_t code[MAX_UNITS];  // kRefused: the controller's code
        uint8_t count;
        bool bOverflow;  // more words than MAX_UNITS: the block is read whole only
    };
    enum class ReadResult : uint8_t { kOk, kRefused, kFailed };

    bool Fail(Failure failure) noexcept;
    // Drops whatever waits on the link, so that a stale reply to an earlier command can never be
    // taken for the reply to the next one.
    void DiscardInput() noexcept;
    // After a failed exchange the controller may still answer it, at any time later. Replies
    // carry no address, so a late reply of the same shape as the next one (consecutive full
    // blocks of one area, two word writes) would pass for it. The controller answers in order,
    // though: after a failure the engine sends a probe, a read of 1, 2, 3, 5, 6 or 7 contacts
    // whose reply has a shape (that many data characters) that no other command of the engine
    // and no other outstanding probe has, and sends nothing else until the reply to the newest
    // probe came back: then every reply before it has come or never will. A probe that is not
    // answered within the time-out stays outstanding; the next attempt listens for it too and
    // adds a probe of another shape. When every shape is outstanding and the line has been
    // silent for LINE_DEAD_TIMEOUTS time-outs, the replies still owed are taken as lost (a cable
    // pulled, a controller restarted) and resynchronisation starts afresh. True once the link is
    // back in step.
    bool Resynchronise(uint16_t timeout) noexcept;
    // Sends `command` in a frame and reads its reply into m_pFrame (m_nReplyLen). True only
    // when the reply is exactly the one expected and came in time; else the failure is recorded
    // and told to the observer.
    bool Exchange(const Command& command, uint16_t timeout);
    // False (with the failure recorded and told) unless the reply read is exactly the one
    // expected and came `inTime`.
    bool AcceptReply(const Command& command, const ExpectedReply& expected, bool inTime) noexcept;
    // Records a failure and tells the observer of it.
    bool FailExchange(Failure failure, FailureKind kind, std::string_view command) noexcept;
    // Fills m_units with the words of `block`'s tags; false when a contacts block holds more
    // contacts than one command reads.
    bool CollectUnits(const AreaInfo& area, const mewtocol::ReadBlock& block) noexcept;
    // One read command for units i to j of m_units (the block's own words when `whole`), their
    // tags delivered to `sink` on success.
    ReadResult ReadUnits(const AreaInfo& area, const mewtocol::ReadBlock& block, IValueSink& sink,
                         uint8_t i, uint8_t j, bool whole);
    // Units i to j hold a word the controller refuses (they were read together, or their part of
    // a read was): reads parts of them until every unit is read or refused on its own. False
    // when a failure other than a refusal stopped it.
    bool Narrow(const AreaInfo& area, const mewtocol::ReadBlock& block, IValueSink& sink, uint8_t i,
                uint8_t j, bool readTogether);
    // Hands the tags of `block` at words `first` to `last` to `sink`, from the accepted reply's
    // `dataChars` data characters of words from `start` on.
    bool DeliverWords(const mewtocol::ReadBlock& block, uint16_t start, uint16_t first,
                      uint16_t last, size_t dataChars, IValueSink& sink);
    // Hands the digital tags of `block` at units i to j to `sink`, from an accepted contacts
    // read of those units.
    bool DeliverContacts(const mewtocol::ReadBlock& block, uint8_t i, uint8_t j, IValueSink& sink);
    // Sets aside in `table` the units of `block` refused on their own and brings back the
    // set-aside ones read, telling the observer.
    void ApplyUnits(CTagTable& table, const mewtocol::ReadBlock& block) noexcept;
    // An exchange failed: its reply may still come, so nothing is sent before resynchronising.
    void LoseStep(const Command& command) noexcept;
    std::string_view ReceivedReply() const noexcept { return {m_pFrame.get(), m_nReplyLen}; }

    platform::IClock& m_clock;
    ILink* m_pLink = nullptr;
    IEngineEvents* m_pEvents = nullptr;
    uint8_t m_nStation = 0;
    std::unique_ptr<char[]> m_pFrame;  // FRAME_BUFFER_SIZE bytes while attached
    uint16_t m_nReplyLen = 0;
    uint16_t m_nReadTimeout = DEFAULT_READ_TIMEOUT_MS;
    uint16_t m_nWriteTimeout = DEFAULT_WRITE_TIMEOUT_MS;
    uint32_t m_nCharNanos = CharNanos(9600, 8, 1, 0);
    Failure m_lastFailure = Failure::kNone;
    FailureKind m_lastKind = FailureKind::kNone;
    uint8_t m_nLastErrorCode = 0;
    Units m_units{};
    bool m_bOutOfStep = false;  // an exchange failed and the link has not been resynchronised
    // Probes sent and not known to be answered, oldest first: their contact counts.
    uint8_t m_probes[6] = {};
    uint8_t m_nProbes = 0;
    // Contacts of the failed command when it was a contacts read: its reply has a probe's shape.
    uint8_t m_nOwedContacts = 0;
    uint32_t m_nLastHeard = 0;     // tick of the last byte received while out of step
    CWakeLateness m_wakeLateness;  // of this engine's thread's sleeps, for the waits for replies
};

}  // namespace mewtocol
