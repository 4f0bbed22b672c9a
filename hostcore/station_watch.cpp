/*
 * Tracks one station's silence and puts it into words for users and JSON readers. Note takes the
 * outcome of an exchange and moves the station between answering, silent and set aside; Due and
 * DueAt then tell when the next exchange may go out. Deadlines run on the steady clock, and wall
 * times are kept only to be shown. The text functions need just a StationState.
 */
#include "hostcore/station_watch.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "hostcore/iso_time.h"

namespace korvelhost {

// A rule of 0 exchanges counts as 1, and `longest` is raised to at least `pause`, so the cap in
// Note can't shorten the first pause.
StationWatch::StationWatch(SilenceRule rule) : m_rule(rule) {
    m_rule.after = std::max(m_rule.after, 1u);
    m_rule.longest = std::max(m_rule.longest, m_rule.pause);
}

void StationWatch::Pause(std::chrono::milliseconds pause, const Moment& now) {
    m_pause = pause;
    m_dueAt = now.at + pause;
    m_state.nextTry = now.wall + pause;
}

// With the default rule the third silence in a row sets the station aside for 10 s; unanswered
// tries then bring pauses of 20, 40, 60 and 60 s.
StationChange StationWatch::Note(Heard heard, const Moment& now) {
    if (heard == Heard::kNothing) return StationChange::kNone;
    if (heard == Heard::kReply) {
        const bool wasAside = m_state.aside;
        const uint64_t times = m_state.timesAside;
        // Only the total survives a reply. m_pause and m_dueAt keep old values, but they aren't
        // read again until the next setting aside overwrites them.
        m_state = StationState{};
        m_state.timesAside = times;
        return wasAside ? StationChange::kRestored : StationChange::kNone;
    }
    // The run goes on counting while the station is aside, so silentSince stays at its first
    // time-out.
    if (m_state.silentRun++ == 0) m_state.silentSince = now.wall;
    if (m_state.aside) {
        // The try at the end of a pause went unanswered too.
        m_state.lastTry = now.wall;
        Pause(std::min(m_pause * 2, m_rule.longest), now);
        return StationChange::kNone;
    }
    if (m_state.silentRun < m_rule.after) return StationChange::kNone;
    m_state.aside = true;
    m_state.asideSince = now.wall;
    ++m_state.timesAside;
    Pause(m_rule.pause, now);
    return StationChange::kSetAside;
}

// Asking changes nothing: once the pause is over this stays true until Note hears how the exchange
// went.
bool StationWatch::Due(std::chrono::steady_clock::time_point now) const noexcept {
    return !m_state.aside || now >= m_dueAt;
}

std::optional<std::chrono::steady_clock::time_point> StationWatch::DueAt() const noexcept {
    if (!m_state.aside) return std::nullopt;
    return m_dueAt;
}

std::string ClockText(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    // Both calls fill this local tm, where std::localtime would share one buffer between threads.
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

namespace {

std::string Since(const StationState& state) {
    return state.silentSince ? " since " + ClockText(*state.silentSince) : "";
}

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string SilenceText(int station, const StationState& state) {
    return "no reply from station " + std::to_string(station) + Since(state) + " (" +
           Count(state.silentRun, "time-out", "time-outs") +
           "): check power, cable, baud rate and station";
}

std::string AsideText(int station, const StationState& state) {
    std::string text = "station " + std::to_string(station) + " does not answer" + Since(state);
    // A past try wins over the coming one; with neither, as after EndRun before the first try, the
    // text stops here.
    if (state.lastTry) return text + "; tried again at " + ClockText(*state.lastTry);
    if (state.nextTry) return text + "; next try at " + ClockText(*state.nextTry);
    return text;
}

namespace {

// "0.4 s", "10 s".
std::string Seconds(std::chrono::milliseconds time) {
    char text[32];
    if (time.count() % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(time.count() / 1000));
    } else {
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1000);
    }
    return text;
}

}  // namespace

std::string RetryText(const SilenceRule& rule) {
    // Equal pauses mean that doubling has no effect, so one fixed interval is named.
    if (rule.longest <= rule.pause)
        return "tried again every " + Seconds(rule.pause) + " until it answers";
    return "tried again after " + Seconds(rule.pause) + ", then after pauses doubling up to " +
           Seconds(rule.longest) + " until it answers";
}

std::string StationStateText(const StationState& state) {
    if (state.aside) {
        std::string text =
            "set aside since " + ClockText(state.asideSince.value_or(state.silentSince.value_or(
                                     std::chrono::system_clock::time_point{})));
        text += " (" + Count(state.timesAside, "time", "times");
        if (state.nextTry) text += ", next try " + ClockText(*state.nextTry);
        return text + ")";
    }
    std::string text = state.silentRun == 0
                           ? "answering"
                           : "no reply" + Since(state) + " (" +
                                 Count(state.silentRun, "time-out", "time-outs") + ")";
    if (state.timesAside > 0) text += ", set aside " + Count(state.timesAside, "time", "times");
    return text;
}

nlohmann::json StationJson(int station, const StationState& state) {
    auto time = [](const std::optional<std::chrono::system_clock::time_point>& t) {
        return t ? nlohmann::json(IsoTime(*t)) : nlohmann::json(nullptr);
    };
    // `aside` is tested first because a station set aside has a silent run too.
    return {{"number", station},
            {"state", state.aside           ? "set_aside"
                      : state.silentRun > 0 ? "silent"
                                            : "answering"},
            {"silent_since", time(state.silentSince)},
            {"timeouts", state.silentRun},
            {"times_set_aside", state.timesAside},
            {"next_try", time(state.aside ? state.nextTry : std::nullopt)}};
}

}  // namespace korvelhost
