/*
 * Compares the running configuration with a new one and sorts the differences into a plan.
 * Channels are matched by name, then compared by their settings and by the text of their tag
 * lists. Changes that cannot be applied to a running gateway become reasons for refusal. Nothing
 * is applied here, and the rest of the plan is filled in even when there are refusals, so the
 * caller has to look at those first.
 */
#include "gateway/reload_plan.h"

#include <tuple>

namespace korvelgw {
namespace {

// Everything of a channel that its driver or its publishing depends on (not where the table
// stands in the file).
auto Substance(const ChannelConfig& c) {
    // A tuple of references, valid while `c` lives. A new field that the driver or the publishing
    // depends on must be added here, or an edit to it leaves the channel among those kept.
    return std::tie(c.device, c.settings, c.timeoutMs, c.tagsFile, c.writable, c.deadband,
                    c.maxIntervalMs);
}

auto Substance(const BrokerConfig& b) {
    // The QoS and the topic prefix stand here and in RefusedChanges: a change to either sets
    // plan.broker and also refuses the reload, which Reload checks before it reconnects.
    return std::tie(b.url, b.clientId, b.username, b.passwordFile, b.passwordEnv, b.caFile,
                    b.certFile, b.keyFile, b.insecure, b.allowPlainPassword, b.qos, b.topicPrefix,
                    b.protocol, b.keepaliveSeconds, b.reconnectMinMs, b.reconnectMaxMs);
}

// The pointer leads into `config` and lasts no longer than its channel list; null means that no
// channel has the name.
const ChannelConfig* Find(const GatewayConfig& config, const std::string& name) {
    for (const auto& channel : config.channels) {
        if (channel.name == name) return &channel;
    }
    return nullptr;
}

std::string TagsOf(const std::map<std::string, std::string>& tags, const std::string& name) {
    auto it = tags.find(name);
    return it == tags.end() ? std::string() : it->second;
}

// Each check adds its own reason and none ends the search, so a single refusal can name several
// changes.
void RefusedChanges(const GatewayConfig& before, const GatewayConfig& after, ReloadPlan& plan) {
    const PublishConfig& a = before.publish;
    const PublishConfig& b = after.publish;
    if (a.mode != b.mode) plan.refused.push_back("[publish] mode changed");
    if (a.spoolDir != b.spoolDir) plan.refused.push_back("[publish] spool_dir changed");
    if (a.queueLimit != b.queueLimit) plan.refused.push_back("[publish] queue_limit changed");
    if (a.batchMaxMs != b.batchMaxMs) plan.refused.push_back("[publish] batch_max_ms changed");
    if (a.statusIntervalMs != b.statusIntervalMs) {
        plan.refused.push_back("[publish] status_interval_ms changed");
    }
    if (before.broker.topicPrefix != after.broker.topicPrefix) {
        plan.refused.push_back("[broker] topic_prefix changed (every topic would change)");
    }
    if (before.broker.qos != after.broker.qos) {
        plan.refused.push_back("[broker] qos changed (messages in flight were sent with the old)");
    }
    if (before.write.maxAgeMs != after.write.maxAgeMs) {
        plan.refused.push_back("[write] max_age_ms changed");
    }
    // The node's client id goes with [broker] (a reconnection); the rest is who the node is.
    SparkplugConfig node = after.sparkplug;
    // With nothing but the client id edited, the copy equals the old node and no reason is added;
    // PlanReload turns that edit into plan.broker while the node is enabled.
    node.clientId = before.sparkplug.clientId;
    if (!(node == before.sparkplug)) {
        plan.refused.push_back(
            "[sparkplug] changed (the node's name, its primary host or whether it runs)");
    }
}

}  // namespace

ReloadPlan PlanReload(const GatewayConfig& before, const GatewayConfig& after,
                      const std::map<std::string, std::string>& tagsBefore,
                      const std::map<std::string, std::string>& tagsAfter) {
    ReloadPlan plan;
    RefusedChanges(before, after, plan);
    plan.broker =
        Substance(before.broker) != Substance(after.broker) ||
        (after.sparkplug.enabled && before.sparkplug.clientId != after.sparkplug.clientId);
    plan.http = !(before.http == after.http);
    // Matching goes by name alone, so a renamed channel is a new one here and a stopped one in the
    // loop below: renaming `a` to `b` gives start = b, stop = a.
    for (const auto& channel : after.channels) {
        const ChannelConfig* old = Find(before, channel.name);
        if (!old) {
            plan.start.push_back(channel.name);
        } else if (Substance(*old) != Substance(channel) ||
                   TagsOf(tagsBefore, channel.name) != TagsOf(tagsAfter, channel.name)) {
            plan.restart.push_back(channel.name);
        } else {
            plan.keep.push_back(channel.name);
        }
    }
    for (const auto& channel : before.channels) {
        if (!Find(after, channel.name)) plan.stop.push_back(channel.name);
    }
    return plan;
}

}  // namespace korvelgw
