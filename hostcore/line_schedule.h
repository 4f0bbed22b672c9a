// Whose turn it is on a line, for the poll run and the gateway alike: the stations round robin,
// each as its silence rule allows (a station set aside only when its pause is over), each also
// resting when its own run asks (a pause between scans, an idle step), and leaving the line
// when its run is done. Pure: every call is given the moment it happens.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "hostcore/line_plan.h"
#include "hostcore/station_watch.h"

namespace korvelhost {

class LineSchedule {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit LineSchedule(const std::vector<SilenceRule>& rules);

    // The station whose turn it is at `now`; nothing when none may have one, and then `wake`
    // says until when nothing will change (TimePoint::max() when every station has left).
    std::optional<size_t> Next(TimePoint now, TimePoint& wake);
    StationChange Note(size_t station, Heard heard, const Moment& now);
    void Rest(size_t station, TimePoint until);
    void Leave(size_t station);
    bool Left(size_t station) const { return m_members[station].left; }
    bool Empty() const;
    const StationWatch& Watch(size_t station) const { return m_members[station].watch; }
    StationWatch& Watch(size_t station) { return m_members[station].watch; }
    size_t Size() const noexcept { return m_members.size(); }

  private:
    struct Member {
        StationWatch watch;
        TimePoint restUntil{};
        bool left = false;
    };
    bool Due(const Member& member, TimePoint now) const;

    std::vector<Member> m_members;
    TurnOrder m_turns;
};

}  // namespace korvelhost
