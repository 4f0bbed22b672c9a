/*
 * Reads the publish mode and the [sparkplug] table of the configuration into plain settings.
 * Problems are mostly collected with file and line rather than ending the read, so one pass can
 * report several. ReadSparkplug compares the table with out.enabled, which must therefore be set
 * before the call. Values may be filled in even when a problem was reported, so a caller has to
 * look at the problems before using them.
 */
#include "gateway/sparkplug_config_read.h"

#include <algorithm>

#include "sparkplug/topics.h"

namespace korvelgw {
namespace {

std::string Where(const std::string& file, const toml::source_region& where) {
    return file + ":" + std::to_string(where.begin.line) + ": ";
}

// One id: a string that can stand as a level of a Sparkplug topic.
void ReadId(const toml::table& table, std::string_view key, bool needed, const std::string& file,
            std::string& out, std::vector<std::string>& problems) {
    const toml::node* node = table.get(key);
    // A missing optional key leaves the caller's value as it was.
    if (!node) {
        if (needed)
            problems.push_back(Where(file, table.source()) + "[sparkplug] needs " +
                               std::string(key));
        return;
    }
    auto value = node->value<std::string>();
    if (!value) {
        problems.push_back(Where(file, node->source()) + std::string(key) + " must be a string");
        return;
    }
    // Stored before the check, so a refused id still stands in out beside its problem.
    out = *value;
    if (auto problem = sparkplug::IdProblem(out)) {
        problems.push_back(Where(file, node->source()) + std::string(key) + " \"" + out + "\" " +
                           *problem);
    }
}

}  // namespace

ModeChoice ReadPublishMode(const toml::node* mode) {
    ModeChoice choice;
    if (!mode) return choice;
    std::vector<std::string> names;
    if (auto one = mode->value<std::string>()) {
        names.push_back(*one);
    } else if (const toml::array* list = mode->as_array(); list && !list->empty()) {
        for (const auto& item : *list) {
            auto name = item.value<std::string>();
            // An item that is not a string becomes an empty name, which matches no mode and ends
            // in the problem below.
            names.push_back(name ? *name : "");
        }
    }
    const char* expected =
        "mode must be \"tags\", \"batch\", \"both\", \"sparkplug\" or a list of them, such as "
        "[\"batch\", \"sparkplug\"]";
    // Reached by an empty list and by a value that is neither string nor list.
    if (names.empty()) {
        choice.problem = expected;
        return choice;
    }
    // Bit 1 stands for tags and bit 2 for batch, so names combine and repeats do no harm:
    // ["batch", "sparkplug"] gives plain 2 with sparkplug set, and "sparkplug" alone leaves plain
    // at 0.
    choice.plain = 0;
    for (const std::string& name : names) {
        if (name == "tags") {
            choice.plain |= 1;
        } else if (name == "batch") {
            choice.plain |= 2;
        } else if (name == "both") {
            choice.plain |= 3;
        } else if (name == "sparkplug") {
            choice.sparkplug = true;
        } else {
            choice.problem = expected;
        }
    }
    return choice;
}

void ReadSparkplug(const toml::table& root, const std::string& file, const std::string& clientId,
                   SparkplugConfig& out, std::vector<std::string>& problems) {
    const toml::node* node = root.get("sparkplug");
    if (!node) {
        if (out.enabled) {
            problems.push_back(file +
                               ":1: mode \"sparkplug\" needs a [sparkplug] table with group_id "
                               "and edge_node_id");
        }
        return;
    }
    const toml::table* table = node->as_table();
    if (!table) {
        problems.push_back(Where(file, node->source()) + "[sparkplug] must be a table");
        return;
    }
    if (!out.enabled) {
        problems.push_back(Where(file, table->source()) +
                           "[sparkplug] is set but [publish] mode does not name \"sparkplug\"");
    }
    // A key read below must also be listed here, or it is reported as unknown.
    const std::initializer_list<std::string_view> known = {
        "group_id", "edge_node_id", "primary_host_id", "client_id", "birth_wait_ms"};
    for (const auto& [key, value] : *table) {
        if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
            problems.push_back(Where(file, key.source()) + "unknown key \"" +
                               std::string(key.str()) + "\" in [sparkplug]");
        }
    }
    ReadId(*table, "group_id", true, file, out.groupId, problems);
    ReadId(*table, "edge_node_id", true, file, out.edgeNodeId, problems);
    ReadId(*table, "primary_host_id", false, file, out.primaryHostId, problems);
    // The default is derived from the broker's id, "gw1" giving "gw1-sparkplug", because an MQTT
    // broker drops the older of two connections that share a client id.
    out.clientId = clientId + "-sparkplug";
    if (const toml::node* id = table->get("client_id")) {
        auto value = id->value<std::string>();
        // The test for a missing value comes first, since the two after it dereference it.
        if (!value || value->empty() || *value == clientId) {
            problems.push_back(Where(file, id->source()) +
                               "client_id must be a string other than [broker] client_id: the "
                               "Sparkplug session has a connection of its own");
        } else {
            out.clientId = *value;
        }
    }
    if (const toml::node* wait = table->get("birth_wait_ms")) {
        // value_exact takes only a TOML integer, so 1500.0 is refused rather than converted; the
        // upper bound of one hour also keeps the cast to 32 bits lossless.
        auto value = wait->value_exact<int64_t>();
        if (!value || *value < 0 || *value > 3'600'000) {
            problems.push_back(Where(file, wait->source()) +
                               "birth_wait_ms must be a whole number from 0 to 3600000");
        } else {
            out.birthWaitMs = static_cast<uint32_t>(*value);
        }
    }
}

}  // namespace korvelgw
