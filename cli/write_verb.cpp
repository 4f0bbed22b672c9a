// korvel-host write TAG-or-ADDRESS=VALUE: one value through WriteValue, and what became of it.
#include <cmath>
#include <cstdlib>

#include "cli/format.h"
#include "cli/one_shot.h"
#include "cli/verbs.h"
#include "hostcore/text.h"
#include "mewtocol/address.h"
#include "mewtocol/areas.h"

namespace korvelhost {
namespace {

std::optional<double> ParseValue(uint16_t kind, const std::string& text) {
    const std::string lower = AsciiLower(text);
    if (kind == korvel::KIND_DIGITAL) {
        if (lower == "1" || lower == "on" || lower == "true") return 1.0;
        if (lower == "0" || lower == "off" || lower == "false") return 0.0;
        return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

ExitCode RunWrite(const VerbContext& context) {
    const Options& options = context.options;
    Console& console = context.console;
    size_t eq = options.target.find('=');
    std::string lhs = options.target.substr(0, eq);
    std::string valueText = options.target.substr(eq + 1);
    OneShotChannel channel(context);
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

    std::string name = target->name.empty() ? "write" : target->name;
    WriteOutcome outcome = WriteOnce(channel.Session(), name, *target, *value, options.suspended);
    std::string head = lhs + " = " + ValueText(target->kind, *value) + ": ";
    if (outcome.verdict != WriteVerdict::kDone) {
        console.Out(head + "failed: " + outcome.text + OneShotHint(outcome.why));
        return outcome.verdict == WriteVerdict::kRefused ? kExitBadInput : kExitFailed;
    }
    console.Out(head + "done");
    if (!options.verify) return kExitOk;
    ReadOutcome back = ReadOnce(channel.Session(), target->address, target->kind, "verify");
    double expected = target->kind == korvel::KIND_DIGITAL
                          ? (*value != 0 ? 1.0 : 0.0)
                          : StoredValue(target->place.nType, *value);
    if (!back.gotValue) {
        console.Error("write: verify: no value came back" +
                      (back.failed ? ": " + FailureText(back.why) : std::string()));
        return kExitFailed;
    }
    if (back.value != expected) {
        console.Error("write: verify: read back " + ValueText(target->kind, back.value) +
                      ", expected " + ValueText(target->kind, expected));
        return kExitFailed;
    }
    console.Out(lhs + " verified: " + ValueText(target->kind, back.value));
    return kExitOk;
}

}  // namespace korvelhost
