// What the configuration names on disk, checked before anything runs: the file itself, the
// password file and the tag files, each problem as "FILE:LINE: reason" at the key that names it.
#pragma once

#include <optional>
#include <string>

#include "gateway/config.h"

namespace korvelgw {

// The configuration file's text, or why it cannot be read ("FILE: is a folder ...").
struct ConfigText {
    std::optional<std::string> text;
    std::string problem;
};
ConfigText ReadConfigText(const std::string& file);

// The password from its file (the first line) or its variable; `problem` tells why there is
// none. A file that others may read is refused: the password would be theirs too.
struct Password {
    std::optional<std::string> value;
    std::string problem;
};
Password ReadPassword(const BrokerConfig& broker, const std::string& configFile);

// Why the channel's tag file cannot be read, at the line of its tags key, or nothing.
std::optional<std::string> TagsFileProblem(const ChannelConfig& channel,
                                           const std::string& configFile);

}  // namespace korvelgw
