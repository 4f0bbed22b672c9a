// Child processes for the integration tests: started with their output on pipes, read line by
// line against deadlines, stopped by their own process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hosttest {

using namespace std::chrono_literals;

class Process {
  public:
    // Starts `program` with `args`; `env` entries ("NAME=value") are added to the environment.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {});
    ~Process();  // kills (SIGKILL) and reaps a child that is still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next whole line of standard output, without its newline; nothing when the deadline
    // passed or the output ended first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = 10s);
    // Sends a signal to the child.
    void Signal(int signal);
    // Waits for the child to end and collects the rest of its output; the exit status, 128 +
    // signal number for a signal, or nothing when it did not end within `limit`.
    std::optional<int> Wait(std::chrono::milliseconds limit = 30s);

    const std::string& Stdout() const { return m_out; }  // everything read so far
    const std::string& Stderr() const { return m_err; }
    pid_t Pid() const { return m_pid; }

  private:
    bool Pump(std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_outFd = -1, m_errFd = -1;
    std::string m_out, m_err;
    size_t m_outPos = 0;  // start of the first line ReadLine has not returned
    std::optional<int> m_status;
};

struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Runs a program to its end (killed after `limit`, which fails the run with exit code -1).
Result Run(const std::string& program, const std::vector<std::string>& args,
           std::chrono::milliseconds limit = 60s, const std::vector<std::string>& env = {});

}  // namespace hosttest
