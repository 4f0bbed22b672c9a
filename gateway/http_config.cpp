/*
 * Reads the [http] table into an HttpConfig and checks it. Problems are collected with file and
 * line instead of ending the read, so one run can report several. The values are read first, then
 * listen is split into host and port, and the rule for remote access comes last because it needs
 * that host.
 */
#include <algorithm>
#include <filesystem>

#include "gateway/config.h"
#include "gateway/http_config_reader.h"

namespace korvelgw {
namespace {

// "HOST:PORT", IPv6 hosts in brackets ("[::1]:9180").
std::optional<std::string> ParseListen(const std::string& text, HttpConfig& out) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        // In "[::1]:9180" the "]:" is at index 4, so the host is the 3 characters from index 1,
        // "::1", and the port starts at index 6.
        size_t close = text.find("]:");
        if (close == std::string::npos) return "listen: expected [ADDRESS]:PORT";
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where the start of the port would
        // be a guess.
        if (colon == std::string::npos || text.find(':') != colon) {
            return "listen: expected HOST:PORT, such as \"127.0.0.1:9180\"";
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The order matters: stoi throws on empty text or letters, so the digits test stands before
    // it. At most five digits keep the number within an int.
    if (host.empty() || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        return "listen: expected HOST:PORT with a port from 1 to 65535";
    }
    // Written only after all checks, so a refused text leaves the host and port as they were.
    out.host = host;
    out.port = std::stoi(port);
    return std::nullopt;
}

}  // namespace

void ReadHttpSection(const toml::table& root, const std::string& file, HttpConfig& out,
                     std::vector<std::string>& problems) {
    const toml::node* node = root.get("http");
    if (!node) return;
    auto problem = [&](const toml::node& where, const std::string& reason) {
        problems.push_back(file + ":" + std::to_string(where.source().begin.line) + ": " + reason);
    };
    const toml::table* table = node->as_table();
    if (!table) return problem(*node, "[http] must be a table");
    for (const auto& [key, value] : *table) {
        static const std::string_view known[] = {"enabled", "listen", "allow_remote", "token_file"};
        if (std::find(std::begin(known), std::end(known), key.str()) == std::end(known)) {
            problem(value, "unknown key \"" + std::string(key.str()) + "\" in [http]");
        }
    }
    // A missing key keeps the value already in `out`. value_exact does not convert, so enabled = 1
    // is a problem and not true.
    auto flag = [&](std::string_view key, bool& to) {
        if (const toml::node* n = table->get(key)) {
            if (auto v = n->value_exact<bool>()) {
                to = *v;
            } else {
                problem(*n, std::string(key) + " must be true or false");
            }
        }
    };
    auto text = [&](std::string_view key, std::string& to) {
        if (const toml::node* n = table->get(key)) {
            if (auto v = n->value_exact<std::string>()) {
                to = *v;
            } else {
                problem(*n, std::string(key) + " must be a string");
            }
        }
    };
    flag("enabled", out.enabled);
    flag("allow_remote", out.allowRemote);
    text("listen", out.listen);
    text("token_file", out.tokenFile);
    // The default listen text parses, so with a default `out` a failure means that the key is in
    // the table and get returns its node.
    if (auto why = ParseListen(out.listen, out)) problem(*table->get("listen"), *why);
    if (!out.tokenFile.empty() && !std::filesystem::path(out.tokenFile).is_absolute()) {
        // For the file /etc/gw/main.toml, "token" becomes /etc/gw/token. lexically_normal works on
        // the text alone, so the token file need not exist yet.
        std::filesystem::path base = std::filesystem::path(file).parent_path();
        out.tokenFile = (base / out.tokenFile).lexically_normal().string();
    }
    // Beyond loopback both allow_remote and a token file are required; either one alone is still a
    // problem. A disabled server is not held to this.
    if (out.enabled && !IsLoopbackHost(out.host) && (!out.allowRemote || out.tokenFile.empty())) {
        problem(*table, "listen = \"" + out.listen +
                            "\" can be reached from other machines: set allow_remote = true "
                            "and token_file (a bearer token that every request must bring), "
                            "or listen on 127.0.0.1");
    }
}

}  // namespace korvelgw
