// The status page's files, built into the program so that it works on a plant network with no
// internet: no outside script, font or style.
#pragma once

#include <string_view>

namespace korvelgw::http {

std::string_view PageHtml();
std::string_view PageScript();
std::string_view PageStyle();

}  // namespace korvelgw::http
