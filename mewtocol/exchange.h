// Why an exchange with the controller failed: one classification for the engine, the plug-in's
// field log and korvel-host alike, with one stable id and one text per kind and per controller
// error code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mewtocol/codec.h"

namespace mewtocol {

enum class FailureKind : uint8_t {
    kNone = 0,
    kNothingSent,      // no command went out (not open, no command names the address, set aside)
    kNoReply,          // nothing came back within the time-out
    kIncomplete,       // a reply began but was not complete within the time-out
    kControllerError,  // the controller answered with an error reply ("!" and a code)
    kWrongStation,     // a reply from another station
    kWrongEcho,        // a reply to another command
    kBadLength,        // a reply of another length than the command's
    kNotHex,           // data characters that are not hexadecimal
    kNotContact,       // a contact state that is not "0" or "1"
    kBadBcc,           // the block check code does not match
    kNoTerminator,     // the reply does not end with CR
    kNotAFrame,        // noise: no "%", station and "$" or "!" at the start
    kLate,             // a right reply, complete only after the time-out
    kOutOfStep,        // an earlier reply is still owed and did not come: nothing sent
    // A command frame none of the builders makes, so that its reply cannot be judged (told by
    // korvel-host, which reads the frames off its port).
    kUnknownCommand,
};

// One failed exchange: its kind, the controller's two-digit error code for kControllerError
// (else 0), and the command text sent (without station, check code and CR; empty when nothing
// was sent).
struct ExchangeFailure {
    FailureKind kind = FailureKind::kNone;
    uint8_t nControllerCode = 0;
    std::string_view command;
};

// A stable name for machine-read output and logs: "no_reply", "controller_error", "bad_bcc"...
std::string_view FailureKindId(FailureKind kind) noexcept;
// A short English text: "no reply within the time-out".
std::string_view FailureKindText(FailureKind kind) noexcept;
// The controller's meaning of an error code in English ("data error"); empty for a code the
// controller does not define.
std::string_view ControllerErrorText(uint8_t code) noexcept;
// Whether an error code refuses the request itself (its address, its data, the command), as
// against the state of the line or the controller (check code, busy): a refused request fails
// again however often it is sent.
bool RefusesRequest(uint8_t code) noexcept;
// How often words the controller refuses are asked again, so that a corrected controller program
// brings their tags back.
inline constexpr uint32_t SET_ASIDE_RETRY_MS = 60000;

// The string-table ids of the Simplified Chinese texts of a kind and of a controller error code
// (0 for a code without a text), for the plug-in's own texts.
unsigned FailureKindStringId(FailureKind kind) noexcept;
unsigned ControllerErrorStringId(uint8_t code) noexcept;

// ---------------------------------------------------------------------------------------------
// Commands read back from their text: what a command does, to which words or contacts, and the
// reply it expects. The builders of mewtocol/codec.h make exactly the texts read here, so that
// anyone who sees only the frames (korvel-host on its port, a trace) knows what the engine knew.

enum class CommandOp : uint8_t { kReadWords, kWriteWords, kReadContacts, kWriteContact };

struct CommandTarget {
    CommandOp op = CommandOp::kReadWords;
    uint16_t nArea = AREA_NONE;
    // Word commands: the words read or written, inclusive.
    uint16_t nStart = 0;
    uint16_t nEnd = 0;
    // Contact commands: the contacts in the command's order, each as ContactRef names it (in the
    // timer and counter areas contact reads name a contact by its number, in nWord).
    ContactRef contacts[MAX_CONTACTS_PER_READ] = {};
    uint8_t nContacts = 0;
};

// The command text (without station, check code and CR); nothing for a text no builder makes.
std::optional<CommandTarget> ReadCommandText(std::string_view text) noexcept;

// Whether a read command (kReadWords, kReadContacts) reads the value of a tag of `kind` at the
// area, word and type its address names: a word read any word the value occupies, a contact
// read of timer or counter contacts its contact. Relay tags are read by words: contacts read one
// by one in the relay areas are the engine's probes, whose states no tag takes. Writes read
// nothing.
bool CommandReads(const CommandTarget& target, uint16_t kind, uint16_t area, uint16_t word,
                  uint16_t type) noexcept;
// Where the command reads or writes, as an address reads: "R1000", "D100-D119", "T5 T6",
// "X0.3".
std::string CommandPlace(const CommandTarget& target);

// '%', station, '$', echo, BCC, CR: a reply without data. An error reply ('!' and a two-digit
// code in place of the echo) and a write's acknowledgement are exactly this long.
inline constexpr uint16_t REPLY_FRAMING_CHARS = 9;

// The normal reply a command expects.
struct ExpectedReply {
    uint8_t nStation = 0;
    char echo[2] = {};
    uint16_t nDataChars = 0;
    DataForm form = DataForm::kWords;

    std::string_view Echo() const noexcept { return {echo, 2}; }
    uint16_t Length() const noexcept {
        return static_cast<uint16_t>(REPLY_FRAMING_CHARS + nDataChars);
    }
    bool operator==(const ExpectedReply&) const = default;
};

// Of a command text, for `station`; nothing for a text no builder makes.
std::optional<ExpectedReply> ExpectedReplyOf(std::string_view text, uint8_t station) noexcept;
// Of a whole command frame ("%01#RDD0010000100", check code, CR); its check code is not judged.
std::optional<ExpectedReply> ExpectedReplyOfFrame(std::string_view frame) noexcept;
// The command text of a whole command frame; empty when it is none.
std::string_view CommandTextOfFrame(std::string_view frame) noexcept;

// ---------------------------------------------------------------------------------------------
// One classification of an exchange, with the particulars that tell the case apart.
struct ExchangeVerdict {
    FailureKind kind = FailureKind::kNone;
    uint8_t nControllerCode = 0;  // kControllerError: the controller's code
    uint16_t nReceived = 0;       // characters received
    // kIncomplete, kBadLength: the characters the reply should have had (an error reply's 9 when
    // it looked like one).
    uint16_t nExpected = 0;
    // kWrongStation: the station received and the one expected; kWrongEcho: the echo received
    // and the command's; kBadBcc: the check code received and the computed one; kNoTerminator:
    // the last character received (got[0] alone).
    char got[2] = {};
    char want[2] = {};

    bool Failed() const noexcept { return kind != FailureKind::kNone; }
};

// Judges `received`, everything read after the command, against the reply `expected`.
// `inTime`: the wait ended within the time-out. A right reply in time is kNone, out of time
// kLate; nothing at all is kNoReply; a reply begun but short and without its CR is kIncomplete;
// an intact error reply is kControllerError with its code; anything else is named by the first
// check of the reply it fails (mewtocol::ValidateReply's order).
ExchangeVerdict ClassifyExchange(const ExpectedReply& expected, std::string_view received,
                                 bool inTime) noexcept;
// The same, for a whole command frame as written on the line; an empty frame is kNothingSent, a
// frame no builder makes kUnknownCommand.
ExchangeVerdict ClassifyExchange(std::string_view commandFrame, std::string_view received,
                                 bool inTime) noexcept;

// The particulars of a verdict in English, for korvel-host and traces (8 of 13 characters;
// station "02", expected "01"; check code "3F", computed "3E"); for kNotAFrame and
// kUnknownCommand the start of `shown` (what came, or the command) with control characters
// visible. Empty when the kind has none.
std::string ExchangeParticulars(const ExchangeVerdict& verdict, std::string_view shown);

// A frame drawn for people, the one drawing of the trace, the field log and the reasons: printable
// ASCII as it is, control characters by their ASCII names in angle brackets (<CR>, <LF>, <HT>,
// <NUL>, <DEL>), every other byte as two hex digits (<8F>, <FF>), so that a garbled reply stays
// readable and well-formed UTF-8. "<" itself is shown as <3C> so that the text is unambiguous.
std::string FormatFrameText(std::string_view bytes);

}  // namespace mewtocol
