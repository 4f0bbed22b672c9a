// Why an exchange with the controller failed: one classification for the engine, the plug-in's
// field log and korvel-host alike, with one stable id and one text per kind and per controller
// error code.
#pragma once

#include <cstdint>
#include <string_view>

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

// The string-table ids of the Simplified Chinese texts of a kind and of a controller error code
// (0 for a code without a text), for the plug-in's own texts.
unsigned FailureKindStringId(FailureKind kind) noexcept;
unsigned ControllerErrorStringId(uint8_t code) noexcept;

}  // namespace mewtocol
