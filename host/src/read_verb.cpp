// korvel-host read ADDRESS|TAG [--count N]: values through request records, one per line.
#include <cctype>
#include <cstdio>

#include "host/src/format.h"
#include "host/src/one_shot.h"
#include "host/src/verbs.h"

namespace korvelhost {
namespace {

// The place after `address` ("AREA:WORD[.BIT]:TYPE"): the next bit of a relay word
// (R:10.F:BIT, then R:11.0:BIT), the next contact (T:5:BIT, then T:6:BIT), or the next word, two
// on for the 32-bit types. Nothing when the address has not that form.
std::optional<std::string> NextAddress(const std::string& address) {
    size_t first = address.find(':');
    size_t last = address.rfind(':');
    if (first == std::string::npos || first == last) return std::nullopt;
    std::string area = address.substr(0, first);
    std::string place = address.substr(first + 1, last - first - 1);
    std::string type = address.substr(last + 1);
    size_t dot = place.find('.');
    std::string wordText = place.substr(0, dot);
    if (wordText.empty() || wordText.size() > 5 ||
        wordText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    unsigned long word = std::stoul(wordText);
    if (dot != std::string::npos) {
        std::string bitText = place.substr(dot + 1);
        if (bitText.size() != 1 || !std::isxdigit(static_cast<unsigned char>(bitText[0]))) {
            return std::nullopt;
        }
        unsigned bit = static_cast<unsigned>(std::stoul(bitText, nullptr, 16)) + 1;
        if (bit == 16) ++word;
        char text[32];
        std::snprintf(text, sizeof text, "%lu.%X", word, bit % 16);
        return area + ":" + text + ":" + type;
    }
    bool twoWords = type == "U32" || type == "I32" || type == "FLOAT";
    return area + ":" + std::to_string(word + (twoWords ? 2 : 1)) + ":" + type;
}

// What is read: the target itself, or `count` places from its address on.
std::optional<std::vector<Target>> Places(const Target& target, uint32_t count,
                                          const std::string& typed, Console& console) {
    std::vector<Target> places{target};
    while (places.size() < count) {
        std::optional<std::string> next = NextAddress(places.back().address);
        if (!next) {
            console.Error("read: --count: cannot step on from \"" + places.back().address + "\"");
            return std::nullopt;
        }
        if (auto problem = CheckAddress(target.kind, *next, AddressUse::kRead)) {
            console.Error("read: " + typed + " --count " + std::to_string(count) + ": " + *next +
                          ": " + *problem);
            return std::nullopt;
        }
        places.push_back(Target{"", *next, target.kind});
    }
    return places;
}

std::string NoValueText(const ReadOutcome& outcome) {
    if (outcome.failed) return ": " + OneShotFailureText(outcome.why);
    return !outcome.sent ? " (nothing was sent: the driver has no read command for it)" : "";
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
    for (const Target& place : *places) {
        ReadOutcome outcome = ReadOnce(channel.Session(), place.address, place.kind);
        // One place shows as typed (a tag name stays a name); several by their addresses.
        const std::string& shown = places->size() == 1 ? options.target : place.address;
        if (!outcome.gotValue) {
            context.console.Error("read: no value came for " + place.address +
                                  NoValueText(outcome));
            exit = kExitFailed;
            continue;
        }
        context.console.Out(shown + " = " + ValueText(place.kind, outcome.value));
    }
    return exit;
}

}  // namespace korvelhost
