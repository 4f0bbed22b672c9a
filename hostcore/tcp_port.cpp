#include "hostcore/tcp_port.h"

#include <algorithm>
#include <asio.hpp>
#include <optional>
#include <thread>

namespace korvelhost {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

class AsioTcpPort final : public TcpPort {
  public:
    AsioTcpPort(std::string host, std::string port, const TcpOptions& options)
        : m_host(std::move(host)), m_port(std::move(port)), m_options(options) {
        // Without a start time-out, one attempt of the full connect time-out.
        const auto deadline = m_options.startTimeout.count() > 0
                                  ? Clock::now() + m_options.startTimeout
                                  : Clock::time_point::max();
        std::chrono::milliseconds pause = m_options.firstBackoff;
        std::string error;
        int attempts = 1;
        while (!Connect(error, deadline)) {
            auto left = m_options.startTimeout.count() > 0 ? deadline - Clock::now()
                                                           : Clock::duration::zero();
            if (left <= Clock::duration::zero()) {
                throw PortError("tcp " + m_host + ":" + m_port + ": cannot connect: " + error +
                                (attempts > 1
                                     ? " (" + std::to_string(attempts) + " attempts in " +
                                           std::to_string(m_options.startTimeout.count()) + " ms)"
                                     : ""));
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
            pause = std::min(pause * 2, m_options.maxBackoff);
            ++attempts;
        }
    }

    size_t Available() override {
        if (!EnsureConnected()) return 0;
        asio::error_code ec;
        size_t count = m_socket->available(ec);
        if (ec) {
            Drop();
            return 0;
        }
        if (count == 0 && PeerClosed()) {
            Drop();
            return 0;
        }
        return count;
    }

    size_t Read(char* buffer, size_t capacity) override {
        if (!m_socket) return 0;
        size_t total = 0;
        while (total < capacity) {
            asio::error_code ec;
            size_t waiting = m_socket->available(ec);
            if (ec || waiting == 0) break;
            size_t n = m_socket->read_some(
                asio::buffer(buffer + total, std::min(waiting, capacity - total)), ec);
            if (ec) {
                Drop();
                break;
            }
            total += n;
        }
        return total;
    }

    bool Write(const char* buffer, size_t length) override {
        if (!EnsureConnected()) return false;
        asio::error_code ec;
        // asio::write loops over partial sends and EINTR.
        size_t n = asio::write(*m_socket, asio::buffer(buffer, length), ec);
        if (ec || n != length) {
            Drop();
            return false;
        }
        return true;
    }

    std::string Describe() const override { return "tcp " + m_host + ":" + m_port; }
    TcpStats Stats() const override { return m_stats; }
    bool Connected() const override { return m_socket.has_value(); }

  private:
    // One attempt, given up at the connect time-out or at `deadline` if that comes first.
    bool Connect(std::string& error, Clock::time_point deadline = Clock::time_point::max()) {
        asio::error_code ec;
        tcp::resolver resolver(m_io);
        auto endpoints = resolver.resolve(m_host, m_port, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        tcp::socket socket(m_io);
        asio::error_code result = asio::error::timed_out;
        asio::async_connect(socket, endpoints,
                            [&](const asio::error_code& e, const tcp::endpoint&) { result = e; });
        m_io.restart();
        auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(m_options.connectTimeout, deadline - Clock::now()));
        m_io.run_for(std::max(limit, std::chrono::milliseconds(1)));
        if (!m_io.stopped()) {
            // Still connecting when the time ran out: cancel and let the handler finish.
            socket.close(ec);
            m_io.restart();
            m_io.run();
            result = asio::error::timed_out;
        }
        if (result) {
            error = result.message();
            return false;
        }
        socket.set_option(tcp::no_delay(true), ec);
        m_socket.emplace(std::move(socket));
        m_backoff = m_options.firstBackoff;
        return true;
    }

    bool EnsureConnected() {
        if (m_socket) return true;
        if (Clock::now() < m_nextAttempt) return false;
        std::string error;
        if (Connect(error)) {
            ++m_stats.reconnects;
            return true;
        }
        m_nextAttempt = Clock::now() + m_backoff;
        m_backoff = std::min(m_backoff * 2, m_options.maxBackoff);
        return false;
    }

    // A socket whose peek ends without data and without "would block" has reached its end.
    bool PeerClosed() {
        asio::error_code ec;
        m_socket->non_blocking(true, ec);
        if (ec) return false;
        char byte;
        size_t n = m_socket->receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
        asio::error_code ignored;
        m_socket->non_blocking(false, ignored);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
        return ec || n == 0;
    }

    void Drop() {
        if (!m_socket) return;
        asio::error_code ec;
        m_socket->close(ec);
        m_socket.reset();
        ++m_stats.drops;
        // The first attempt comes at once: a converter that restarted is usually back already.
        m_nextAttempt = Clock::now();
    }

    std::string m_host;
    std::string m_port;
    TcpOptions m_options;
    asio::io_context m_io;
    std::optional<tcp::socket> m_socket;
    Clock::time_point m_nextAttempt{};
    std::chrono::milliseconds m_backoff{};
    TcpStats m_stats;
};

}  // namespace

std::unique_ptr<TcpPort> OpenTcpPort(const std::string& host, const std::string& port,
                                     const TcpOptions& options) {
    return std::make_unique<AsioTcpPort>(host, port, options);
}

}  // namespace korvelhost
