/*
 * Runs a simulator binary as a child with its stdout and stderr on pipes. The constructor forks,
 * starts a thread that reads the trace from stderr, then waits on stdout for the ready line that
 * carries the port. The thread adds up the counts under m_mutex, and Counts() copies them under
 * the same lock. Stop() signals and reaps the child before it joins the thread, which runs until
 * the trace pipe ends.
 */
#include "soak/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace soak {
namespace {

// Reads one line from `fd` within `timeoutMs`; empty on time-out or end of file.
std::string ReadLine(int fd, int timeoutMs) {
    // Reads byte by byte so that nothing after the newline leaves the pipe. A line cut short by
    // the deadline or end of file is discarded.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

SimProcess::SimProcess(const std::string& binary, const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make pipes for the simulator");
    }
    std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--trace"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into args, which must stay unchanged until execv. Both are built before
    // the fork, since allocating in the child of a multi-threaded process can deadlock.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("cannot fork the simulator");
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(binary.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the atexit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    m_stdout = out[0];
    // Started before the wait below, so that a child with much to trace does not block on a full
    // pipe before its ready line.
    m_traceReader = std::thread([this, fd = err[0]] { ReadTrace(fd); });

    const std::string ready = ReadLine(m_stdout, 10000);
    const std::string prefix = "ready tcp 127.0.0.1:";
    if (ready.rfind(prefix, 0) != 0) {
        // A constructor that throws gets no destructor call, and destroying a joinable std::thread
        // would terminate the program.
        Stop();
        throw std::runtime_error("simulator did not start (" + binary + "): \"" + ready + "\"");
    }
    m_port = static_cast<uint16_t>(std::stoul(ready.substr(prefix.size())));
}

SimProcess::~SimProcess() {
    Stop();
}

// A second call finds no child, thread or descriptor left and returns the stored result.
bool SimProcess::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        m_pid = -1;
    }
    if (m_traceReader.joinable()) m_traceReader.join();
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
    return m_exitedCleanly;
}

SimCounts SimProcess::Counts() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

// Trace lines: "sim rx FRAME", "sim tx REPLY [fault]", "sim -- no reply [fault]".
void SimProcess::ReadTrace(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        // Whole lines are counted; a piece without its newline stays in pending for the next read.
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string_view line(pending.data() + start, nl - start);
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (line.rfind("sim rx ", 0) == 0) ++m_counts.frames;
            if (line.empty() || line.back() != ']') continue;
            const size_t open = line.rfind('[');
            if (open == std::string_view::npos) continue;
            // "sim tx REPLY [late]" gives the note "late", which adds to faults[1].
            const std::string_view note = line.substr(open + 1, line.size() - open - 2);
            for (size_t k = 0; k < kFaultKinds.size(); ++k) {
                if (note == kFaultKinds[k]) ++m_counts.faults[k];
            }
        }
        pending.erase(0, start);
    }
    ::close(fd);
}

}  // namespace soak
