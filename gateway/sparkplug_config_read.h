// Reading the [sparkplug] table and the publish modes it goes with. Pure, like the rest of the
// configuration: the TOML tree in, the settings or "FILE:LINE: reason" problems out.
#pragma once

#include <toml++/toml.h>
#include <string>
#include <vector>

#include "gateway/sparkplug_config.h"

namespace korvelgw {

// [publish] mode: "tags", "batch", "both", "sparkplug", or a list of them ("both" is tags and
// batch). `plain` is 0 none, 1 tags, 2 batch, 3 both; nothing but the problem when unreadable.
struct ModeChoice {
    int plain = 1;
    bool sparkplug = false;
    std::string problem;
};
ModeChoice ReadPublishMode(const toml::node* mode);

// Reads [sparkplug] (needed, and only allowed, when the mode names sparkplug).
void ReadSparkplug(const toml::table& root, const std::string& file, const std::string& clientId,
                   SparkplugConfig& out, std::vector<std::string>& problems);

}  // namespace korvelgw
