/*
 * Carries out the file operations with POSIX calls; a failed call comes back as false or an empty
 * optional. An open append file is a descriptor plus a running size: Open sets both, Write adds
 * what the system took, and Close resets them, so a closed object has size 0 and refuses writes.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

bool CAppendFile::Open(const std::string& path) noexcept {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat status {};
    m_nSize = fstat(fd, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
    m_handle = fd;
    return true;
}

bool CAppendFile::Write(const char* bytes, size_t length) noexcept {
    if (!IsOpen()) return false;
    while (length > 0) {
        const ssize_t n = ::write(static_cast<int>(m_handle), bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part: if 60 of 100 bytes go out, the next pass starts at byte 60
        // with 40 left.
        bytes += n;
        length -= static_cast<size_t>(n);
        m_nSize += static_cast<uint64_t>(n);
    }
    return true;
}

void CAppendFile::Close() noexcept {
    if (!IsOpen()) return;
    ::close(static_cast<int>(m_handle));
    m_handle = kNoHandle;
    m_nSize = 0;
}

bool RenameFile(const std::string& from, const std::string& to) noexcept {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) noexcept {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool MakeFolders(const std::string& path) noexcept {
    try {
        // Searching from index 1 skips a leading slash: "/a/b" creates "/a", then "/a/b" when no
        // further separator is found.
        for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            const std::string folder = path.substr(0, end);
            if (!folder.empty() && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
            if (end == std::string::npos) break;
        }
    } catch (...) {
        return false;
    }
    struct stat status {};
    // EEXIST is also reported for a plain file of that name, so only this check proves a folder.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // A file of exactly maxBytes passes; a larger one is given up after at most one buffer too
        // many.
        if (text.size() > maxBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

}  // namespace platform
