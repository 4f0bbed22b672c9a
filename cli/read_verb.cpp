// korvel-host read ADDRESS|TAG [--count N]: values through request records, one per line.

#include <utility>

#include "cli/format.h"
#include "cli/one_shot.h"
#include "cli/verbs.h"
#include "hostcore/channel_setup.h"
#include "hostcore/settings_string.h"
#include "mewtocol/address.h"
#include "mewtocol/codes.h"
#include "mewtocol/tag_table.h"

namespace korvelhost {
namespace {

// The place after `address` (in the driver's form) for a tag of `kind`: the next bit of a relay
// word (R:10.F:BIT, then R:11.0:BIT), the next contact (T:5:BIT, then T:6:BIT), or the next
// word, two on for the 32-bit types. Nothing past the last word.
std::optional<std::string> NextAddress(const Target& place) {
    const uint16_t kind = place.kind, area = place.place.nArea, type = place.place.nType;
    uint16_t bit = place.place.nBit;
    uint32_t next = place.place.nWord;
    if (mewtocol::HasBitField(kind, area)) {
        bit = static_cast<uint16_t>((bit + 1) % 16);
        if (bit == 0) ++next;
    } else {
        next += mewtocol::IsTwoWordType(type) ? 2 : 1;
    }
    if (next > 0xFFFF) return std::nullopt;
    return mewtocol::FormatAddress(kind, area, static_cast<uint16_t>(next), bit, type);
}

// What is read: the target itself, or `count` places from its address on.
std::optional<std::vector<Target>> Places(const Target& target, uint32_t count,
                                          const std::string& typed, Console& console) {
    std::vector<Target> places{target};
    while (places.size() < count) {
        std::optional<std::string> next = NextAddress(places.back());
        if (!next) {
            console.Error("read: --count: cannot step on from \"" + places.back().address + "\"");
            return std::nullopt;
        }
        CheckedPlace checked = CheckPlace(target.kind, *next, AddressUse::kRead);
        if (checked.problem) {
            console.Error("read: " + typed + " --count " + std::to_string(count) + ": " + *next +
                          ": " + *checked.problem);
            return std::nullopt;
        }
        Target place;
        place.address = *next;
        place.kind = target.kind;
        place.place = checked.place;
        places.push_back(std::move(place));
    }
    return places;
}

std::string NoValueText(const DriverSession::Call& call) {
    if (call.failed) return ": " + OneShotFailureText(call.why);
    return !call.sent ? " (nothing was sent: the driver has no read command for it)" : "";
}

// The job that reads places[i]: its value (or why none came) shown once the loop has heard what
// the read told of the station. A silent station is not asked place by place, each time waiting
// out the time-out: the run stops there, and what was not read is said.
StepJob ReadJob(const std::vector<Target>& places, size_t i, const std::string& typed,
                const VerbContext& context, std::optional<double>& value, ExitCode& exit) {
    const Target& place = places[i];
    StepJob job;
    job.call = [&place, &value](DriverSession& session) {
        ReadOutcome outcome = ReadOnce(session, place.address, place.kind);
        if (outcome.gotValue) value = outcome.value;
        return CallOf(outcome);
    };
    job.then = [&, i](const DriverSession::Call& call, StationChange change,
                      const StationState& station) {
        const std::optional<double> got = std::exchange(value, std::nullopt);
        if (change == StationChange::kSetAside) {
            const ChannelOptions& line = context.options.channels.front();
            const size_t left = places.size() - i - 1;
            context.console.Error("read: " + SilenceText(StationOf(SettingsOf(line)), station) +
                                  (left ? "; " + std::to_string(left) + " place(s) not read" : ""));
            exit = kExitFailed;
            return false;
        }
        if (!got) {
            context.console.Error("read: no value came for " + place.address + NoValueText(call));
            exit = kExitFailed;
            return true;
        }
        // One place shows as typed (a tag name stays a name); several by their addresses.
        const std::string& shown = places.size() == 1 ? typed : place.address;
        context.console.Out(shown + " = " + ValueText(place.kind, *got));
        return true;
    };
    return job;
}

}  // namespace

ExitCode RunRead(const VerbContext& context) {
    const Options& options = context.options;
    OneShotChannel channel(context);
    std::optional<Target> target = channel.Resolve(options.target, AddressUse::kRead);
    if (!target) return kExitBadInput;
    auto places = Places(*target, options.readCount, options.target, context.console);
    if (!places) return kExitBadInput;
    if (!channel.Open("read")) return kExitFailed;
    ExitCode exit = kExitOk;
    std::optional<double> value;  // of the place being read
    std::vector<StepJob> jobs;
    for (size_t i = 0; i < places->size(); ++i) {
        jobs.push_back(ReadJob(*places, i, options.target, context, value, exit));
    }
    channel.Run(std::move(jobs));
    return exit;
}

}  // namespace korvelhost
