// Whether a station answers, and what to do while it does not: one rule for a lone controller
// and for each of several on a shared line. After `after` exchanges in a row that got no reply
// at all, the station is set aside: no exchange for it until its pause is over, then one, and
// while that one stays unanswered too the pause doubles up to `longest`. Its first reply brings
// it back. Pure: every call is given the moment it happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvelhost {

struct SilenceRule {
    unsigned after = 3;                         // unanswered exchanges in a row; at least 1
    std::chrono::milliseconds pause{10'000};    // the first pause
    std::chrono::milliseconds longest{60'000};  // doubling stops here
};

// A moment on both clocks: the steady one decides, the wall one is what users read.
struct Moment {
    std::chrono::steady_clock::time_point at{};
    std::chrono::system_clock::time_point wall{};

    static Moment Now() {
        return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
};

// How one exchange with the station went.
enum class Heard {
    kReply,    // something came back: the station is there (an error reply or a bad frame too)
    kSilence,  // nothing came back within the time-out
    kNothing,  // no command went out: says nothing of the station
};

// What an exchange changed.
enum class StationChange { kNone, kSetAside, kRestored };

struct StationState {
    bool aside = false;
    unsigned silentRun = 0;  // unanswered exchanges since the last reply
    std::optional<std::chrono::system_clock::time_point> silentSince;  // first of the run
    std::optional<std::chrono::system_clock::time_point> asideSince;
    std::optional<std::chrono::system_clock::time_point> lastTry;  // last probe while aside
    std::optional<std::chrono::system_clock::time_point> nextTry;  // while aside
    uint64_t timesAside = 0;
};

// A station's state as its line's thread saw it last, for other threads to show.
class StationBoard {
  public:
    StationState Get() const {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    void Set(const StationState& state) {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }
    // At the end of a run no try is due any more.
    void EndRun() {
        std::lock_guard lock(m_mutex);
        m_state.nextTry.reset();
    }

  private:
    mutable std::mutex m_mutex;
    StationState m_state;
};

class StationWatch {
  public:
    explicit StationWatch(SilenceRule rule = {});

    StationChange Note(Heard heard, const Moment& now);
    // Whether the station may have an exchange at `now`: it answers, or its pause is over.
    bool Due(std::chrono::steady_clock::time_point now) const noexcept;
    bool Aside() const noexcept { return m_state.aside; }
    // While aside: when its next exchange is due.
    std::optional<std::chrono::steady_clock::time_point> DueAt() const noexcept;
    const StationState& State() const noexcept { return m_state; }
    const SilenceRule& Rule() const noexcept { return m_rule; }

  private:
    void Pause(std::chrono::milliseconds pause, const Moment& now);

    SilenceRule m_rule;
    StationState m_state;
    std::chrono::milliseconds m_pause{0};
    std::chrono::steady_clock::time_point m_dueAt{};
};

// Wall-clock time of day as the user's clock shows it: "17:02:11".
std::string ClockText(std::chrono::system_clock::time_point time);

// The user's words for a silent station (always with what to check):
// "no reply from station 1 since 16:48:25 (12 time-outs): check power, cable, baud rate and
// station".
std::string SilenceText(int station, const StationState& state);
// Why a write to a station set aside fails at once: "station 3 does not answer since 17:02:11;
// tried again at 17:02:21" (or "; next try at ..." before the first try).
std::string AsideText(int station, const StationState& state);
// When a station set aside under `rule` is tried again: "tried again every 0.4 s until it
// answers", "tried again after 10 s, then after pauses doubling up to 60 s until it answers".
std::string RetryText(const SilenceRule& rule);
// For the live table and the summary: "answering", "set aside since 17:02:11 (2 times, next
// try 17:02:51)", "no reply since 17:02:11 (2 time-outs)".
std::string StationStateText(const StationState& state);

// A station's state for machine readers: {"number": 3, "state": "answering" | "silent" |
// "set_aside", "silent_since", "timeouts", "times_set_aside", "next_try"}, times in ISO 8601.
nlohmann::json StationJson(int station, const StationState& state);

}  // namespace korvelhost
