// The running gateway as the HTTP endpoints show it: a snapshot of its channels, tags, broker
// and spool, and the server started beside the other threads.
#include "gateway/runtime.h"
#include "hostcore/failure.h"

namespace korvelgw {
namespace {

// Copies one channel into plain values. The failure map and the last failure's text are read under
// the channel's textMutex, which is held only for those last fields.
http::ChannelView ChannelViewOf(const GatewayChannel& channel) {
    http::ChannelView view;
    view.name = channel.config.name;
    view.device = channel.config.device;
    view.state = CommunicationName(channel.communication);
    view.valuesPerSecond = channel.valuesPerSecond;
    view.values = channel.host ? channel.host->Counters().valuesDelivered : 0;
    view.transactions = channel.counters.transactions;
    view.writesDone = channel.writesDone;
    view.writesFailed = channel.writesFailed;
    view.writesRefused = channel.writesRefused;
    view.stationsSetAside = channel.stationBoard.Get().aside ? 1 : 0;  // a channel is one station
    std::lock_guard lock(channel.textMutex);
    view.failures = channel.failuresByReason;
    view.lastFailure = channel.lastFailure;
    return view;
}

// Why a tag is not good, in the words of the failure that made it so.
std::string TagReason(const korvelhost::TagValue& value, const http::ChannelView& channel) {
    // The most specific cause wins: the tag's own failure, then the channel's, then the plain fact
    // that no value has come. State "unknown" passes the second test, so an unread tag there gets
    // "not read yet".
    if (value.problem) {
        return korvelhost::FailureText(value.problem->why) + " (" + value.problem->where + ")";
    }
    if (channel.state != "good" && channel.state != "unknown") {
        return channel.lastFailure.empty() ? "communication " + channel.state : channel.lastFailure;
    }
    if (!value.known) return "not read yet";
    return {};
}

void AddTags(const GatewayChannel& channel, const http::ChannelView& view,
             std::vector<http::TagView>& out) {
    auto now = std::chrono::steady_clock::now();
    for (const korvelhost::TagValue& value : channel.host->Snapshot()) {
        if (!channel.tagIndex.count(value.name)) continue;
        http::TagView tag;
        tag.channel = channel.config.name;
        tag.name = value.name;
        tag.address = value.address;
        tag.value = ValueJson(value.kind, value.known, value.value);
        // A value read earlier stays in the answer with its time when the tag or the line fails;
        // only the quality turns bad, so a reader must look at both.
        tag.good = value.known && !value.problem && view.state == "good";
        if (value.known) {
            tag.ts = IsoTime(value.wallTime);
            // The age is a difference of steady clock times, so setting the system clock does not
            // change it, unlike ts, which is wall time.
            tag.ageMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - value.at).count();
        }
        if (!tag.good) tag.reason = TagReason(value, view);
        out.push_back(std::move(tag));
    }
}

}  // namespace

// Called on the HTTP server's threads while the gateway runs, so the configuration, the reload
// outcome and the channel list are each read under their own mutex. The first two locks end with
// their blocks, before the channel lock is taken.
http::GatewayView Gateway::View(bool withTags) const {
    http::GatewayView view;
    view.version = KORVEL_VERSION;
    {
        std::lock_guard lock(m_configMutex);
        view.clientId = m_config.broker.clientId;
        view.brokerUrl = m_config.broker.url;
        view.topicPrefix = m_config.broker.topicPrefix;
    }
    {
        std::lock_guard lock(m_reloadMutex);
        if (m_reload) {
            view.reload = m_reload->text;
            view.reloadFailed = !m_reload->ok;
        }
    }
    view.brokerConnected = m_brokerConnected;
    view.brokerConnections = m_connections;
    view.started = m_started;
    BoardCounters board = m_board.Counters();
    view.tagMessages = board.queued;
    view.tagMessagesCoalesced = board.coalesced;
    if (m_spool) {
        SpoolCounters spool = m_spool->Counters();
        // Filled by position: the order must follow SpoolView's fields, which share one type, so a
        // swap would still compile.
        view.spool = http::SpoolView{spool.pending, spool.bytes, spool.limit, spool.overflow};
    }
    // Shared, so that several requests can read at once; held to the end because the loop follows
    // raw pointers to the channels.
    std::shared_lock channels(m_channelsMutex);
    for (const GatewayChannel* channel : m_channels) {
        view.channels.push_back(ChannelViewOf(*channel));
        if (withTags) AddTags(*channel, view.channels.back(), view.tags);
    }
    return view;
}

void Gateway::ServeHttp() {
    const HttpConfig& config = m_config.http;
    if (!config.enabled) return;
    // The server keeps a reference to this gateway and calls View through it, so it must not
    // outlive the gateway.
    m_http = std::make_unique<http::HttpServer>(*this, m_httpToken);
    if (auto problem = m_http->Start(config.host, config.port)) {
        m_log.Error("http: " + *problem + "; the gateway runs on without its endpoints");
        m_http.reset();
        return;
    }
    m_log.Info("http: health, metrics and the status page on http://" + config.listen + "/");
}

void Gateway::MeasureRates() {
    auto now = std::chrono::steady_clock::now();
    for (GatewayChannel* channel : m_channels) {  // the main thread's own: it alone changes them
        uint64_t values = channel->host->Counters().valuesDelivered;
        auto elapsed = std::chrono::duration<double>(now - channel->rateSince).count();
        // A default time_point means that no measurement has begun: the first call only sets the
        // starting point, as a rate counted from there would mean nothing.
        if (channel->rateSince == std::chrono::steady_clock::time_point{}) {
            channel->rateSince = now;
            channel->rateValues = values;
        } else if (elapsed >= 1.0) {
            // Calls within a second of the last measurement change nothing. 300 more values after
            // 1.5 seconds give 200 per second.
            channel->valuesPerSecond = static_cast<double>(values - channel->rateValues) / elapsed;
            channel->rateSince = now;
            channel->rateValues = values;
        }
    }
}

}  // namespace korvelgw
