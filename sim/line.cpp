/*
 * Shares one line among several controllers. The constructor checks the station list, builds a
 * Controller for each entry and fills m_index, which turns a station number into its controller.
 * Serve picks the targets from the frame's station field and passes the frame to those not silent;
 * the number of non-empty replies then decides between no answer, that reply, or noise from
 * Collide. The controllers and the index stay fixed after construction, while the silent flags are
 * atomic and may change between frames.
 */
#include "sim/line.h"

#include <algorithm>

#include "sim/codec.h"

namespace mewsim {

// The list is never empty, because options.station stands in for a missing one; First relies on
// that.
std::vector<uint8_t> LineStations(const SimOptions& options) {
    if (options.stations.empty()) return {options.station};
    return options.stations;
}

std::string CheckStations(const SimOptions& options) {
    const std::vector<uint8_t> line = LineStations(options);
    auto on = [&line](uint8_t n) { return std::find(line.begin(), line.end(), n) != line.end(); };
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] < 1 || line[i] > 99) {
            return "station " + std::to_string(line[i]) + " is not 1..99";
        }
        // Looks only at the entries before this one: with 3, 7, 3 the third entry is reported as
        // the duplicate.
        if (std::find(line.begin(), line.begin() + static_cast<long>(i), line[i]) !=
            line.begin() + static_cast<long>(i)) {
            return "station " + std::to_string(line[i]) + " is named twice";
        }
    }
    for (uint8_t n : options.silent) {
        if (!on(n)) return "--silent " + std::to_string(n) + ": no such station on the line";
    }
    for (const auto& [n, ms] : options.slowMs) {
        if (!on(n)) return "--slow " + std::to_string(n) + ": no such station on the line";
    }
    return {};
}

Line::Line(const SimOptions& options) : m_options(options), m_noise(options.seed) {
    if (std::string problem = CheckStations(options); !problem.empty()) throw ConfigError(problem);
    uint64_t seed = options.seed;
    for (uint8_t n : LineStations(options)) {
        SimOptions own = options;
        own.station = n;
        // With seed 5 and three stations the controllers get 5, 6 and 7, so their fault sequences
        // differ.
        own.seed = seed++;  // the first station draws as a lone controller would
        m_controllers.push_back(std::make_unique<Controller>(own));
        m_index[n] = static_cast<int>(m_controllers.size());
    }
    // CheckStations has tied these numbers to stations within 1..99, so they fit the 100-entry
    // arrays.
    for (uint8_t n : options.silent) m_silent[n] = true;
    for (const auto& [n, ms] : options.slowMs) m_slowMs[n] = ms;
}

Controller* Line::Station(uint8_t station) noexcept {
    if (station >= m_index.size() || m_index[station] == 0) return nullptr;
    return m_controllers[static_cast<size_t>(m_index[station] - 1)].get();
}

bool Line::SetSilent(uint8_t station, bool silent) noexcept {
    // Besides refusing unknown stations, this keeps the index below the size of m_silent.
    if (!Station(station)) return false;
    m_silent[station] = silent;
    return true;
}

void Line::DemoStep() {
    for (auto& c : m_controllers) c->DemoStep();
}

Reply Line::Serve(std::string_view frame) {
    if (frame.size() < 3 || frame[0] != '%') return {};
    const std::string_view field = frame.substr(1, 2);
    std::vector<Controller*> targets;
    if (field == "FF" || field == "EE") {
        for (auto& c : m_controllers) targets.push_back(c.get());
    } else if (auto n = ParseDecimal(field); n && *n < m_index.size()) {
        if (Controller* c = Station(static_cast<uint8_t>(*n))) targets.push_back(c);
    }
    std::vector<Reply> replies;
    bool silenced = false;
    for (Controller* c : targets) {
        const uint8_t n = c->options().station;
        // A silent station's controller is not called at all: the command is not executed, its
        // counters stand still and no fault is drawn.
        if (m_silent[n]) {
            silenced = true;
            continue;
        }
        Reply reply = c->Serve(frame);
        reply.delayMs += m_slowMs[n];
        // Empty replies do not count towards a collision: if two stations take an "EE" frame and
        // one drops its reply, the other's goes out intact.
        if (!reply.bytes.empty()) replies.push_back(std::move(reply));
    }
    if (replies.size() > 1) return Collide(std::move(replies));
    if (replies.size() == 1) return std::move(replies.front());
    Reply none;
    if (silenced) none.note = "silent station";
    if (targets.empty()) none.note = "no such station on the line";
    return none;
}

// Several drivers on the line at once: what arrives is noise as long as the longest reply,
// after the slowest delay, ending in a CR but never starting a frame.
Reply Line::Collide(std::vector<Reply> replies) {
    Reply out;
    size_t length = 0;
    for (const Reply& r : replies) {
        length = std::max(length, r.bytes.size());
        out.delayMs = std::max(out.delayMs, r.delayMs);
    }
    // The loop below stops one short, so the last CR survives. Replies of 9 and 14 characters give
    // 13 of noise and the CR.
    out.bytes.assign(length, '\r');
    for (size_t i = 0; i + 1 < length; ++i) {
        // The state carries on from one collision to the next, so the noise repeats for the same
        // seed and the same traffic.
        uint64_t z = (m_noise += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        auto c = static_cast<char>(0x21 + (z >> 33) % 94);
        out.bytes[i] = c == '%' ? '?' : c;
    }
    out.note = "several stations answered at once";
    return out;
}

}  // namespace mewsim
