// Why a transaction failed, told from what the host's port saw: the command the driver wrote and
// the characters it read back after it. The driver says only that a transaction failed; the
// frames say whether the controller refused it (and with which error code), stayed silent, or
// answered with a reply that failed its check.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvelhost {

enum class FailureKind : uint8_t {
    kNothingSent,      // the driver failed without writing a command
    kNoReply,          // nothing came back within the time-out
    kIncomplete,       // a reply began but was not complete within the time-out
    kControllerError,  // the controller answered with an error reply ("!" and a code)
    kWrongStation,     // a reply from another station
    kWrongEcho,        // a reply to another command
    kBadLength,        // a reply longer than expected, or of another shape
    kNotHex,           // data characters that are not hexadecimal
    kNotContact,       // a contact state that is not "0" or "1"
    kBadBcc,           // the block check code does not match
    kNoTerminator,     // the reply does not end with CR
    kNotAFrame,        // noise: no "%", station and "$" or "!" at the start
    kLate,             // a right reply, complete only after the driver had given up
    kUnreadable,       // the command written is no frame the host can read
};

struct FailureReason {
    FailureKind kind = FailureKind::kNoReply;
    uint8_t controllerCode = 0;  // kControllerError: the controller's two-digit code

    auto operator<=>(const FailureReason&) const = default;
};

// A failure with the particulars of one exchange ("10 of 13 characters", "station 02").
struct FailureVerdict {
    FailureReason reason;
    std::string detail;  // may be empty
};

// The controller's meaning of an error code ("data error"); empty for a code it does not define.
std::string_view ControllerErrorMeaning(uint8_t code) noexcept;

// Why the transaction of `command` failed, given everything read after it. The command must be
// the whole frame the driver wrote ("%01#RDD0010000100" with its check code and CR).
FailureVerdict ClassifyFailure(std::string_view command, std::string_view received);

// "no reply within the time-out", "controller error 61: data error (...)".
std::string FailureText(const FailureReason& reason);
// FailureText with the verdict's particulars.
std::string FailureText(const FailureVerdict& verdict);
// A stable name for machine-read output: "no_reply", "controller_error", "bad_bcc"...
std::string_view FailureId(FailureKind kind) noexcept;

// Failures counted by reason; safe to use from several threads.
class FailureTally {
  public:
    void Count(const FailureReason& reason);
    // In the order of the kinds, then of the controller codes.
    std::vector<std::pair<FailureReason, uint64_t>> Counts() const;

  private:
    mutable std::mutex m_mutex;
    std::map<FailureReason, uint64_t> m_counts;
};

}  // namespace korvelhost
