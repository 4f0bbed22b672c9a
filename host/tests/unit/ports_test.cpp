// The transports on real descriptors: a pseudo-terminal pair and TCP on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "hostcore/serial_port.h"
#include "hostcore/tcp_port.h"

namespace korvelhost {
namespace {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` passes.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds limit = 3000ms) {
    // The steady clock never jumps, so a change of the system time cannot stretch or cut short the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One more check after the deadline: the condition may have come true during the last sleep.
    return condition();
}

// The test holds the master end and the port under test opens the slave end by its path, so bytes
// written to one side come out at the other as on a cable.
class PtyPair : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[64];
        ASSERT_EQ(::openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_path = name;
        ::close(m_slave);  // the port opens its own
    }
    void TearDown() override { ::close(m_master); }
    void FromFarEnd(const std::string& bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Gathers bytes until `count` have come or Eventually gives up, and returns what it has. A
    // shortfall therefore shows in the caller's comparison instead of hanging the test.
    std::string AtFarEnd(size_t count) {
        std::string got;
        Eventually([&] {
            char buffer[256];
            pollfd pfd{m_master, POLLIN, 0};
            // The zero timeout keeps read() from blocking, which leaves the time limit to
            // Eventually.
            if (::poll(&pfd, 1, 0) == 1) {
                ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, size_t(n));
            }
            return got.size() >= count;
        });
        return got;
    }

    // After SetUp m_slave is only a stale number; closing it again could hit a descriptor the port
    // has since opened.
    int m_master = -1, m_slave = -1;
    std::string m_path;
};

TEST_F(PtyPair, BytesWaitUntilReadAndGoOutWhole) {
    // The settings are baud rate, data bits, parity code and stop-bits code, in that order.
    auto port = OpenSerialPort(m_path, LineSettings{9600, 8, 1, 0});
    EXPECT_EQ(port->Available(), 0u);
    FromFarEnd("%01$RD3412");
    // The text has no line end, so a terminal still in line mode would hold it back; seeing 10
    // bytes shows that input is raw. Reading 4 then leaves 6.
    ASSERT_TRUE(Eventually([&] { return port->Available() == 10; }));
    char buffer[512];
    EXPECT_EQ(port->Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "%01$");
    EXPECT_EQ(port->Available(), 6u);
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "RD3412");
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0u);  // never blocks

    // 300 bytes are more than one 256-byte read at the far end, and the closing carriage return
    // must arrive untranslated.
    std::string frame(300, 'x');
    frame.back() = '\r';
    EXPECT_TRUE(port->Write(frame.data(), frame.size()));
    EXPECT_EQ(AtFarEnd(frame.size()), frame);
}

TEST_F(PtyPair, SettingsNoLineCanTakeAreRefused) {
    struct Case {
        LineSettings line;
        const char* message;
    } cases[] = {
        {{9600, 9, 0, 0}, "9 data bits"},
        {{9600, 4, 0, 0}, "4 data bits"},
        {{9600, 8, 5, 0}, "parity code 5"},
        {{9600, 8, 0, 3}, "stop-bits code 3"},
        {{9600, 8, 0, 1}, "1.5 stop bits need 5 data bits"},
    };
    // Each refusal must name both the setting and the device. ADD_FAILURE does not leave the loop,
    // so the later cases still run.
    for (const auto& c : cases) {
        try {
            OpenSerialPort(m_path, c.line);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const PortError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(m_path), std::string::npos) << e.what();
        }
    }
}

TEST_F(PtyPair, RatesWithoutAConstantStillOpen) {
    // 300 has a termios constant; the other four have none on Linux. Only opening is checked, no
    // bytes are sent.
    for (unsigned baud : {300u, 14400u, 56000u, 128000u, 256000u}) {
        EXPECT_NO_THROW(OpenSerialPort(m_path, LineSettings{baud, 8, 1, 0})) << baud;
    }
}

TEST(SerialPort, MissingDeviceAndNonTerminalAreClearErrors) {
    try {
        OpenSerialPort("/dev/does-not-exist-7", LineSettings{});
        ADD_FAILURE() << "opened";
    } catch (const PortError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/does-not-exist-7: cannot open"),
                  std::string::npos)
            << e.what();
    }
    // /dev/null can be opened but has no line settings, so the error has to come from a step after
    // open().
    EXPECT_THROW(OpenSerialPort("/dev/null", LineSettings{}), PortError);
}

// A one-connection-at-a-time TCP peer on loopback.
class Peer {
  public:
    Peer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port number stays 0, so bind() picks a free one and getsockname() tells which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = std::to_string(ntohs(addr.sin_port));
    }
    ~Peer() {
        Hangup();
        ::close(m_listener);
    }
    const std::string& PortText() const { return m_port; }
    // The kernel completes a connection into the listen queue, so one thread can open the port
    // first and accept afterwards. Call Hangup before accepting again, since m_conn is
    // overwritten.
    bool Accept() {
        pollfd pfd{m_listener, POLLIN, 0};
        if (::poll(&pfd, 1, 3000) != 1) return false;
        m_conn = ::accept(m_listener, nullptr, nullptr);
        return m_conn >= 0;
    }
    void Send(const std::string& s) {
        ASSERT_EQ(::send(m_conn, s.data(), s.size(), 0), ssize_t(s.size()));
    }
    // Ends early on a close, an error or 3 seconds of silence; the limit starts anew with each
    // piece.
    std::string Receive(size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd pfd{m_conn, POLLIN, 0};
            if (::poll(&pfd, 1, 3000) != 1) break;
            char buffer[256];
            ssize_t n = ::recv(m_conn, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }
    void Hangup() {
        if (m_conn >= 0) ::close(m_conn);
        // The reset makes a second call harmless, such as the destructor's after a test has hung
        // up.
        m_conn = -1;
    }

  private:
    int m_listener = -1;
    int m_conn = -1;
    std::string m_port;
};

TEST(TcpPort, CarriesBytesAndReconnectsAfterADrop) {
    Peer peer;
    TcpOptions options;
    options.firstBackoff = 10ms;
    auto port = OpenTcpPort("127.0.0.1", peer.PortText(), options);
    ASSERT_TRUE(peer.Accept());
    EXPECT_TRUE(port->Write("%01#RDD0010000100**\r", 20));
    EXPECT_EQ(peer.Receive(20), "%01#RDD0010000100**\r");
    peer.Send("%01$RD341255\r");
    ASSERT_TRUE(Eventually([&] { return port->Available() == 13; }));
    char buffer[64];
    EXPECT_EQ(port->Read(buffer, 5), 5u);
    EXPECT_EQ(port->Available(), 8u);
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 8u);
    EXPECT_EQ(std::string(buffer, 8), "D341255\r");

    peer.Hangup();
    // Available runs before Connected so that a port which notices the closed socket only when
    // used gets its chance.
    ASSERT_TRUE(Eventually([&] {
        port->Available();
        return !port->Connected();
    }));
    EXPECT_EQ(port->Stats().drops, 1u);
    // The next use connects again.
    ASSERT_TRUE(Eventually([&] { return port->Write("A\r", 2); }));
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(2), "A\r");
    // The first connection does not count as a reconnect.
    EXPECT_EQ(port->Stats().reconnects, 1u);
}

TEST(TcpPort, NobodyListeningIsAClearError) {
    std::string port;
    {
        // The listener closes at the end of this block, so the number is known but nobody answers
        // on it.
        Peer gone;  // a port that was free a moment ago
        port = gone.PortText();
    }
    try {
        OpenTcpPort("127.0.0.1", port);
        ADD_FAILURE() << "connected";
    } catch (const PortError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot connect"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace korvelhost
