/*
 * Turns what the configuration names on disk or in the environment into either its contents or one
 * ready problem text, so the caller only has to print it. One probe, stat and then a trial open,
 * serves the configuration file, the password file and the tag files alike, so the same fault
 * reads the same for each. The probe gives the bare reason; the readers put the place in front,
 * the file alone for the configuration itself and file with line for what it names.
 */
#include "gateway/config_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korvelgw {
namespace {

// Why `path` cannot be read as a file, or nothing.
std::optional<std::string> FileProblem(const std::string& path, struct stat* info = nullptr) {
    struct stat own;
    if (!info) info = &own;
    // The folder test has to come before the open, because on Linux a folder can be opened as a
    // stream and would only fail at the first read.
    if (stat(path.c_str(), info) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(info->st_mode)) return std::string("is a folder, not a file");
    // stat needs no read permission on the file itself, so a trial open is what finds a file that
    // exists but is closed to this user.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
}

std::string At(const std::string& file, int line) {
    return file + ":" + std::to_string(line) + ": ";
}

}  // namespace

ConfigText ReadConfigText(const std::string& file) {
    if (auto problem = FileProblem(file)) {
        return {std::nullopt, file + ": " + *problem};
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {std::nullopt, file + ": cannot read: " + std::strerror(errno)};
    // An empty file is still a value, the empty string, and goes on to the parser.
    return {std::move(text), ""};
}

Password ReadPassword(const BrokerConfig& broker, const std::string& configFile) {
    const std::string at = At(configFile, broker.passwordLine);
    // The variable wins when both sources are filled in. Set but empty counts as an empty
    // password; only an unset variable is a problem.
    if (!broker.passwordEnv.empty()) {
        const char* value = std::getenv(broker.passwordEnv.c_str());
        if (!value) {
            return {std::nullopt, at + "password_env: the variable " + broker.passwordEnv +
                                      " is not set in the gateway's environment"};
        }
        return {std::string(value), ""};
    }
    // With neither source named the value is an empty string rather than nothing, so a broker
    // without a password passes.
    if (broker.passwordFile.empty()) return {std::string(), ""};
    const std::string& path = broker.passwordFile;
    struct stat info;
    if (auto problem = FileProblem(path, &info)) {
        return {std::nullopt, at + "password_file " + path + ": " + *problem};
    }
    // Only the read bit for others is tested: 0644 is refused, 0640 passes. The mask 07777 drops
    // the file type, so 0100644 is shown as 0644.
    if (info.st_mode & S_IROTH) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return {std::nullopt, at + "password_file " + path + " can be read by every user (mode " +
                                  mode + "): chmod 600 " + path};
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // getline removes the line feed but keeps a carriage return, so an empty first line of a CRLF
    // file arrives as "\r" and must count as empty too.
    if (!std::getline(in, line) || line.empty() || line == "\r") {
        return {std::nullopt, at + "password_file " + path + ": the first line is empty"};
    }
    if (line.back() == '\r') line.pop_back();
    return {std::move(line), ""};
}

std::optional<std::string> TagsFileProblem(const ChannelConfig& channel,
                                           const std::string& configFile) {
    if (channel.tagsFile.empty()) return std::nullopt;
    if (auto problem = FileProblem(channel.tagsFile)) {
        return At(configFile, channel.tagsLine) + "channel \"" + channel.name + "\": tags file " +
               channel.tagsFile + ": " + *problem;
    }
    return std::nullopt;
}

}  // namespace korvelgw
