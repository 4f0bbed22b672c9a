// The [http] table of the gateway's configuration: where the health, metrics and status page
// listen, and who may ask.
#pragma once

#include <string>

namespace korvelgw {

struct HttpConfig {
    bool enabled = true;
    std::string listen = "127.0.0.1:9180";  // as written
    std::string host = "127.0.0.1";
    int port = 9180;
    bool allowRemote = false;  // listening where others can reach it
    std::string tokenFile;     // the bearer token; relative paths from the file's folder
    bool operator==(const HttpConfig&) const = default;
};

}  // namespace korvelgw
