// Standard output and standard error of korvel-host. Every channel thread writes through the one
// console, so that lines never run into each other.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace korvelhost {

class Console {
  public:
    explicit Console(std::string program, std::FILE* out = stdout, std::FILE* err = stderr);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line on standard output.
    void Out(const std::string& line);
    // Text on standard output as it is: a redrawn screen, a text of the driver's.
    void Write(const std::string& text);
    // "PROGRAM: message" on standard error.
    void Error(const std::string& message);
    // One line on standard error as it is: a frame of the trace.
    void Note(const std::string& line);

    const std::string& Program() const noexcept { return m_program; }

    // While held, standard output is gathered and written once its oldest text is kHoldAtMost
    // old (or at Flush): a stream of value lines then costs a write a batch, not a write a
    // line, which a Windows console or pipe under load charges dearly. Standard error goes out
    // at once, after what is held, so that the two keep their order on one terminal.
    static constexpr std::chrono::milliseconds kHoldAtMost{100};
    void Hold(bool hold);
    // Writes out what is held: before a long wait, so that a reader sees the values at once.
    void Flush();

  private:
    void Put(std::FILE* stream, const std::string& text);
    void PutOut(const std::string& text);
    void FlushLocked();

    const std::string m_program;
    std::FILE* const m_out;
    std::FILE* const m_err;
    std::mutex m_mutex;
    bool m_hold = false;
    std::string m_held;
    std::chrono::steady_clock::time_point m_heldSince;
};

}  // namespace korvelhost
