/*
 * Implements a TCP port that reconnects by itself, using asio for the socket and poll() to notice
 * a closed peer. The constructor must connect or it throws; afterwards a failure only empties
 * socket_, and the next Available() or Write() tries again through EnsureConnected(). Read() never
 * connects. Drop() and Connect() share the retry state: one allows an immediate attempt, the other
 * resets the pause.
 */
#include "host/src/tcp_port.h"

#include <poll.h>

#include <algorithm>
#include <asio.hpp>
#include <optional>

namespace korvelhost {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

class AsioTcpPort final : public TcpPort {
  public:
    AsioTcpPort(std::string host, std::string port, const TcpOptions& options)
        : host_(std::move(host)), port_(std::move(port)), options_(options) {
        std::string error;
        if (!Connect(error)) {
            throw PortError("tcp " + host_ + ":" + port_ + ": cannot connect: " + error);
        }
    }

    size_t Available() override {
        if (!EnsureConnected()) return 0;
        asio::error_code ec;
        size_t count = socket_->available(ec);
        if (ec) {
            Drop();
            return 0;
        }
        // Zero waiting bytes can mean an idle line or a closed one, and only the probe tells them
        // apart.
        if (count == 0 && PeerClosed()) {
            Drop();
            return 0;
        }
        return count;
    }

    size_t Read(char* buffer, size_t capacity) override {
        if (!socket_) return 0;
        size_t total = 0;
        while (total < capacity) {
            asio::error_code ec;
            size_t waiting = socket_->available(ec);
            if (ec || waiting == 0) break;
            // Asking for no more than is already waiting keeps read_some from blocking. Bytes
            // gathered before an error are still returned.
            size_t n = socket_->read_some(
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
        size_t n = asio::write(*socket_, asio::buffer(buffer, length), ec);
        if (ec || n != length) {
            Drop();
            return false;
        }
        return true;
    }

    std::string Describe() const override { return "tcp " + host_ + ":" + port_; }
    TcpStats Stats() const override { return stats_; }
    bool Connected() const override { return socket_.has_value(); }

  private:
    bool Connect(std::string& error) {
        asio::error_code ec;
        tcp::resolver resolver(io_);
        auto endpoints = resolver.resolve(host_, port_, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        // The socket stays local until the connection stands, so socket_ never holds a half-open
        // one.
        tcp::socket socket(io_);
        asio::error_code result = asio::error::timed_out;
        asio::async_connect(socket, endpoints,
                            [&](const asio::error_code& e, const tcp::endpoint&) { result = e; });
        // An io_context that ran out of work stays stopped, and without the restart run_for()
        // would return at once on a reconnect.
        io_.restart();
        io_.run_for(options_.connectTimeout);
        if (!io_.stopped()) {
            // Still connecting when the time ran out: cancel and let the handler finish.
            socket.close(ec);
            io_.restart();
            // The handler writes to the local `result` and the operation uses the local socket, so
            // it has to finish before this function returns.
            io_.run();
            // Replaces the cancellation error that the handler has just stored.
            result = asio::error::timed_out;
        }
        if (result) {
            error = result.message();
            return false;
        }
        socket.set_option(tcp::no_delay(true), ec);
        socket_.emplace(std::move(socket));
        backoff_ = options_.firstBackoff;
        return true;
    }

    bool EnsureConnected() {
        if (socket_) return true;
        if (Clock::now() < nextAttempt_) return false;
        std::string error;
        if (Connect(error)) {
            ++stats_.reconnects;
            return true;
        }
        // Counted from the end of the failed attempt. With the default options the pauses run 100,
        // 200, 400, 800, 1600, 3200 and then 5000 ms, because 6400 is capped.
        nextAttempt_ = Clock::now() + backoff_;
        backoff_ = std::min(backoff_ * 2, options_.maxBackoff);
        return false;
    }

    // A readable socket with nothing to read has reached its end.
    bool PeerClosed() {
        pollfd pfd{socket_->native_handle(), POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0) return false;
        if (pfd.revents & (POLLERR | POLLHUP)) return true;
        if (pfd.revents & POLLIN) {
            asio::error_code ec;
            // Asks again because bytes may have arrived since the caller saw none; in that case
            // the peer is not treated as closed.
            return socket_->available(ec) == 0 || ec;
        }
        return false;
    }

    // Does nothing when already disconnected, so one loss is counted once. The pause needs no
    // reset here, as the successful Connect() already set it.
    void Drop() {
        if (!socket_) return;
        asio::error_code ec;
        socket_->close(ec);
        socket_.reset();
        ++stats_.drops;
        // The first attempt comes at once: a converter that restarted is usually back already.
        nextAttempt_ = Clock::now();
    }

    std::string host_;
    std::string port_;
    TcpOptions options_;
    // Declared before socket_ so that it is destroyed after it; the socket needs its context until
    // then.
    asio::io_context io_;
    std::optional<tcp::socket> socket_;
    Clock::time_point nextAttempt_{};
    std::chrono::milliseconds backoff_{};
    TcpStats stats_;
};

}  // namespace

std::unique_ptr<TcpPort> OpenTcpPort(const std::string& host, const std::string& port,
                                     const TcpOptions& options) {
    return std::make_unique<AsioTcpPort>(host, port, options);
}

}  // namespace korvelhost
