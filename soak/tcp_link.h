// A loopback TCP connection as a byte stream that never blocks on reading: what arrived is kept
// in a buffer and handed out on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace soak {

class TcpLink {
  public:
    TcpLink() = default;
    ~TcpLink();
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // Connects to 127.0.0.1:port, dropping any earlier connection and what it left unread.
    bool Connect(uint16_t port);
    void Close();
    // Received bytes waiting to be taken.
    size_t Available();
    // Moves up to `capacity` of the oldest waiting bytes to `out`; returns their number.
    size_t Take(char* out, size_t capacity);
    std::string TakeAll();
    // Sends everything; false when the connection is gone.
    bool Send(const char* data, size_t length);

  private:
    void Pull();

    int m_fd = -1;
    std::string m_in;
};

}  // namespace soak
