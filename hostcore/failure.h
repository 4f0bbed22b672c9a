// Why a transaction failed, told from what the host's port saw: the command the driver wrote and
// the characters it read back after it. The driver says only that a transaction failed; the
// frames, judged by the driver's own classification (mewtocol/exchange.h), say whether the
// controller refused it (and with which error code), stayed silent, or answered with a reply that
// failed its check. The host keeps the tally and the English wording.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mewtocol/exchange.h"

namespace korvelhost {

using mewtocol::FailureKind;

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

// Why the transaction of `command` failed, given everything read after it. The command must be
// the whole frame the driver wrote ("%01#RDD0010000100" with its check code and CR); empty when
// it wrote none. `inTime`: whether what came may have come in time; false for a transaction the
// driver failed, where a right reply can only have been late. A verdict of kNone is no failure.
FailureVerdict ClassifyFailure(std::string_view command, std::string_view received,
                               bool inTime = false);

// A controller error code as the protocol writes it: "61", "05".
std::string ControllerCodeText(uint8_t code);
// "no reply within the time-out", "controller error 61: data error (...)".
std::string FailureText(const FailureReason& reason);
// FailureText with the verdict's particulars.
std::string FailureText(const FailureVerdict& verdict);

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
