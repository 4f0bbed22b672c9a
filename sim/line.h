// The controllers on one multi-drop line: one per station, each with its own memory. A frame
// reaches the station it names and no other; a station may be silent (switched off) or slow.
// No I/O and no clock, like the Controller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "sim/controller.h"

namespace mewsim {

class Line {
  public:
    // Throws ConfigError for stations that make no line (CheckStations) and whatever a
    // Controller throws.
    explicit Line(const SimOptions& options);

    // The reply of the station the frame names; none for a station not on the line, a silent
    // one or a global send (which every answering station carries out). "EE" is carried out by
    // every answering station; with more than one they answer at once and the line carries
    // noise (Reply::note says so).
    Reply Serve(std::string_view frame);

    void DemoStep();  // every station's demo values

    // The controller of a station on the line, or nullptr.
    Controller* Station(uint8_t station) noexcept;
    Controller& First() noexcept { return *m_controllers.front(); }

    // From any thread; false for a station not on the line.
    bool SetSilent(uint8_t station, bool silent) noexcept;

    const SimOptions& options() const noexcept { return m_options; }

  private:
    Reply Collide(std::vector<Reply> replies);

    SimOptions m_options;
    std::vector<std::unique_ptr<Controller>> m_controllers;  // in the order of the stations
    std::array<int, 100> m_index{};                          // station -> controller + 1; 0: none
    std::array<uint32_t, 100> m_slowMs{};
    std::array<std::atomic<bool>, 100> m_silent{};
    uint64_t m_noise;
};

}  // namespace mewsim
