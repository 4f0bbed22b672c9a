// Standard output and standard error of korvel-host. Every channel thread writes through the one
// console, so that lines never run into each other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvelhost {

class Console {
  public:
    explicit Console(std::string program, std::FILE* out = stdout, std::FILE* err = stderr);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line on standard output.
    void Out(const std::string& line);
    // One line on standard output, made by `make` when it goes out. While output is held, that
    // is on the console's own thread, in order with every other line: a channel's thread that
    // shows each value as it comes then pays for a copy of the value, not for its formatting,
    // between one command on its line and the next. `make` must not use the console.
    void OutLater(std::function<std::string()> make);
    // Text on standard output as it is: a redrawn screen, a text of the driver's.
    void Write(const std::string& text);
    // "PROGRAM: message" on standard error.
    void Error(const std::string& message);
    // One line on standard error as it is: a frame of the trace.
    void Note(const std::string& line);

    const std::string& Program() const noexcept { return m_program; }

    // While held, standard output is gathered and written by the console's own thread once
    // its oldest text is kHoldAtMost old (or at Flush): a stream of value lines then costs a
    // write a batch, not a write a line, which a Windows console or pipe under load charges
    // dearly. Standard error goes out at once, after what is held, so that the two keep their
    // order on one terminal.
    static constexpr std::chrono::milliseconds kHoldAtMost{100};
    void Hold(bool hold);
    // Writes out what is held: before a long wait, so that a reader sees the values at once.
    void Flush();

  private:
    // Text as it is, or the line `make` makes.
    struct Held {
        std::string text;
        std::function<std::string()> make;
    };
    void Put(std::FILE* stream, const std::string& text);
    void PutOut(Held item);
    // Writes out what is held; the caller holds m_write.
    void FlushHeld();
    void WriteOnAge();
    void StopWriter();

    const std::string m_program;
    std::FILE* const m_out;
    std::FILE* const m_err;
    std::mutex m_write;  // one writer at a time, so that what is written keeps its order
    std::mutex m_mutex;  // what is held; taken after m_write
    std::condition_variable m_wake;
    bool m_hold = false;
    bool m_stop = false;
    std::vector<Held> m_held;
    std::chrono::steady_clock::time_point m_heldSince;
    std::thread m_writer;  // while held
};

}  // namespace korvelhost
