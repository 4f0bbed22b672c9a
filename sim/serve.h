// The serving thread shared by the pty and TCP simulators: moves bytes between descriptors and
// the Controller, waits the reply delays, paces output and steps the demo values.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/line.h"
#include "sim/link.h"

namespace mewsim {

class ServeLoop {
  public:
    explicit ServeLoop(const SimOptions& options);  // throws ConfigError for the memory file
    ~ServeLoop();                                   // stops, closes every descriptor it owns

    void AddStream(int fd, bool isSocket);  // takes ownership; before Start
    void SetListener(int fd);               // takes ownership; before Start
    // Frames count only while this terminal (not owned) is set to the controller's rate
    // (SimOptions::checkBaud); before Start.
    void CheckLineOf(int fd) { m_lineFd = fd; }
    void Start();
    void Stop();
    bool SetSilent(uint8_t station, bool silent) noexcept {
        return m_line.SetSilent(station, silent);
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Session {
        int fd = -1;
        bool isSocket = false;
        bool closed = false;
        FrameAssembler in;
        std::deque<std::string> frames;  // received, waiting for the line to be free
        std::string out;                 // reply being sent
        size_t sent = 0;
        ReplySchedule schedule;
        bool blocked = false;  // the descriptor would not take more
    };

    void Run();
    bool LineMatches() const;
    // Sends what is due, answers what waits; returns the next time it needs to run.
    Clock::time_point Pump(Session& s, Clock::time_point now);

    Line m_line;
    std::chrono::nanoseconds m_charTime{0};
    std::vector<std::unique_ptr<Session>> m_sessions;
    int m_listener = -1;
    int m_lineFd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

}  // namespace mewsim
