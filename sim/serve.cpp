/*
 * Answers MEWTOCOL frames on a pseudo-terminal or a loopback TCP port, with one thread per
 * simulator. Each simulator's constructor sets up a descriptor, hands it to a ServeLoop and calls
 * Start last, because the thread uses the loop's sessions and descriptors without a lock. Run then
 * repeats one round: step the demo, drop closed sessions, let Pump send what is due, and sleep in
 * ppoll until there is input, room for output or a deadline. Bytes read become frames in their
 * session's queue, and Pump takes the next frame only when the previous reply is out of the way.
 */
#include "sim/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/codec.h"
#include "sim/sim.h"

namespace mewsim {

namespace {

std::runtime_error SysError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// -1 marks a descriptor that is not held, so cleanup can run over a half-built object and a second
// call does nothing.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw SysError("fcntl");
}

}  // namespace

ServeLoop::ServeLoop(const SimOptions& options) : m_line(options) {
    if (options.paceBaud != 0) m_charTime = CharTime(options.paceBaud, options.bitsPerChar);
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) throw SysError("pipe");
}

// The thread is joined before any descriptor closes, since Run may be polling them until then.
ServeLoop::~ServeLoop() {
    Stop();
    for (auto& s : m_sessions) CloseFd(s->fd);
    CloseFd(m_listener);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void ServeLoop::AddStream(int fd, bool isSocket) {
    auto s = std::make_unique<Session>();
    s->fd = fd;
    s->isSocket = isSocket;
    m_sessions.push_back(std::move(s));
}

void ServeLoop::SetListener(int fd) {
    m_listener = fd;
}

void ServeLoop::Start() {
    m_thread = std::thread([this] { Run(); });
}

// The byte makes the pipe readable, which ends Run's ppoll whatever its timeout. Without a Start,
// or after an earlier Stop, the thread is not joinable and the call returns at once.
void ServeLoop::Stop() {
    if (!m_thread.joinable()) return;
    char byte = 1;
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

namespace {

// A speed_t is a code that need not equal the rate, hence the table. The 0 for an unlisted rate
// can match nothing, because a line is checked only when paceBaud is not 0.
uint32_t BaudOf(speed_t code) {
    static constexpr std::pair<speed_t, uint32_t> kRates[] = {
        {B300, 300},     {B600, 600},       {B1200, 1200},     {B2400, 2400},
        {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
    for (const auto& [c, rate] : kRates) {
        if (c == code) return rate;
    }
    return 0;  // another rate
}

}  // namespace

bool ServeLoop::LineMatches() const {
    termios tio{};
    // A failed query counts as a match, so frames are still answered.
    if (::tcgetattr(m_lineFd, &tio) != 0) return true;
    return BaudOf(::cfgetospeed(&tio)) == m_line.options().paceBaud;
}

// The result is a deadline for ppoll. time_point::max() means that no timer is needed: the session
// is idle, waits for POLLOUT or has lost its peer.
ServeLoop::Clock::time_point ServeLoop::Pump(Session& s, Clock::time_point now) {
    for (;;) {
        if (s.out.empty()) {
            if (s.frames.empty()) return Clock::time_point::max();
            std::string frame = std::move(s.frames.front());
            s.frames.pop_front();
            // The rate is checked when the frame leaves the queue, not when it arrived, so a frame
            // that waited is judged by the current setting.
            if (m_lineFd >= 0 && !LineMatches()) {
                if (m_line.options().trace) {
                    std::fputs(TraceLine("--", frame + '\r', "sent at another rate").c_str(),
                               stderr);
                }
                continue;
            }
            Reply reply = ServeFrame(m_line, frame);
            if (reply.bytes.empty()) continue;
            s.out = std::move(reply.bytes);
            s.sent = 0;
            // The delay counts from this round, so a queued frame's delay starts only once the
            // reply before it has been sent.
            s.schedule = {now + std::chrono::milliseconds(reply.delayMs), m_charTime, s.out.size()};
        }
        // With a 20-byte reply, 5 bytes sent and 8 allowed by now, the loop below sends 3 and the
        // function returns the time of the ninth.
        size_t allowed = s.schedule.DueBy(now);
        if (allowed <= s.sent) return s.schedule.NextAt(s.sent);
        while (s.sent < allowed && !s.blocked) {
            const char* p = s.out.data() + s.sent;
            size_t len = allowed - s.sent;
            ssize_t n = s.isSocket ? ::send(s.fd, p, len, MSG_NOSIGNAL) : ::write(s.fd, p, len);
            if (n > 0) {
                s.sent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                s.blocked = true;
            } else {
                // The peer went away; for a socket the session ends, for the pty the reply is lost.
                if (s.isSocket) s.closed = true;
                s.out.clear();
                return Clock::time_point::max();
            }
        }
        if (s.blocked) return Clock::time_point::max();  // POLLOUT wakes us
        if (s.sent < s.out.size()) return s.schedule.NextAt(s.sent);
        s.out.clear();
    }
}

void ServeLoop::Run() {
    const bool demo = m_line.options().demo;
    const auto step = std::chrono::milliseconds(Controller::kDemoStepMs);
    Clock::time_point nextDemo = Clock::now() + step;
    std::vector<pollfd> fds;
    char buf[512];

    for (;;) {
        Clock::time_point now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        if (demo) {
            // Adding whole steps keeps the demo on its original beat after a late round; at most
            // 100 are made up at once.
            for (int i = 0; now >= nextDemo && i < 100; ++i) {
                m_line.DemoStep();
                nextDemo += step;
            }
            if (now >= nextDemo) nextDemo = now + step;  // far behind (suspended): skip, no burst
            wake = nextDemo;
        }
        // Sessions go only here, before the poll list is built, so that list and m_sessions keep
        // the same order for the rest of the round.
        std::erase_if(m_sessions, [](const std::unique_ptr<Session>& s) {
            if (s->closed) ::close(s->fd);
            return s->closed;
        });
        for (auto& s : m_sessions) wake = std::min(wake, Pump(*s, now));

        fds.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        if (m_listener >= 0) fds.push_back({m_listener, POLLIN, 0});
        // 1 without a listener, 2 with one; in the second case fds[2] belongs to m_sessions[0].
        size_t firstSession = fds.size();
        for (auto& s : m_sessions) {
            auto events = static_cast<short>(POLLIN | (s->blocked ? POLLOUT : 0));
            fds.push_back({s->fd, events, 0});
        }

        timespec ts{};
        timespec* timeout = nullptr;
        if (wake != Clock::time_point::max()) {
            // A deadline already past becomes a zero timeout. The wait is in nanoseconds because a
            // character can be far shorter than a millisecond: 10 bits at 115200 baud take about
            // 87 us.
            auto left = std::max(Clock::duration::zero(), wake - Clock::now());
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &ts;
        }
        if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            std::perror("mewtocol-sim: poll");
            return;
        }
        if (fds[0].revents) return;

        if (m_listener >= 0 && (fds[1].revents & POLLIN)) {
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                // Paced replies go out in tiny writes, which TCP would otherwise hold back to
                // merge.
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // The new session lands behind those already polled, so the indexes below still
                // fit; it is polled from the next round.
                AddStream(fd, true);
            }
        }
        for (size_t i = firstSession; i < fds.size(); ++i) {
            Session& s = *m_sessions[i - firstSession];
            if (fds[i].revents & POLLOUT) s.blocked = false;
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // One read per round is enough: ppoll reports again whatever is left beyond 512 bytes.
            // Hang-ups and errors come here too, so that read tells how the connection ended.
            ssize_t n = ::read(s.fd, buf, sizeof buf);
            if (n > 0) {
                for (auto& frame : s.in.Feed({buf, static_cast<size_t>(n)})) {
                    s.frames.push_back(std::move(frame));
                }
            } else if (s.isSocket && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
                s.closed = true;
            }
        }
    }
}

// --- pseudo-terminal ------------------------------------------------------------------------

struct PtySimulator::Impl {
    std::string path;
    std::unique_ptr<ServeLoop> loop;
    int slave = -1;  // held open: a pty whose slave side is closed by everyone reads as EIO
    ~Impl() {
        // The thread may query the slave's rate through m_lineFd, so it has to end before the
        // slave closes.
        loop.reset();
        CloseFd(slave);
    }
};

PtySimulator::PtySimulator(const SimOptions& options) : m_impl(std::make_unique<Impl>()) {
    m_impl->loop = std::make_unique<ServeLoop>(options);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) throw SysError("cannot open a pseudo-terminal");
    // Handing the master over at once means that a throw further down still closes it, through
    // ~Impl and the loop.
    m_impl->loop->AddStream(master, false);  // owned from here on
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) throw SysError("cannot unlock the pty");
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) throw SysError("ptsname");
    m_impl->path = name;
    m_impl->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_impl->slave < 0) throw SysError("cannot open " + m_impl->path);
    // Raw mode matters because frames end in '\r': a terminal's usual settings would turn it into
    // a newline and echo replies back to the simulator.
    for (int fd : {master, m_impl->slave}) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) throw SysError("tcgetattr");
        ::cfmakeraw(&tio);
        if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw SysError("tcsetattr");
    }
    // A full pty must give EAGAIN, which Pump handles, instead of stalling the thread and with it
    // Stop.
    SetNonBlocking(master);
    if (options.checkBaud && options.paceBaud != 0) m_impl->loop->CheckLineOf(m_impl->slave);
    m_impl->loop->Start();
}

PtySimulator::~PtySimulator() = default;

bool PtySimulator::SetSilent(uint8_t station, bool silent) {
    return m_impl->loop->SetSilent(station, silent);
}

const std::string& PtySimulator::DevicePath() const noexcept {
    return m_impl->path;
}

// --- TCP ------------------------------------------------------------------------------------

struct TcpSimulator::Impl {
    std::string host;
    uint16_t port = 0;
    std::unique_ptr<ServeLoop> loop;
};

TcpSimulator::TcpSimulator(const SimOptions& options, const std::string& host, uint16_t port)
    : m_impl(std::make_unique<Impl>()) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (::inet_pton(AF_INET, numeric.c_str(), &addr.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("listens on loopback only (127.x.x.x), not " + host);
    }
    m_impl->loop = std::make_unique<ServeLoop>(options);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SysError("socket");
    m_impl->loop->SetListener(fd);  // owned from here on
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw SysError("cannot listen on " + host + ":" + std::to_string(port));
    }
    if (::listen(fd, 8) != 0) throw SysError("listen");
    // Asked for port 0, the kernel picks one at bind; reading the address back is how Port()
    // learns it.
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw SysError("getsockname");
    }
    m_impl->host = numeric;
    m_impl->port = ntohs(addr.sin_port);
    m_impl->loop->Start();
}

TcpSimulator::~TcpSimulator() = default;

bool TcpSimulator::SetSilent(uint8_t station, bool silent) {
    return m_impl->loop->SetSilent(station, silent);
}

const std::string& TcpSimulator::Host() const noexcept {
    return m_impl->host;
}

uint16_t TcpSimulator::Port() const noexcept {
    return m_impl->port;
}

}  // namespace mewsim
