// korvel-host read ADDRESS|TAG: one value through a request record.
#include "host/src/format.h"
#include "host/src/one_shot.h"
#include "host/src/verbs.h"

namespace korvelhost {

ExitCode RunRead(const VerbContext& context) {
    OneShotChannel channel(context);
    std::optional<Target> target = channel.Resolve(context.options.target, AddressUse::kRead);
    if (!target) return kExitBadInput;
    if (!channel.Open("read")) return kExitFailed;
    ReadOutcome outcome = ReadOnce(channel.Session(), target->address, target->kind);
    if (!outcome.gotValue) {
        std::string why = outcome.failed ? ": " + FailureText(outcome.why)
                          : !outcome.sent
                              ? " (nothing was sent: the driver has no read command for it)"
                              : "";
        context.console.Error("read: no value came for " + target->address + why);
        return kExitFailed;
    }
    context.console.Out(context.options.target + " = " + ValueText(target->kind, outcome.value));
    return kExitOk;
}

}  // namespace korvelhost
