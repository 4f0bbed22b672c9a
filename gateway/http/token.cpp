/*
 * Reads the bearer token from its file and compares a given token with it. ReadTokenFile returns
 * at the first check that fails, with the problem set and the token left empty.
 */
#include "gateway/http/token.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvelgw::http {

constexpr size_t kShortestToken = 16;

TokenOutcome ReadTokenFile(const std::string& path) {
    TokenOutcome outcome;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        outcome.problem = path + ": cannot read the token file: " + std::strerror(errno);
        return outcome;
    }
    if (!S_ISREG(info.st_mode)) {
        outcome.problem = path + ": the token file is not a plain file";
        return outcome;
    }
    // Any permission for others, or write for the group, is refused: mode 640 passes, 644 and 660
    // do not.
    if (info.st_mode & (S_IRWXO | S_IWGRP)) {
        outcome.problem = path +
                          ": other users may read or change the token file; make it the "
                          "gateway user's own (chmod 600, or 640 for a group)";
        return outcome;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) {
        outcome.problem = path + ": cannot read the token file";
        return outcome;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < kShortestToken) {
        outcome.problem = path + ": the token is shorter than " + std::to_string(kShortestToken) +
                          " characters; make one with: openssl rand -hex 32";
        return outcome;
    }
    outcome.token = std::move(line);
    return outcome;
}

bool SameToken(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // XOR gives 0 only for equal bytes, and OR keeps each bit once set. The loop has no early
        // exit, so a wrong first byte takes as long as a wrong last one.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace korvelgw::http
