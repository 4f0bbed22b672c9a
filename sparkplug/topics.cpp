/*
 * Checks ids, and builds and takes apart the topics of one node. Node() fixes the order of
 * namespace, group, message type and node id; Device() and ParseCommand() build on it, so
 * publishing and matching share one layout. The builders join ids as they stand, so an id has to
 * pass IdProblem() beforehand.
 */
#include "sparkplug/topics.h"

#include <algorithm>

#include "platform/utf8.h"

namespace sparkplug {
std::optional<std::string> IdProblem(std::string_view id) {
    if (id.empty()) return "is empty";
    if (id.find_first_of("+#/") != std::string_view::npos) {
        return "holds +, # or /, which a Sparkplug id may not hold";
    }
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without the cast.
    if (std::any_of(id.begin(), id.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return "holds a control character";
    }
    if (!platform::IsUtf8(id)) return "is not UTF-8 text";
    return std::nullopt;
}

NodeTopics::NodeTopics(std::string group, std::string node)
    : m_group(std::move(group)), m_node(std::move(node)) {}

std::string NodeTopics::Node(std::string_view type) const {
    return std::string(kNamespace) + "/" + m_group + "/" + std::string(type) + "/" + m_node;
}

std::string NodeTopics::Device(std::string_view type, std::string_view device) const {
    return Node(type) + "/" + std::string(device);
}

std::string NodeTopics::HostState(std::string_view host) {
    return std::string(kNamespace) + "/STATE/" + std::string(host);
}

std::optional<NodeTopics::Command> NodeTopics::ParseCommand(std::string_view topic) const {
    std::string node = Node("NCMD");
    if (topic == node) return Command{};
    std::string head = Node("DCMD") + "/";
    // Equal length means an empty device id, which is refused too.
    if (topic.size() <= head.size() || topic.substr(0, head.size()) != head) return std::nullopt;
    std::string_view device = topic.substr(head.size());
    if (device.find('/') != std::string_view::npos) return std::nullopt;
    return Command{false, std::string(device)};
}

}  // namespace sparkplug
