/*
 * Groups channels by device key and collects the conflicts within each group as messages, without
 * stopping at the first. PlanLines walks the members in order; each joins the line whose first
 * member has the same key, or starts one. Disagreements compares its settings with that first
 * member's, and a separate loop compares its station with those already on the line.
 */
#include "hostcore/line_plan.h"

namespace korvelhost {
namespace {

const char* const kParity[] = {"none", "odd", "even", "mark", "space"};
const char* const kStop[] = {"1", "1.5", "2"};

std::string ParityName(unsigned code) {
    // Codes outside the table are shown as numbers, so unequal codes never share a text and
    // comparing names in Disagreements is as exact as comparing codes.
    return code < 5 ? kParity[code] : std::to_string(code);
}

std::string StopName(unsigned code) {
    return code < 3 ? kStop[code] : std::to_string(code);
}

// Each setting in which `b` differs from `a`, the first member of its line.
std::vector<std::string> Disagreements(const LineMember& a, const LineMember& b) {
    std::vector<std::string> problems;
    struct Field {
        const char* name;
        std::string first, second;
    };
    const Field fields[] = {
        {b.names.baud, std::to_string(a.settings.baudRate), std::to_string(b.settings.baudRate)},
        {b.names.parity, ParityName(a.settings.parity), ParityName(b.settings.parity)},
        {b.names.dataBits, std::to_string(a.settings.dataBits),
         std::to_string(b.settings.dataBits)},
        {b.names.stopBits, StopName(a.settings.stopBits), StopName(b.settings.stopBits)},
        {b.names.gap, std::to_string(a.extras.gapMs), std::to_string(b.extras.gapMs)},
        {b.names.rs485, a.extras.rs485 ? "on" : "off", b.extras.rs485 ? "on" : "off"},
        {b.names.rtsDelay, std::to_string(a.extras.rtsDelayMs),
         std::to_string(b.extras.rtsDelayMs)},
    };
    for (const Field& f : fields) {
        if (f.first == f.second) continue;
        problems.push_back(a.name + " and " + b.name + " share " + b.device + " but differ in " +
                           f.name + " (" + f.first + " and " + f.second +
                           "): one line has one setting; give both the same");
    }
    return problems;
}

}  // namespace

LinePlan PlanLines(const std::vector<LineMember>& members) {
    LinePlan plan;
    for (size_t i = 0; i < members.size(); ++i) {
        const LineMember& member = members[i];
        std::vector<size_t>* line = nullptr;
        // Keys "A", "", "A" give the lines {0, 2} and {1}: an empty key skips the search and never
        // matches another.
        if (!member.key.empty()) {
            for (auto& candidate : plan.lines) {
                if (members[candidate.front()].key == member.key) line = &candidate;
            }
        }
        if (!line) {
            plan.lines.push_back({i});
            continue;
        }
        const LineMember& first = members[line->front()];
        for (std::string& text : Disagreements(first, member)) {
            plan.problems.push_back({i, std::move(text)});
        }
        // Stations are checked against every earlier member, so a third channel with the same
        // station yields two problems.
        for (size_t other : *line) {
            if (members[other].station != member.station) continue;
            plan.problems.push_back({i, members[other].name + " and " + member.name +
                                            " both name station " + std::to_string(member.station) +
                                            " on " + member.device +
                                            ": each controller on a line needs a station of its "
                                            "own"});
        }
        // Added after the checks, so that a member is not compared with itself; one with problems
        // joins too, and later members are still checked against its station.
        line->push_back(i);
    }
    return plan;
}

}  // namespace korvelhost
