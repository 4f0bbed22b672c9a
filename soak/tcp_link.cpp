/*
 * Connects to a loopback port and moves bytes with reads that do not block. Available, Take and
 * TakeAll each begin with Pull, which empties the socket into m_in, so m_in holds what arrived and
 * was not yet taken, oldest first. An m_fd of -1 means unconnected; Close restores that and drops
 * unread bytes.
 */
#include "soak/tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace soak {

TcpLink::~TcpLink() {
    Close();
}

bool TcpLink::Connect(uint16_t port) {
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    // TCP_NODELAY sends small commands at once. O_NONBLOCK is set only after connect, so that
    // connect itself waits for its outcome.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void TcpLink::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_in.clear();
}

// A closed peer and an idle one look alike to the callers: no new bytes, and m_fd stays set.
void TcpLink::Pull() {
    if (m_fd < 0) return;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            m_in.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // nothing more now, or the peer closed
    }
}

size_t TcpLink::Available() {
    Pull();
    return m_in.size();
}

size_t TcpLink::Take(char* out, size_t capacity) {
    Pull();
    const size_t n = std::min(capacity, m_in.size());
    std::memcpy(out, m_in.data(), n);
    m_in.erase(0, n);
    return n;
}

std::string TcpLink::TakeAll() {
    Pull();
    std::string all;
    all.swap(m_in);
    return all;
}

bool TcpLink::Send(const char* data, size_t length) {
    size_t sent = 0;
    while (sent < length && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // On this non-blocking socket a full send buffer gives EAGAIN, so the loop tries again
            // until there is room.
            continue;
        } else {
            return false;
        }
    }
    return sent == length;
}

}  // namespace soak
