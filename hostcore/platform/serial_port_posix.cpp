/*
 * Opens a serial device, puts it in raw mode with the requested framing and speed, and wraps the
 * descriptor in a Port. The steps run in a fixed order: open, configure, read the settings back,
 * discard old bytes, hand over. Impossible or refused settings end in PortError with the
 * descriptor closed. After that, reading and writing report trouble only through their return
 * values. The descriptor stays non-blocking throughout, so reads return at once and writes wait in
 * poll under a time limit.
 */
#include "hostcore/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "hostcore/platform/serial_baud_posix.h"

namespace korvelhost {
namespace {

// Pairs a plain rate with its termios constant, because the Bnnn constants are codes that need not
// equal the rate.
struct BaudCode {
    unsigned rate;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600},
};

// Null means the rate has no constant in the table and must be set through SetArbitraryBaudRate.
const BaudCode* FindBaudCode(unsigned rate) {
    for (const auto& entry : kBaudCodes) {
        if (entry.rate == rate) return &entry;
    }
    return nullptr;
}

// Reads errno, so call it straight after the failing call, before something else can overwrite it.
std::string Describe(const std::string& path, const char* what) {
    return path + ": " + what + ": " + std::strerror(errno);
}

// Owns the descriptor from construction on and closes it when destroyed, which is why copying is
// ruled out.
class SerialPort final : public Port {
  public:
    SerialPort(int fd, std::string path, unsigned baud) : m_fd(fd), m_path(std::move(path)) {
        // A character at the slowest rate we accept takes 37 ms; give the line room for a whole
        // frame buffer before calling a write stuck.
        m_writeBudget = std::chrono::milliseconds(1000 + 512ull * 11 * 1000 / (baud ? baud : 9600));
    }
    ~SerialPort() override { ::close(m_fd); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    size_t Available() override {
        int count = 0;
        // A failed query looks the same as an empty line: both give 0.
        if (::ioctl(m_fd, FIONREAD, &count) != 0 || count < 0) return 0;
        return static_cast<size_t>(count);
    }

    // Collects what has already arrived, up to `capacity`, without waiting for more. A short
    // count, even 0, is a normal result, and errors are not told apart from silence.
    size_t Read(char* buffer, size_t capacity) override {
        size_t total = 0;
        while (total < capacity) {
            ssize_t n = ::read(m_fd, buffer + total, capacity - total);
            if (n > 0) {
                total += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: nothing more waits; 0 or another error: the line is gone
        }
        return total;
    }

    // True only when every byte was accepted by the driver, which may still be sending them. On
    // false, part of the buffer may already have gone out.
    bool Write(const char* buffer, size_t length) override {
        // Set once for the whole buffer, so partial writes do not extend the time allowed.
        const auto deadline = std::chrono::steady_clock::now() + m_writeBudget;
        size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(m_fd, buffer + done, length - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Less than a whole millisecond left counts as over. This also keeps a negative
            // timeout from poll, which would wait without end.
            if (left.count() <= 0) return false;
            pollfd pfd{m_fd, POLLOUT, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return false;
            }
        }
        return true;
    }

    std::string Describe() const override { return m_path; }

  private:
    int m_fd;
    std::string m_path;
    std::chrono::milliseconds m_writeBudget{};
};

// A pseudo-terminal carries bytes without framing: its driver forces CS8 and no parity whatever
// is asked, so there is nothing to verify.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    // When the device cannot be examined it counts as a real line, so its settings still get
    // verified.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned major = ::major(st.st_rdev);
    return (major >= 136 && major <= 143) || major == 3;
}

}  // namespace

// The character size, parity and stop-bit flags for the settings; PortError for one that no
// line can have.
tcflag_t FramingFlags(const std::string& path, const LineSettings& settings) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Must come before the table lookup, which uses dataBits - 5 as its index: 8 data bits give
    // index 3, CS8.
    if (settings.dataBits < 5 || settings.dataBits > 8) {
        throw PortError(path + ": " + std::to_string(settings.dataBits) +
                        " data bits are not possible (5 to 8)");
    }
    tcflag_t flags = kSizes[settings.dataBits - 5];
    // none, odd, even, mark, space
    static constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                             PARENB | CMSPAR};
    if (settings.parity > 4) {
        throw PortError(path + ": parity code " + std::to_string(settings.parity) +
                        " is not possible (0 none, 1 odd, 2 even, 3 mark, 4 space)");
    }
    // PARENB turns parity on, PARODD selects odd, and CMSPAR makes the bit constant: code 3 (mark)
    // has all three, code 4 (space) lacks PARODD.
    flags |= kParities[settings.parity];
    if (settings.stopBits > 2) {
        throw PortError(path + ": stop-bits code " + std::to_string(settings.stopBits) +
                        " is not possible (0 one, 1 one and a half, 2 two)");
    }
    // UARTs give 1.5 stop bits only with 5 data bits, where CSTOPB means 1.5.
    if (settings.stopBits == 1 && settings.dataBits != 5) {
        throw PortError(path + ": 1.5 stop bits need 5 data bits");
    }
    if (settings.stopBits != 0) flags |= CSTOPB;
    return flags;
}

// tcsetattr succeeds when any one change was made, so read back what the device took.
void CheckTaken(int fd, const std::string& path, const LineSettings& settings, const termios& tio,
                const BaudCode* baud) {
    termios got{};
    if (::tcgetattr(fd, &got) != 0) throw PortError(Describe(path, "cannot read the settings"));
    constexpr tcflag_t kFraming = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
    if ((got.c_cflag & CSIZE) != (tio.c_cflag & CSIZE)) {
        throw PortError(path + ": the device does not take " + std::to_string(settings.dataBits) +
                        " data bits");
    }
    if ((got.c_cflag & (PARENB | PARODD | CMSPAR)) != (tio.c_cflag & (PARENB | PARODD | CMSPAR))) {
        throw PortError(path + ": the device does not take parity code " +
                        std::to_string(settings.parity));
    }
    // Size and parity have already matched, so a difference here can only be in CSTOPB.
    if ((got.c_cflag & kFraming) != (tio.c_cflag & kFraming)) {
        throw PortError(path + ": the device does not take stop-bits code " +
                        std::to_string(settings.stopBits));
    }
    // Skipped for a rate without a constant, which SetArbitraryBaudRate has read back itself.
    if (baud && ::cfgetospeed(&got) != baud->code) {
        throw PortError(path + ": the device does not take " + std::to_string(settings.baudRate) +
                        " baud");
    }
}

void ConfigureSerialLine(int fd, const std::string& path, const LineSettings& settings) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) throw PortError(Describe(path, "not a serial device"));
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect still works; CREAD
    // enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // The old framing bits have to go before the new ones are or-ed in: cfmakeraw leaves CS8, and
    // CS8 | CS7 would still be CS8.
    tio.c_cflag &= ~(CRTSCTS | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // With both at 0 a read does not wait for a first byte or a timer.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tio.c_cflag |= FramingFlags(path, settings);

    const bool pty = IsPseudoTerminal(fd);
    if (pty) {
        // Ask only for what the pseudo-terminal keeps; the values were checked above.
        tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
        tio.c_cflag |= CS8;
    }

    const BaudCode* baud = FindBaudCode(settings.baudRate);
    // A rate without a constant is set afterwards through termios2; B38400 is a placeholder.
    ::cfsetispeed(&tio, baud ? baud->code : B38400);
    ::cfsetospeed(&tio, baud ? baud->code : B38400);

    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        throw PortError(Describe(path, "cannot apply the line settings"));
    }
    // Has to follow tcsetattr, which would otherwise put the placeholder speed back over the real
    // one.
    if (!baud && !SetArbitraryBaudRate(fd, settings.baudRate)) {
        throw PortError(path + ": the device does not take " + std::to_string(settings.baudRate) +
                        " baud");
    }
    if (!pty) CheckTaken(fd, path, settings, tio, baud);
}

std::unique_ptr<Port> OpenSerialPort(const std::string& path, const LineSettings& settings) {
    // O_NONBLOCK keeps open from waiting for a carrier and O_NOCTTY keeps the device from becoming
    // the controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw PortError(Describe(path, "cannot open"));
    try {
        ConfigureSerialLine(fd, path, settings);
    } catch (...) {
        ::close(fd);
        // No SerialPort owns the descriptor yet, so it is closed here before the error goes on to
        // the caller.
        throw;
    }
    // Whatever the line held before we came belongs to nobody's transaction.
    ::tcflush(fd, TCIOFLUSH);
    return std::make_unique<SerialPort>(fd, path, settings.baudRate);
}

// Port numbers start at 1 and device numbers at 0, so port 3 means /dev/ttyS2 or /dev/ttyUSB2. The
// USB name is chosen only when it alone exists; when neither does, the ttyS name is returned
// without an error.
std::string SerialDeviceOfPort(int portNumber,
                               const std::function<bool(const std::string& path)>& exists) {
    std::string index = std::to_string(portNumber - 1);
    std::string ttyS = "/dev/ttyS" + index;
    std::string ttyUSB = "/dev/ttyUSB" + index;
    if (!exists(ttyS) && exists(ttyUSB)) return ttyUSB;
    return ttyS;
}

}  // namespace korvelhost
