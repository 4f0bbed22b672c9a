/*
 * Takes a read or a write from the text on the command line to jobs run on the first channel. The
 * calls go Resolve, Open, Run: Resolve collects the notes that Open prints, and Run uses the
 * session that Open creates. A failure before the run is reported on the console and comes back as
 * an empty or false result.
 */
#include "cli/one_shot.h"

#include "hostcore/channel_setup.h"
#include "hostcore/tag_file.h"

namespace korvelhost {

// An empty hint leaves the failure's own text as it is.
std::string OneShotHint(const FailureVerdict& why) {
    if (why.reason.kind != FailureKind::kNoReply) return {};
    return "; check station, baud rate and parity, or run korvel-host scan";
}

std::string OneShotFailureText(const FailureVerdict& why) {
    return FailureText(why) + OneShotHint(why);
}

OneShotChannel::OneShotChannel(const VerbContext& context)
    : m_context(context), m_options(context.options.channels.front()) {}

std::optional<Target> OneShotChannel::Resolve(const std::string& text, AddressUse use) {
    m_tags = LoadChannelFiles(m_options, m_context.console, m_notes);
    if (!m_tags) return std::nullopt;
    Target target;
    target.address = DriverFormOf(text);
    target.kind = KindForAddress(target.address);
    // No break here: a tag of that name replaces the reading as a bare address, and of two tags
    // with one name the later wins.
    for (const auto& tag : *m_tags) {
        if (tag.name == text) target = tag;
    }
    CheckedPlace checked = CheckPlace(target.kind, target.address, use);
    if (checked.problem) {
        m_context.console.Error(text + ": " + *checked.problem);
        return std::nullopt;
    }
    target.place = checked.place;
    return target;
}

bool OneShotChannel::Open(const std::string& verb) {
    m_context.console.Error(DeviceLine(1, m_options));
    for (const auto& note : m_notes) m_context.console.Note(note);
    m_channel = std::make_unique<HostChannel>(
        1, std::vector<TagEntry>{},
        MakeOpener(
            m_options,
            TraceSinkFor(m_context.options.trace, m_context.options.traceFile, m_context.console),
            ""));
    m_channel->OnMessage([this](const std::string& m) { m_context.console.Error(m); });
    // The session is built on *m_channel, so the channel must exist first; declared after it, the
    // session is also destroyed before it.
    m_session = std::make_unique<DriverSession>(m_context.api, *m_channel, SettingsOf(m_options),
                                                m_options.timeoutMs);
    if (!m_session->Open()) {
        m_context.console.Error(verb + ": the port did not open");
        return false;
    }
    return true;
}

void OneShotChannel::Run(std::vector<StepJob> jobs) {
    PollPlan plan;
    plan.reopen = true;
    // A lone station: the one-shot verbs name no line of several.
    plan.silence = SilenceRuleOf(m_options, false);
    plan.jobs = std::move(jobs);
    StopSignal stop;  // never raised: the run ends with its jobs
    RunChannelLoop(*m_session, plan, stop, m_counters);
}

}  // namespace korvelhost
