/*
 * Picks which station may use the line next and, when none may, when to look again. Stations are
 * known by their position in the rules vector, which m_members and m_turns share. Notes, rests and
 * departures recorded between calls change what the next search finds.
 */
#include "hostcore/line_schedule.h"

#include <algorithm>

namespace korvelhost {

LineSchedule::LineSchedule(const std::vector<SilenceRule>& rules) : m_turns(rules.size()) {
    for (const SilenceRule& rule : rules) m_members.push_back({StationWatch(rule), {}, false});
}

bool LineSchedule::Due(const Member& member, TimePoint now) const {
    return !member.left && now >= member.restUntil && member.watch.Due(now);
}

std::optional<size_t> LineSchedule::Next(TimePoint now, TimePoint& wake) {
    std::optional<size_t> next = m_turns.Next([&](size_t i) { return Due(m_members[i], now); });
    if (next) return next;
    wake = TimePoint::max();
    for (const Member& member : m_members) {
        if (member.left) continue;
        // Both waits must be over, so the later one counts: rest until 5 s and watch due at 3 s
        // gives 5 s.
        TimePoint at = std::max(member.restUntil, member.watch.DueAt().value_or(TimePoint{}));
        wake = std::min(wake, at);
    }
    return std::nullopt;
}

StationChange LineSchedule::Note(size_t station, Heard heard, const Moment& now) {
    return m_members[station].watch.Note(heard, now);
}

void LineSchedule::Rest(size_t station, TimePoint until) {
    m_members[station].restUntil = until;
}

void LineSchedule::Leave(size_t station) {
    m_members[station].left = true;
}

bool LineSchedule::Empty() const {
    return std::all_of(m_members.begin(), m_members.end(), [](const Member& m) { return m.left; });
}

}  // namespace korvelhost
