/*
 * Turns the verdict of the mewtocol classifier into the host's reason, detail and wording, and
 * counts reasons. The FailureText for a verdict builds on the one for a reason and adds the detail
 * in brackets.
 */
#include "hostcore/failure.h"

namespace korvelhost {

FailureVerdict ClassifyFailure(std::string_view command, std::string_view received, bool inTime) {
    const mewtocol::ExchangeVerdict verdict = mewtocol::ClassifyExchange(command, received, inTime);
    // An unknown command is a matter of what was sent, so its particulars come from the command;
    // other kinds are described from the reply.
    const bool aboutCommand = verdict.kind == FailureKind::kUnknownCommand;
    return FailureVerdict{
        {verdict.kind, verdict.nControllerCode},
        mewtocol::ExchangeParticulars(verdict, aboutCommand ? command : received)};
}

// Pads to two digits: 61 gives "61" and 5 gives "05".
std::string ControllerCodeText(uint8_t code) {
    return {static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10)};
}

std::string FailureText(const FailureReason& reason) {
    if (reason.kind != FailureKind::kControllerError) {
        return std::string(mewtocol::FailureKindText(reason.kind));
    }
    std::string text = "controller error " + ControllerCodeText(reason.controllerCode);
    const std::string_view meaning = mewtocol::ControllerErrorText(reason.controllerCode);
    return meaning.empty() ? text + " (a code the protocol does not define)"
                           : text + ": " + std::string(meaning);
}

std::string FailureText(const FailureVerdict& verdict) {
    std::string text = FailureText(verdict.reason);
    return verdict.detail.empty() ? text : text + " [" + verdict.detail + "]";
}

void FailureTally::Count(const FailureReason& reason) {
    std::lock_guard lock(m_mutex);
    // A reason's first count starts from zero, and two controller codes are two separate keys.
    ++m_counts[reason];
}

std::vector<std::pair<FailureReason, uint64_t>> FailureTally::Counts() const {
    std::lock_guard lock(m_mutex);
    return {m_counts.begin(), m_counts.end()};
}

}  // namespace korvelhost
