// korvel-host write TAG-or-ADDRESS=VALUE: one value through WriteValue, and what became of it.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "cli/format.h"
#include "cli/one_shot.h"
#include "cli/verbs.h"
#include "hostcore/text.h"
#include "mewtocol/address.h"
#include "mewtocol/areas.h"

namespace korvelhost {
namespace {

// Turns the typed text into the number to write, or nothing when it does not suit the kind. A
// digital tag takes six words in either letter case, so "ON" gives 1.0 and "2" is refused. Other
// kinds take what strtod reads through to the end of the text, so "1e3" gives 1000 and "12x" is
// refused.
std::optional<double> ParseValue(uint16_t kind, const std::string& text) {
    const std::string lower = AsciiLower(text);
    if (kind == korvel::KIND_DIGITAL) {
        if (lower == "1" || lower == "on" || lower == "true") return 1.0;
        if (lower == "0" || lower == "off" || lower == "false") return 0.0;
        return std::nullopt;
    }
    // On an empty text strtod would stop at the terminating zero at once, which the end test below
    // would take for a fully read 0.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod reads "inf", "nan" and the overflowing "1e999" to their end, so finiteness needs its
    // own test.
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// What is written: as typed, where, and the value.
struct Assignment {
    // The text left of the '=', which heads the result lines.
    std::string typed;
    Target target;
    double value;
};

// The write, and what became of it; the run goes on (to the check) only when it was done.
StepJob WriteJob(const Assignment& a, const VerbContext& context, ExitCode& exit) {
    // The slot carries the result from `call` to `then`. It is shared because both lambdas, and
    // any copies of the job, must see the same one; it stays empty until `call` has run.
    auto outcome = std::make_shared<std::optional<WriteOutcome>>();
    StepJob job;
    job.call = [&a, &context, outcome](DriverSession& session) {
        const std::string name = a.target.name.empty() ? "write" : a.target.name;
        *outcome = WriteOnce(session, name, a.target, a.value, context.options.suspended);
        return CallOf(**outcome);
    };
    // `a`, `context` and `exit` are held by reference, so they must outlive the run of the jobs.
    // On success `exit` is left as the caller set it.
    job.then = [&a, &context, &exit, outcome](const DriverSession::Call& call, StationChange,
                                              const StationState&) {
        // No outcome: the port did not open again for it, and nothing was sent.
        const WriteVerdict verdict = *outcome ? (*outcome)->verdict : WriteVerdict::kFailed;
        const std::string text = *outcome ? (*outcome)->text : FailureText(call.why);
        const std::string head = a.typed + " = " + ValueText(a.target.kind, a.value) + ": ";
        if (verdict != WriteVerdict::kDone) {
            context.console.Out(head + "failed: " + text + OneShotHint(call.why));
            // A refused value counts as bad input, like the refusals in RunWrite before the port
            // is opened; anything else short of done is a failed run.
            exit = verdict == WriteVerdict::kRefused ? kExitBadInput : kExitFailed;
            return false;
        }
        context.console.Out(head + "done");
        return true;
    };
    return job;
}

// --verify: the value read back is the one the controller's word holds after the write.
StepJob VerifyJob(const Assignment& a, const VerbContext& context, ExitCode& exit) {
    auto back = std::make_shared<std::optional<double>>();
    StepJob job;
    job.call = [&a, back](DriverSession& session) {
        ReadOutcome outcome = ReadOnce(session, a.target.address, a.target.kind, "verify");
        if (outcome.gotValue) *back = outcome.value;
        return CallOf(outcome);
    };
    job.then = [&a, &context, &exit, back](const DriverSession::Call& call, StationChange,
                                           const StationState&) {
        const uint16_t kind = a.target.kind;
        // The comparison is exact, so the typed number is first brought to what can come back: a
        // non-zero bit to 1, an analog value to what StoredValue gives for the address's data
        // type.
        const double expected = kind == korvel::KIND_DIGITAL ? (a.value != 0 ? 1.0 : 0.0)
                                                             : StoredValue(a.target.place.nType, a.value);
        // Failure is assumed until the values match, so a write that was done but could not be
        // confirmed still ends with kExitFailed.
        exit = kExitFailed;
        if (!*back) {
            context.console.Error("write: verify: no value came back" +
                                  (call.failed ? ": " + FailureText(call.why) : std::string()));
        } else if (**back != expected) {
            context.console.Error("write: verify: read back " + ValueText(kind, **back) +
                                  ", expected " + ValueText(kind, expected));
        } else {
            context.console.Out(a.typed + " verified: " + ValueText(kind, **back));
            exit = kExitOk;
        }
        return false;
    };
    return job;
}

}  // namespace

ExitCode RunWrite(const VerbContext& context) {
    const Options& options = context.options;
    Console& console = context.console;
    size_t eq = options.target.find('=');
    std::string lhs = options.target.substr(0, eq);
    std::string valueText = options.target.substr(eq + 1);
    OneShotChannel channel(context);
    // The target comes before the value because its kind decides how the value's text is read:
    // "on" is a value for a bit and an error for a number.
    std::optional<Target> target = channel.Resolve(lhs, AddressUse::kWrite);
    if (!target) return kExitBadInput;
    std::optional<double> value = ParseValue(target->kind, valueText);
    if (!value) {
        console.Error(
            "write: \"" + valueText + "\" is not a " +
            (target->kind == korvel::KIND_DIGITAL ? "bit (0/1, on/off, true/false)" : "number"));
        return kExitBadInput;
    }
    // Refused before any port is opened.
    if (auto refusal = WriteRefusal(*target, *value)) {
        console.Error("write: " + *refusal);
        return kExitBadInput;
    }
    if (!channel.Open("write")) return kExitFailed;
    // The jobs refer to this object and to `exit`, so both are locals here that last until
    // channel.Run has returned.
    const Assignment assignment{lhs, *target, *value};
    ExitCode exit = kExitOk;
    std::vector<StepJob> jobs{WriteJob(assignment, context, exit)};
    // Placed after the write, whose `then` returns false on failure and so keeps the read-back
    // from running.
    if (options.verify) jobs.push_back(VerifyJob(assignment, context, exit));
    channel.Run(std::move(jobs));
    return exit;
}

}  // namespace korvelhost
