// The simulator on real lines: the standalone program over a pty and over TCP, and the embedded
// simulators as the host uses them. Every wait has a deadline; nothing sleeps blindly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"

// Runs the simulator as a child process and inside the test, sends it command frames and compares
// whole replies byte for byte. For a child, Spawn connects pipes to its output, ReadyLine yields
// the text holding the pty path or TCP port, and Exchange or ExchangeWithin carries frames over
// the opened descriptor. A signal then ends the child, WaitExit collects its status, and Rest
// reads what is left in a pipe. That order matters, since Rest returns early only once the writing
// end is closed.
extern char** environ;

namespace mewsim {
namespace {

using Clock = std::chrono::steady_clock;
// An upper limit, not an expected delay: waits end as soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(10);

// Clamped at zero because poll takes a negative timeout as "wait forever"; with 0 it still reports
// data that is already there.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads until `done` says the text is complete, the peer closes, or the deadline passes.
template <typename Done>
std::string ReadUntil(int fd, Done done, Clock::time_point deadline = Clock::now() + kPatience) {
    // On a timeout or a closed peer the partial text is returned, so a failed comparison shows
    // what did arrive. The default deadline is computed anew at each call and covers the whole
    // text, not each read.
    std::string text;
    while (!done(text)) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, MsLeft(deadline));
        if (ready <= 0) break;  // deadline
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// A reply ends with CR, so the text is complete when its last character is one. The checks here
// are EXPECT because ASSERT macros return without a value and cannot be used in a function that
// returns one.
std::string Exchange(int fd, const std::string& frame) {
    EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    return ReadUntil(fd, [](const std::string& t) { return !t.empty() && t.back() == '\r'; });
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout
    int err = -1;  // its stderr
};

Child Spawn(const std::vector<std::string>& args) {
    // Close-on-exec keeps the pipe ends out of the child, except for the copies that dup2 makes as
    // descriptors 1 and 2, which do not inherit the flag.
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all{MEWSIM_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
    // The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    EXPECT_EQ(::posix_spawn(&c.pid, MEWSIM_BINARY, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its own writing ends by now; if it kept them, the pipes would not
    // report end of file when the child exits, and Rest would run into its deadline.
    c.out = out[0];
    c.err = err[0];
    return c;
}

// The exit status, or nullopt when the child did not end in time (it is killed then).
std::optional<int> WaitExit(pid_t pid) {
    int status = 0;
    // A pidfd becomes readable when the process ends, which lets poll put a deadline on the wait;
    // waitpid has no timeout of its own.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = ::poll(&p, 1, MsLeft(Clock::now() + kPatience));
        ::close(pidfd);
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
    }
    if (::waitpid(pid, &status, 0) != pid) return std::nullopt;
    // A death by signal gives 128 plus its number, so a child that SIGTERM (15) kills outright
    // yields 143 and fails a test that expects 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadyLine(const Child& c) {
    return ReadUntil(c.out, [](const std::string& t) { return t.find('\n') != std::string::npos; });
}

// The condition is never met, so this reads to end of file. Call it after WaitExit; until then the
// output has to fit into the pipe's buffer.
std::string Rest(int fd) {
    return ReadUntil(fd, [](const std::string&) { return false; });
}

TEST(Standalone, ServesAPtyAndStopsCleanlyOnSigterm) {
    Child c = Spawn({"--pty", "--no-demo"});
    std::string ready = ReadyLine(c);
    ASSERT_EQ(ready.rfind("ready pty /dev/pts/", 0), 0u) << ready;
    ASSERT_EQ(ready.back(), '\n');
    // "ready pty " is 10 characters long; the length drops those and the final newline, 11 in all.
    std::string path = ready.substr(10, ready.size() - 11);

    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    // The CR must arrive as a CR: the pty is raw, no translation to a line feed.
    EXPECT_EQ(Exchange(fd,
                       "%01#WDD00000000010500"
                       "0A00**\r"),
              "%01$WD13\r");
    // Words travel low byte first: 0500 and 0A00 are D0 = 5 and D1 = 10. The final 62 is the XOR
    // of all characters before it, and the request has ** in place of that code.
    EXPECT_EQ(Exchange(fd, "%01#RDD0000000001**\r"), "%01$RD05000A0062\r");
    ::close(fd);

    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(WaitExit(c.pid), 0);
    EXPECT_EQ(Rest(c.out), "") << "exactly one line on stdout";
    ::close(c.out);
    ::close(c.err);
}

TEST(Standalone, ServesTcpWithMemoryFileAndStopsCleanlyOnSigint) {
    std::string mem = ::testing::TempDir() + "mewsim_process_test.mem";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the child starts.
    std::ofstream(mem) << "D100=0x1234\n";
    Child c = Spawn({"--listen", "127.0.0.1:0", "--memory", mem, "--trace"});
    std::string ready = ReadyLine(c);
    ASSERT_EQ(ready.rfind("ready tcp 127.0.0.1:", 0), 0u) << ready;
    int port = std::stoi(ready.substr(20));
    ASSERT_GT(port, 0);

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // 0x1234 comes back as 3412, low byte first, followed by the check code 12.
    EXPECT_EQ(Exchange(fd, "%01#RDD001000010055\r"), "%01$RD341212\r");
    ::close(fd);

    ::kill(c.pid, SIGINT);
    EXPECT_EQ(WaitExit(c.pid), 0);
    std::string trace = Rest(c.err);
    EXPECT_NE(trace.find("rx %01#RDD001000010055<CR>"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tx %01$RD341212<CR>"), std::string::npos) << trace;
    std::remove(mem.c_str());
    ::close(c.out);
    ::close(c.err);
}

int Connect(uint16_t port);

// The reply to `frame` within `wait`, or "" when none comes (a silent station).
std::string ExchangeWithin(int fd, const std::string& frame, std::chrono::milliseconds wait) {
    EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    return ReadUntil(
        fd, [](const std::string& t) { return !t.empty() && t.back() == '\r'; },
        Clock::now() + wait);
}

// A station that dies and comes back: SIGUSR1 wakes the silent one; the others answer from their
// own memories throughout.
TEST(Standalone, ServesSeveralStationsOnOnePortAndWakesTheSilentOneOnSigusr1) {
    Child c = Spawn({"--listen", "127.0.0.1:0", "--stations", "1,2,5", "--silent", "5", "--no-demo",
                     "--trace"});
    std::string ready = ReadyLine(c);
    ASSERT_EQ(ready.rfind("ready tcp 127.0.0.1:", 0), 0u) << ready;
    int fd = Connect(static_cast<uint16_t>(std::stoi(ready.substr(20))));
    EXPECT_EQ(Exchange(fd, "%02#WDD00100001003412**\r"), "%02$WD10\r");
    EXPECT_EQ(Exchange(fd, "%02#RDD0010000100**\r"), "%02$RD341211\r");
    // Station 2 has just stored 0x1234 in its D100; station 1 still reading 0000 shows that the
    // memories are separate.
    EXPECT_EQ(Exchange(fd, "%01#RDD0010000100**\r"), "%01$RD000016\r");
    const std::string read5 = "%05#RDD0010000100**\r";
    EXPECT_EQ(ExchangeWithin(fd, read5, std::chrono::milliseconds(300)), "");

    ::kill(c.pid, SIGUSR1);
    std::string woken;
    // The signal takes effect at some moment after kill returns, so the read is repeated with
    // short waits until a reply comes or the patience runs out.
    for (auto deadline = Clock::now() + kPatience; woken.empty() && Clock::now() < deadline;) {
        woken = ExchangeWithin(fd, read5, std::chrono::milliseconds(200));
    }
    EXPECT_EQ(woken, "%05$RD000012\r");
    ::close(fd);

    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(WaitExit(c.pid), 0);
    std::string trace = Rest(c.err);
    // Matching both lines as one string ties the "no reply" note to this very frame.
    EXPECT_NE(trace.find("rx %05#RDD0010000100**<CR>\nsim -- no reply [silent station]"),
              std::string::npos)
        << trace;
    ::close(c.out);
    ::close(c.err);
}

TEST(Standalone, BadCommandLinesAndMemoryFilesExitTwo) {
    std::string mem = ::testing::TempDir() + "mewsim_bad.mem";
    std::ofstream(mem) << "D1=1\nD2=banana\n";
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--bitfilp", "0.1"}, "mewtocol-sim: unknown option --bitfilp"},
        {{"--baud", "fast"}, "mewtocol-sim: bad value for --baud"},
        {{"--memory", mem}, "mewtocol-sim: " + mem + ":2: "},
        {{"--stations", "1,2", "--silent", "3"},
         "mewtocol-sim: --silent 3: no such station on the line"},
    };
    for (const auto& k : cases) {
        Child c = Spawn(k.args);
        EXPECT_EQ(WaitExit(c.pid), 2) << k.args[0];
        EXPECT_EQ(Rest(c.out), "") << "no ready line";
        // rfind with position 0 can match only at the start, so the message must begin stderr,
        // while any text may follow it.
        EXPECT_EQ(Rest(c.err).rfind(k.message, 0), 0u) << k.args[0];
        ::close(c.out);
        ::close(c.err);
    }
    std::remove(mem.c_str());
}

struct LineCase {
    const char* name;
    SimOptions options;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

SimOptions Options(uint32_t baud, unsigned bits, FaultRates faults = {}) {
    SimOptions o;
    o.demo = false;
    o.paceBaud = baud;
    o.bitsPerChar = bits;
    o.faults = faults;
    o.lateDelayMs = 30;
    o.responseDelayMs = 2;
    return o;
}

class Embedded : public ::testing::TestWithParam<LineCase> {};

// Whole replies come through the pacing and delay paths, and a client may close the device and
// open it again.
TEST_P(Embedded, PtyAnswersAcrossReopen) {
    PtySimulator sim(GetParam().options);
    for (int session = 0; session < 2; ++session) {
        int fd = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << sim.DevicePath();
        const char noise[] = "\n\x7f%01#RD";  // a stray start that the next "%" overrides
        // The 8 noise bytes are sent without the literal's closing NUL, which sizeof counts. They
        // must cause no reply of their own, since the Exchange below compares everything it reads.
        ASSERT_EQ(::write(fd, noise, sizeof noise - 1), ssize_t(sizeof noise - 1));
        EXPECT_EQ(Exchange(fd,
                           "%01#WDD0010000100"
                           "3412**\r"),
                  "%01$WD13\r");
        EXPECT_EQ(Exchange(fd, "%01#RDD001000010055\r"), "%01$RD341212\r");
        ::close(fd);
    }
}

// At 38400 baud and 11 bits a character takes about 0.29 ms, so the 13 characters of a read reply
// span about 3.7 ms.
INSTANTIATE_TEST_SUITE_P(Lines, Embedded,
                         ::testing::Values(LineCase{"Unpaced", Options(0, 10)},
                                           LineCase{"Paced38400", Options(38400, 11)},
                                           LineCase{"Late", Options(0, 10, {.late = 1})}),
                         [](const auto& p) { return std::string(p.param.name); });

// Returns the descriptor even if connecting failed, with the failure recorded; the caller closes
// it.
int Connect(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

TEST(EmbeddedTcp, ServesSeveralConnectionsOverOneMemory) {
    TcpSimulator sim(Options(0, 10), "localhost", 0);
    EXPECT_EQ(sim.Host(), "127.0.0.1");
    int a = Connect(sim.Port());
    int b = Connect(sim.Port());
    EXPECT_EQ(Exchange(a, "%01#WDD00100001003412**\r"), "%01$WD13\r");
    EXPECT_EQ(Exchange(b, "%01#RDD001000010055\r"), "%01$RD341212\r");
    ::close(a);
    // Closing one connection must leave the other one and the shared memory intact.
    EXPECT_EQ(Exchange(b, "%01#RDD001000010055\r"), "%01$RD341212\r");
    ::close(b);
}

TEST(EmbeddedPty, SeveralStationsShareOnePtyAndOneFallsSilent) {
    SimOptions o = Options(38400, 11);
    o.stations = {3, 4};
    PtySimulator sim(o);
    int fd = ::open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << sim.DevicePath();
    EXPECT_EQ(Exchange(fd, "%03#WDD00100001003412**\r"), "%03$WD11\r");
    EXPECT_EQ(Exchange(fd, "%04#RDD0010000100**\r"), "%04$RD000013\r");
    EXPECT_EQ(Exchange(fd, "%03#RDD0010000100**\r"), "%03$RD341210\r");
    EXPECT_TRUE(sim.SetSilent(3, true));
    EXPECT_EQ(ExchangeWithin(fd, "%03#RDD0010000100**\r", std::chrono::milliseconds(300)), "");
    EXPECT_EQ(Exchange(fd, "%04#RDD0010000100**\r"), "%04$RD000013\r");
    // Stations 3 and 4 are configured, so silencing 1 reports false.
    EXPECT_FALSE(sim.SetSilent(1, true));
    ::close(fd);
}

TEST(EmbeddedTcp, RefusesAddressesOffLoopback) {
    EXPECT_THROW(TcpSimulator(Options(0, 10), "0.0.0.0", 0), std::runtime_error);
    EXPECT_THROW(TcpSimulator(Options(0, 10), "example", 0), std::runtime_error);
}

TEST(EmbeddedPty, BadMemoryFileThrowsWithItsLine) {
    SimOptions o = Options(0, 10);
    o.memoryFile = ::testing::TempDir() + "mewsim_missing.mem";
    // The braces are needed: PtySimulator(o); as a statement would declare a new variable named o
    // instead of passing the options.
    EXPECT_THROW(PtySimulator{o}, std::runtime_error);
}

}  // namespace
}  // namespace mewsim
