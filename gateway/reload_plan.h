// What a reload changes: the running configuration against the new one, channel by channel.
// Pure: the caller has read both files and every tag file.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gateway/config.h"

namespace korvelgw {

struct ReloadPlan {
    std::vector<std::string> keep;     // unchanged: they go on polling untouched
    std::vector<std::string> restart;  // device, settings, tags or their rules changed
    std::vector<std::string> start;    // new
    std::vector<std::string> stop;     // gone: their tags are published bad once
    bool broker = false;  // [broker] (or the node's client id) changed: the connections made again
    bool http = false;    // [http] changed: the endpoints listen again
    // What a reload cannot change in a running gateway (the spool's folder, the publish mode,
    // the Sparkplug node's identity):
    // each such change in plain words. Not empty: the reload is refused whole.
    std::vector<std::string> refused;

    bool Empty() const {
        return restart.empty() && start.empty() && stop.empty() && !broker && !http;
    }
};

// `tagsBefore`/`tagsAfter`: each channel's tag list as loaded, in any stable text form, so that
// an edited tag file restarts its channel though its name stayed.
ReloadPlan PlanReload(const GatewayConfig& before, const GatewayConfig& after,
                      const std::map<std::string, std::string>& tagsBefore,
                      const std::map<std::string, std::string>& tagsAfter);

}  // namespace korvelgw
