// Sparkplug B topics of one edge node: spBv1.0/<group>/<type>/<node>[/<device>], and the
// primary host's spBv1.0/STATE/<host>. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sparkplug {

inline constexpr std::string_view kNamespace = "spBv1.0";

// Why `id` cannot be a group, node, device or host id (empty, holds +, / or #, a control
// character, not UTF-8), or nothing.
std::optional<std::string> IdProblem(std::string_view id);

class NodeTopics {
  public:
    NodeTopics(std::string group, std::string node);
    std::string Node(std::string_view type) const;  // NBIRTH, NDEATH, NDATA, NCMD
    std::string Device(std::string_view type, std::string_view device) const;
    std::string DeviceCommandFilter() const { return Device("DCMD", "+"); }
    static std::string HostState(std::string_view host);

    struct Command {
        bool node = true;    // NCMD; false: DCMD
        std::string device;  // DCMD only
    };
    // What a command topic of this node names, or nothing when it is none.
    std::optional<Command> ParseCommand(std::string_view topic) const;

  private:
    std::string m_group, m_node;
};

}  // namespace sparkplug
