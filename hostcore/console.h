// Standard output and standard error of korvel-host. Every channel thread writes through the one
// console, so that lines never run into each other.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace korvelhost {

class Console {
  public:
    explicit Console(std::string program, std::FILE* out = stdout, std::FILE* err = stderr);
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

  private:
    void Put(std::FILE* stream, const std::string& text);

    const std::string m_program;
    std::FILE* const m_out;
    std::FILE* const m_err;
    std::mutex m_mutex;
};

}  // namespace korvelhost
