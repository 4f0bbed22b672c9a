#include "gateway/channel_worker.h"

#include "hostcore/failure.h"

namespace korvelgw {

using korvelhost::DriverSession;

ChannelWorker::ChannelWorker(GatewayChannel& channel, const korvelhost::DriverApi& api,
                             const WorkerContext& context)
    : m_channel(channel), m_api(api), m_context(context) {
    channel.host->OnValue([this](const korvelhost::TagValue& v) { OnValue(v); });
    channel.host->OnStatus([this](int code) { OnStatus(code); });
    channel.host->OnMessage([this](const std::string& m) { NoteFailure(m); });
}

void ChannelWorker::Serve(korvelhost::StopSignal& stop) {
    GatewayChannel& channel = m_channel;
    DriverSession session(m_api, *channel.host, korvelhost::SettingsOf(channel.options),
                          channel.options.timeoutMs);
    korvelhost::PollPlan plan;
    plan.reopen = true;
    plan.countScans = m_context.spool != nullptr;  // a batch message per scan
    plan.beforeStep = [&](DriverSession& s) { CarryOutWrites(s); };
    plan.afterCall = [&](const DriverSession::Call& call) { AfterCall(call); };
    plan.onScan = [&](uint64_t) {
        if (channel.batchOpen) FlushBatch();
    };
    plan.onOpenFailed = [&] {
        {
            std::lock_guard lock(channel.textMutex);
            if (channel.lastFailure.empty()) channel.lastFailure = "the port did not open";
        }
        OnStatus(korvel::STATUS_PORT_FAILED);
    };
    korvelhost::RunChannelLoop(session, plan, stop, channel.counters);
    if (channel.batchOpen) FlushBatch();
    session.Close();
}

void ChannelWorker::AfterCall(const DriverSession::Call& call) {
    GatewayChannel& channel = m_channel;
    if (call.failed) {
        NoteFailure(korvelhost::FailureText(call.why));
        OpenBatch(WallClock::now());
        ++channel.batch.errors[std::string(mewtocol::FailureKindId(call.why.reason.kind))];
    }
    if (channel.batchOpen && std::chrono::steady_clock::now() - channel.batchStarted >=
                                 std::chrono::milliseconds(m_context.config.publish.batchMaxMs)) {
        FlushBatch();
    }
}

void ChannelWorker::OpenBatch(WallClock::time_point ts) {
    GatewayChannel& channel = m_channel;
    if (channel.batchOpen) return;
    channel.batchOpen = true;
    channel.batchStarted = std::chrono::steady_clock::now();
    channel.batch.ts = ts;
}

void ChannelWorker::OnValue(const korvelhost::TagValue& value) {
    GatewayChannel& channel = m_channel;
    auto it = channel.tagIndex.find(value.name);
    if (it == channel.tagIndex.end()) return;
    if (m_context.config.publish.mode != PublishMode::kBatch) {
        m_context.board.Offer(channel.slots[it->second], value.value, value.wallTime, value.at);
    }
    if (m_context.spool) {
        // The batch ends with the scan (ServeChannel).
        OpenBatch(value.wallTime);
        channel.batch.values[value.name] = ValueJson(value.kind, true, value.value);
    }
    m_context.wake();
}

void ChannelWorker::FlushBatch() {
    GatewayChannel& channel = m_channel;
    if (m_context.spool) {
        const BatchMessage& batch = channel.batch;
        m_context.spool->Append(m_context.topics.Batch(channel.config.name),
                                [&batch](uint64_t seq) {
                                    BatchMessage numbered = batch;
                                    numbered.seq = seq;
                                    return BatchPayload(numbered);
                                });
    }
    channel.batch = BatchMessage{};
    channel.batchOpen = false;
    m_context.wake();
}

void ChannelWorker::OnStatus(int code) {
    GatewayChannel& channel = m_channel;
    int before = channel.communication.exchange(code);
    bool bad = code == korvel::STATUS_COMM_BAD || code == korvel::STATUS_PORT_FAILED;
    if (bad && m_context.config.publish.mode != PublishMode::kBatch)
        m_context.board.MarkBad(channel.index);
    if (before != code) {
        channel.statusChanged = true;
        std::lock_guard lock(channel.textMutex);
        m_context.console.Error(
            "[" + channel.config.name + "] communication " + CommunicationName(code) +
            (bad && !channel.lastFailure.empty() ? ": " + channel.lastFailure : ""));
    }
    m_context.wake();
}

void ChannelWorker::NoteFailure(const std::string& text) {
    GatewayChannel& channel = m_channel;
    std::lock_guard lock(channel.textMutex);
    channel.lastFailure = text;
}

void ChannelWorker::CarryOutWrites(DriverSession& session) {
    GatewayChannel& channel = m_channel;
    std::deque<PendingWrite> writes;
    {
        std::lock_guard lock(channel.writeMutex);
        writes.swap(channel.writes);
    }
    for (const PendingWrite& write : writes) {
        WriteStatus status = WriteStatus::kFailed;
        std::string reason = "the channel's port is not open; nothing was sent";
        auto tag = channel.tagIndex.find(write.tag);
        if (tag == channel.tagIndex.end()) {
            reason = "\"" + write.tag + "\" is no tag of the channel; nothing was sent";
        } else if (session.IsOpen()) {
            korvelhost::WriteOutcome outcome =
                korvelhost::WriteOnce(session, write.tag, channel.tags[tag->second], write.value);
            status = outcome.verdict;
            reason = outcome.text;
        }
        ++(status == WriteStatus::kDone      ? channel.writesDone
           : status == WriteStatus::kRefused ? channel.writesRefused
                                             : channel.writesFailed);
        m_context.answer(
            &channel,
            {channel.config.name, write.tag, write.id, write.responseTopic, write.correlationData},
            status, reason);
    }
}

}  // namespace korvelgw
