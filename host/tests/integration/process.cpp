/*
 * Starts a child with posix_spawn, its standard output and error going to two pipes, and gathers
 * what it prints in two growing strings. ReadLine and Wait both get their data through Pump, which
 * does one poll and at most one read per pipe, so they loop over it against their own deadlines.
 * They share the pipe descriptors, -1 once a pipe has ended, and the exit status, set once the
 * child has been reaped.
 */
#include "host/tests/integration/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace hosttest {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
    int out[2], err[2];
    // Close-on-exec keeps the four pipe ends out of the child; the dup2 copies made below on
    // descriptors 1 and 2 lose the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& e : env) envStrings.push_back(e);
    std::vector<char*> envp;
    // The pointers are taken only when envStrings is complete, since growing the vector could move
    // the strings they point into.
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child must not inherit signals blocked here (the host blocks SIGINT in its own main).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    int rc = ::posix_spawn(&m_pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
    // posix_spawn returns the error number instead of setting errno. The destructor does not run
    // when a constructor throws, so both read ends are closed here.
    if (rc != 0) {
        ::close(m_outFd);
        ::close(m_errFd);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

Process::~Process() {
    if (!m_status && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int st;
        ::waitpid(m_pid, &st, 0);
    }
    if (m_outFd >= 0) ::close(m_outFd);
    if (m_errFd >= 0) ::close(m_errFd);
}

// Reads what the pipes hold, waiting until the deadline for something to come; false when both
// pipes have ended or the deadline passed without data.
bool Process::Pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    int open = (m_outFd >= 0) + (m_errFd >= 0);
    if (open == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already past gives a time-out of 0, which still picks up data that is waiting.
    // poll skips an entry whose descriptor is -1.
    int n = ::poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n <= 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? m_out : m_err).append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (i == 0 ? m_outFd : m_errFd) = -1;
        }
    }
    // True also when a pipe was merely found to have ended, so the caller looks again.
    return true;
}

std::optional<std::string> Process::ReadLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        size_t nl = m_out.find('\n', m_outPos);
        if (nl != std::string::npos) {
            std::string line = m_out.substr(m_outPos, nl - m_outPos);
            m_outPos = nl + 1;
            return line;
        }
        // Tested after the search, so a line already buffered is returned even past the deadline.
        // An unfinished last line stays in m_out and is not returned.
        if (m_outFd < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        Pump(deadline);
    }
}

void Process::Signal(int signal) {
    // Once the child is reaped its process id may belong to another process, so nothing is sent
    // then.
    if (!m_status) ::kill(m_pid, signal);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_status) {
        int st = 0;
        pid_t r = ::waitpid(m_pid, &st, WNOHANG);
        if (r == m_pid) {
            // A child ended by SIGKILL (9) gives 137.
            m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Drain the pipes meanwhile so that a chatty child cannot block on a full pipe.
        if (!Pump(std::min(deadline, std::chrono::steady_clock::now() + 20ms))) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 5);  // both pipes closed: look again for the exit shortly
        }
    }
    // Each round gets a fresh 2 s, so the drain ends when both pipes end or stay silent that long,
    // for instance when a grandchild still holds them open.
    while (Pump(std::chrono::steady_clock::now() + 2s)) {
    }
    return m_status;
}

Result Run(const std::string& program, const std::vector<std::string>& args,
           std::chrono::milliseconds limit, const std::vector<std::string>& env) {
    Process p(program, args, env);
    Result r;
    auto status = p.Wait(limit);
    // Without a status the child is still running; p's destructor kills it on return, after its
    // output has been copied.
    r.exitCode = status ? *status : -1;
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
}

}  // namespace hosttest
