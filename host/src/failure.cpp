/*
 * Works out why an exchange failed from the command sent and the characters read back, and puts
 * the result into words. ClassifyFailure parses the command to learn which station, echo and reply
 * length to expect, lets mewtocol::ValidateReply judge the reply, and maps its answer to a
 * FailureKind with the particulars of that exchange. FailureText and FailureId then turn the kind
 * into a sentence for people or a fixed name for programs. These functions keep no state;
 * FailureTally does, behind a mutex, and counts by kind and controller code without the
 * particulars.
 */
#include "host/src/failure.h"

#include <algorithm>
#include <optional>

#include "host/src/trace.h"
#include "mewtocol/codec.h"

namespace korvelhost {
namespace {

// "%", station, "$" and echo or "!" and code, BCC, CR: a reply without data. An error reply and
// a write's acknowledgement are exactly this long.
constexpr size_t kReplyOverhead = 9;

// Guards Decimal, which does no checking of its own. An empty field counts as no number, so a
// missing station or address is refused instead of read as 0.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs digits only, so callers check with AllDigits first. The fields here are at most five
// digits wide, so the largest result is 99999 and nothing overflows.
unsigned Decimal(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// Data characters of the reply to a read from `start` to `end` (fixed-width decimal fields).
std::optional<size_t> WordReply(std::string_view fields, size_t width) {
    // Must come before the two substr calls, which throw when they start past the end. Characters
    // after the second field are ignored.
    if (fields.size() < 2 * width) return std::nullopt;
    std::string_view start = fields.substr(0, width), end = fields.substr(width, width);
    // An end below the start is refused here because the unsigned subtraction below would wrap to
    // a huge count.
    if (!AllDigits(start) || !AllDigits(end) || Decimal(end) < Decimal(start)) return std::nullopt;
    // Both ends are included: 00100 to 00104 is 5 words, hence 20 characters.
    return size_t{4} * (Decimal(end) - Decimal(start) + 1);
}

// How many data characters answer a command text, as the protocol defines its replies:
//   RCS + contact (4)                 1 character, "0" or "1"
//   RCP + n + n contacts              n characters
//   RCC + code + start(4) + end(4)    4 per word
//   RD + code + start(5) + end(5)     4 per word (RDD, RDL, RDF)
//   RS, RK + start(4) + end(4)        4 per word
//   W...                              none: a write is acknowledged with its echo alone
// Nothing for a command it does not know.
std::optional<size_t> ReplyDataChars(std::string_view text) {
    // Zero is a known length, unlike nullopt: ClassifyFailure then expects exactly the 9
    // characters of overhead.
    if (text.starts_with("W")) return 0;
    if (text.starts_with("RCS")) return 1;
    // The size is tested before the index. A count outside 1 to 8 matches none of the tests
    // further down either and ends as an unknown command.
    if (text.starts_with("RCP") && text.size() > 3 && text[3] >= '1' && text[3] <= '8') {
        return static_cast<size_t>(text[3] - '0');
    }
    // substr throws when it starts past the end, so the start is clamped: a bare "RCC" yields an
    // empty field, which WordReply turns into nullopt. The character at position 3 is skipped
    // unread.
    if (text.starts_with("RCC")) return WordReply(text.substr(std::min<size_t>(4, text.size())), 4);
    if (text.starts_with("RD")) return WordReply(text.substr(std::min<size_t>(3, text.size())), 5);
    if (text.starts_with("RS") || text.starts_with("RK")) return WordReply(text.substr(2), 4);
    return std::nullopt;
}

// What ClassifyFailure needs to know of a command. The echo is a view into the frame passed to
// ReadCommand, so a Command must not outlive those characters. An empty dataChars means the reply
// length cannot be told from the command.
struct Command {
    uint8_t station;
    std::string_view echo;
    std::optional<size_t> dataChars;
    mewtocol::DataForm form;
};

// | 0 '%' | 1-2 station | 3 '#' | 4.. text | BCC, 2 characters | CR |
std::optional<Command> ReadCommand(std::string_view frame) {
    // The shortest frame is 9 characters: 4 of header, 2 of text, then BCC and CR. The size test
    // comes first so that the indexing and back() are valid. The BCC itself is not compared here.
    if (frame.size() < 4 + 2 + 3 || frame[0] != '%' || frame[3] != '#' || frame.back() != '\r' ||
        !AllDigits(frame.substr(1, 2))) {
        return std::nullopt;
    }
    // Cuts off the header and the last 3 characters. "%01#RDD0010000100" with BCC and CR is 20
    // characters, which leaves 13 of text; its reply carries one word, so 9 + 4 = 13 characters.
    std::string_view text = frame.substr(4, frame.size() - 4 - 3);
    if (text.size() < 2) return std::nullopt;
    // RCC is left out on purpose of this test: it reads contacts as words, and its reply is
    // hexadecimal.
    const bool contacts = text.starts_with("RCS") || text.starts_with("RCP");
    return Command{static_cast<uint8_t>(Decimal(frame.substr(1, 2))), text.substr(0, 2),
                   ReplyDataChars(text),
                   contacts ? mewtocol::DataForm::kContacts : mewtocol::DataForm::kWords};
}

std::string Quoted(std::string_view bytes) {
    return "\"" + FormatFrameText(bytes) + "\"";
}

// High digit first, in capitals, with a leading zero: 10 gives "0A". Bits above the lowest eight
// are dropped.
std::string Hex2(unsigned value) {
    const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

}  // namespace

// The views point at string literals and stay valid for good. The empty result is a signal:
// FailureText uses it to tell an undefined code from a known one.
std::string_view ControllerErrorMeaning(uint8_t code) noexcept {
    switch (code) {
        case 27:
            return "frame too long";
        case 40:
            return "BCC error (the command arrived with a wrong check code)";
        case 41:
            return "format error";
        case 42:
            return "command not supported";
        case 43:
            return "multi-frame procedure error";
        case 53:
            return "busy";
        case 60:
            return "parameter error (a contact or area code the command does not take)";
        case 61:
            return "data error (a word number, range or data the controller does not take)";
        case 63:
            return "mode error";
        default:
            return {};
    }
}

// Expects a transaction already known to have failed, and does not decide that itself. The early
// returns go in order: no command, a command that cannot be read, no reply. An unreadable command
// is therefore reported as such even when nothing came back.
FailureVerdict ClassifyFailure(std::string_view command, std::string_view received) {
    using mewtocol::ReplyError;
    // Leaves the controller code at 0, so that all failures of one such kind fall under the same
    // key in FailureTally.
    auto verdict = [](FailureKind kind, std::string detail = {}) {
        return FailureVerdict{{kind, 0}, std::move(detail)};
    };
    if (command.empty()) return verdict(FailureKind::kNothingSent);
    std::optional<Command> sent = ReadCommand(command);
    if (!sent) return verdict(FailureKind::kUnreadable, Quoted(command));
    if (received.empty()) return verdict(FailureKind::kNoReply);

    // An error reply has "!" where a normal one has "$". It carries no data whatever the command
    // asked for, so its expected length is the bare overhead.
    const bool errorReply = received.size() > 3 && received[3] == '!';
    // For a command the host does not know, the length of what came stands for the expected one:
    // the rest of the frame is still checked.
    const size_t dataChars = sent->dataChars.value_or(
        received.size() > kReplyOverhead ? received.size() - kReplyOverhead : 0);
    const size_t expected = kReplyOverhead + (errorReply ? 0 : dataChars);
    const mewtocol::ReplyCheck check =
        mewtocol::ValidateReply(received, sent->station, sent->echo, dataChars, sent->form);
    const std::string got = std::to_string(received.size());
    switch (check.error) {
        case ReplyError::kNone:
            // A reply that passes all checks can only have missed the deadline, since the caller
            // says the transaction failed.
            return verdict(FailureKind::kLate);
        case ReplyError::kErrorReply:
            return FailureVerdict{{FailureKind::kControllerError, check.nErrorCode}, {}};
        case ReplyError::kWrongStation:
            return verdict(FailureKind::kWrongStation, "station " + Quoted(received.substr(1, 2)) +
                                                           ", expected " +
                                                           Quoted(command.substr(1, 2)));
        case ReplyError::kWrongEcho:
            return verdict(FailureKind::kWrongEcho, Quoted(received.substr(4, 2)) +
                                                        " answers a command other than " +
                                                        Quoted(sent->echo));
        case ReplyError::kBadLength:
            // Short and without CR means the reply was cut off by the time-out, for instance 10 of
            // 13 characters. Short but ending in CR, or too long, means the controller finished a
            // frame of another length.
            if (received.size() < expected && received.back() != '\r') {
                return verdict(FailureKind::kIncomplete,
                               got + " of " + std::to_string(expected) + " characters");
            }
            return verdict(FailureKind::kBadLength,
                           got + " characters, expected " + std::to_string(expected));
        case ReplyError::kNotHex:
            return verdict(FailureKind::kNotHex);
        case ReplyError::kNotContact:
            return verdict(FailureKind::kNotContact);
        case ReplyError::kBadBcc: {
            // Leaves out BCC and CR: in a 13-character reply the sum runs over the first 10, and
            // the check code stands at positions 10 and 11.
            const size_t checked = received.size() - 3;  // the length is right by now
            const unsigned bcc =
                mewtocol::ComputeBcc(received.data(), static_cast<uint16_t>(checked));
            return verdict(FailureKind::kBadBcc, "check code " +
                                                     Quoted(received.substr(checked, 2)) +
                                                     ", computed " + Quoted(Hex2(bcc)));
        }
        case ReplyError::kNoTerminator:
            return verdict(FailureKind::kNoTerminator,
                           "ends with " + Quoted(received.substr(received.size() - 1)));
        case ReplyError::kNotAFrame:
            break;
    }
    // Noise can be of any length, so at most 24 characters are quoted, with dots when some were
    // cut.
    return verdict(FailureKind::kNotAFrame,
                   Quoted(received.substr(0, 24)) + (received.size() > 24 ? "..." : ""));
}

std::string FailureText(const FailureReason& reason) {
    switch (reason.kind) {
        case FailureKind::kNothingSent:
            return "nothing was sent";
        case FailureKind::kNoReply:
            return "no reply within the time-out";
        case FailureKind::kIncomplete:
            return "incomplete reply within the time-out";
        case FailureKind::kControllerError: {
            // Tens and units are written apart to keep two digits: code 7 reads "07", code 61
            // reads "61".
            std::string text = "controller error " + std::to_string(reason.controllerCode / 10) +
                               std::to_string(reason.controllerCode % 10);
            std::string_view meaning = ControllerErrorMeaning(reason.controllerCode);
            return meaning.empty() ? text + " (a code the protocol does not define)"
                                   : text + ": " + std::string(meaning);
        }
        case FailureKind::kWrongStation:
            return "reply from another station";
        case FailureKind::kWrongEcho:
            return "reply to another command";
        case FailureKind::kBadLength:
            return "reply of the wrong length";
        case FailureKind::kNotHex:
            return "reply data not hexadecimal";
        case FailureKind::kNotContact:
            return "reply contact state not 0 or 1";
        case FailureKind::kBadBcc:
            return "reply failed its check code (BCC)";
        case FailureKind::kNoTerminator:
            return "reply without CR at its end";
        case FailureKind::kNotAFrame:
            return "not a reply frame";
        case FailureKind::kLate:
            return "reply complete only after the time-out";
        case FailureKind::kUnreadable:
            return "the driver wrote no command frame the host can read";
    }
    // Reached only when the kind holds a value outside the enumeration.
    return "unknown failure";
}

// Adds the particulars in brackets, as in "incomplete reply within the time-out [10 of 13
// characters]".
std::string FailureText(const FailureVerdict& verdict) {
    std::string text = FailureText(verdict.reason);
    return verdict.detail.empty() ? text : text + " [" + verdict.detail + "]";
}

// Programs match on these names, so they must stay as they are even when the wording of
// FailureText changes.
std::string_view FailureId(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::kNothingSent:
            return "nothing_sent";
        case FailureKind::kNoReply:
            return "no_reply";
        case FailureKind::kIncomplete:
            return "incomplete";
        case FailureKind::kControllerError:
            return "controller_error";
        case FailureKind::kWrongStation:
            return "wrong_station";
        case FailureKind::kWrongEcho:
            return "wrong_echo";
        case FailureKind::kBadLength:
            return "bad_length";
        case FailureKind::kNotHex:
            return "not_hex";
        case FailureKind::kNotContact:
            return "not_contact";
        case FailureKind::kBadBcc:
            return "bad_bcc";
        case FailureKind::kNoTerminator:
            return "no_cr";
        case FailureKind::kNotAFrame:
            return "not_a_frame";
        case FailureKind::kLate:
            return "late";
        case FailureKind::kUnreadable:
            return "unreadable_command";
    }
    return "unknown";
}

void FailureTally::Count(const FailureReason& reason) {
    std::lock_guard lock(m_mutex);
    // A reason seen for the first time starts at 0. Controller errors with different codes are
    // separate keys.
    ++m_counts[reason];
}

std::vector<std::pair<FailureReason, uint64_t>> FailureTally::Counts() const {
    std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released, so the caller gets one consistent state and
    // may use it without locking.
    return {m_counts.begin(), m_counts.end()};
}

}  // namespace korvelhost
