#include "gateway/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace korvelgw {
namespace {

// "process 1234 (korvel-host gateway --config gw.toml)", as far as the system tells.
std::string Holder(int fd) {
    char buffer[32] = {};
    ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    long pid = got > 0 ? std::strtol(buffer, nullptr, 10) : 0;
    if (pid <= 0) return "another process";
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command) {
        if (c == '\0') c = ' ';
    }
    std::string holder = "process " + std::to_string(pid);
    return command.empty() ? holder : holder + " (" + command + ")";
}

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error(folder + ": cannot create the folder: " + error.message());
    const std::string path = folder + "/lock";
    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        std::string holder = why == EWOULDBLOCK ? Holder(m_fd) : "";
        close(m_fd);
        m_fd = -1;
        if (why != EWOULDBLOCK) {
            throw std::runtime_error(path + ": cannot lock: " + std::strerror(why));
        }
        throw FolderInUse(folder + " is in use by another gateway, " + holder +
                          ": give each gateway its own client_id (or spool_dir)");
    }
    // Who holds it, for the next one to name; the lock itself is the flock, not this text.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(m_fd, 0) != 0 || pwrite(m_fd, pid.data(), pid.size(), 0) < 0) {
        // Only the name in a second gateway's message is lost; the lock holds.
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace korvelgw
