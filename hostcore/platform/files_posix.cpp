// File names are bytes on POSIX; the locale's encoding is the user's.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hostcore/files.h"

namespace korvelhost {

// Skips the program name in argv[0], so argc must be at least 1.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string& bytes) {
    struct stat info {};
    // Opening a folder can succeed on POSIX and fail only when read, so it is ruled out first.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::string("is a folder, not a file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot open: ") + std::strerror(errno);
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file fails only `content`, not `in`, so it counts as read.
    if (in.bad()) return std::string("cannot read: ") + std::strerror(errno);
    bytes = content.str();
    return std::nullopt;
}

}  // namespace korvelhost
