// Which channels share a line: those that name the same device (serial device, tcp:HOST:PORT or
// port number) take turns on one port. A line has one set of line settings and one station per
// controller, so channels that disagree on either are refused before anything is opened. Pure:
// the caller finds out what identifies each device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostcore/port.h"

namespace korvelhost {

struct LineMember {
    std::string name;    // as messages name the channel: "channel 2", "channel \"press\""
    std::string key;     // what identifies the device; empty: a line of its own (the simulator)
    std::string device;  // as the user wrote it
    LineSettings settings;
    int station = 1;
    LineExtras extras;
    // How the user names each setting where it is written, for the message: "--baud", "gap_ms".
    struct Names {
        const char *baud, *parity, *dataBits, *stopBits, *gap, *rs485, *rtsDelay;
    } names{"--baud",   "--parity", "--data-bits",   "--stop-bits",
            "--gap-ms", "--rs485",  "--rts-delay-ms"};
};

struct LinePlan {
    // Each line's members by index, the lines in the order of their first member.
    std::vector<std::vector<size_t>> lines;
    // Every disagreement, naming both channels and the setting, by the later member of the two;
    // nothing may be opened then.
    struct Problem {
        size_t member;
        std::string text;
        bool operator==(const Problem&) const = default;
    };
    std::vector<Problem> problems;
};

LinePlan PlanLines(const std::vector<LineMember>& members);

// Round robin over a line's stations: each turn goes to the next one after the last served that
// may have an exchange now, so that a station set aside costs the others nothing.
class TurnOrder {
  public:
    explicit TurnOrder(size_t stations) : m_count(stations), m_last(stations - 1) {}

    // `due(i)`: whether station i may have an exchange now. Nothing when none may.
    template <typename Due>
    std::optional<size_t> Next(Due due) {
        for (size_t k = 1; k <= m_count; ++k) {
            const size_t i = (m_last + k) % m_count;
            if (!due(i)) continue;
            m_last = i;
            return i;
        }
        return std::nullopt;
    }

  private:
    size_t m_count;
    size_t m_last;
};

}  // namespace korvelhost
