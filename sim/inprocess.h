// The simulator inside the caller's process, with no line and no thread: the caller hands it the
// bytes it sends and takes the replies once they are due. For hosts that have no pseudo-terminal
// (Windows) and for tests. Time moves only when the caller looks, but replies keep the times
// they would have on a line: each frame is answered when it has arrived and the reply before it
// is out, after the reply delay, one character per character time when paced.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "sim/line.h"
#include "sim/link.h"

namespace mewsim {

class InProcessSimulator {
  public:
    using Clock = std::chrono::steady_clock;

    explicit InProcessSimulator(const SimOptions& options);  // throws ConfigError

    // Bytes from the host, arriving at `now`.
    void Send(std::string_view bytes, Clock::time_point now = Clock::now());
    // Reply bytes that have arrived by `now` and wait to be taken.
    size_t Available(Clock::time_point now = Clock::now());
    // Takes up to `capacity` of them.
    size_t Receive(char* buffer, size_t capacity, Clock::time_point now = Clock::now());

    Line& line() noexcept { return m_line; }

  private:
    struct Pending {
        std::string frame;
        Clock::time_point arrived;
    };
    void Advance(Clock::time_point now);

    Line m_line;
    std::chrono::nanoseconds m_charTime{0};
    FrameAssembler m_in;
    std::deque<Pending> m_frames;
    std::string m_out;  // the reply on the line
    size_t m_sent = 0;  // of it, arrived
    ReplySchedule m_schedule;
    Clock::time_point m_lineFree{};  // when the last reply's last character arrived
    std::string m_arrived;           // arrived, not yet taken
    Clock::time_point m_nextDemo;
};

}  // namespace mewsim
