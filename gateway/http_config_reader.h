// Reading the [http] table, for the configuration's parser (pure).
#pragma once

#include <toml++/toml.h>
#include <string>
#include <vector>

#include "gateway/http_config.h"

namespace korvelgw {

// Reads `root`'s [http] table (absent: the defaults) into `out`, adding "FILE:LINE: reason" to
// `problems` for each problem, the rule for listening beyond this machine among them.
void ReadHttpSection(const toml::table& root, const std::string& file, HttpConfig& out,
                     std::vector<std::string>& problems);

}  // namespace korvelgw
