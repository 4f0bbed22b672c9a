/*
 * Connects the host and loop callbacks of a channel to the tag board, the Sparkplug node, the
 * batch spool and the log. ServeLine seats the workers of a line in one loop, which calls the
 * hooks from Plan: waiting writes go first, then values and failures gather in the open batch
 * until the scan ends or the batch gets too old. The batch fields have no lock and belong to the
 * line's thread, whereas the failure texts are read and written under textMutex and the waiting
 * writes under writeMutex. Most hooks end by waking the broker thread.
 */
#include "gateway/channel_worker.h"

#include "hostcore/failure.h"

namespace korvelgw {

using korvelhost::DriverSession;

// The listeners capture this, so the worker and the context it refers to must outlive the host's
// last callback.
ChannelWorker::ChannelWorker(GatewayChannel& channel, const korvelhost::DriverApi& api,
                             const WorkerContext& context)
    : m_channel(channel), m_api(api), m_context(context) {
    channel.host->OnValue([this](const korvelhost::TagValue& v) { OnValue(v); });
    channel.host->OnStatus([this](int code) { OnStatus(code); });
    // The host's one rule: a port that failed makes every tag bad, as a bad report does.
    channel.host->OnBad([this](const std::vector<korvelhost::TagValue>&) {
        if (m_context.config.publish.mode != PublishMode::kBatch) {
            m_context.board.MarkBad(m_channel.id);
        }
        m_context.wake();
    });
    // Messages of the host are kept as the latest failure text, which OnStatus adds to its log
    // line when communication goes bad.
    channel.host->OnMessage([this](const std::string& m) { NoteFailure(m); });
}

korvelhost::PollPlan ChannelWorker::Plan() {
    GatewayChannel& channel = m_channel;
    korvelhost::PollPlan plan;
    plan.reopen = true;
    plan.countScans = m_context.spool != nullptr;  // a batch message per scan
    plan.silence = channel.silence;
    plan.beforeStep = [this](DriverSession& s, korvelhost::StationWatch& station) {
        CarryOutWrites(s, station);
    };
    plan.afterCall = [this](const DriverSession::Call& call) { AfterCall(call); };
    // Scans that brought neither a value nor a failure have no open batch, so nothing is written
    // for them.
    plan.onScan = [this](uint64_t) {
        if (m_channel.batchOpen) FlushBatch();
    };
    plan.onOpenFailed = [this] {
        {
            // The lock must end with this block: OnStatus below takes textMutex itself, and a
            // std::mutex cannot be locked twice by one thread. The text is chosen in order: the
            // host's port failure, an earlier failure, then the fixed words.
            std::lock_guard lock(m_channel.textMutex);
            // The system's reason, once the host knows it.
            m_channel.lastFailure = m_channel.host->PortFailure().value_or(
                m_channel.lastFailure.empty() ? "the port did not open" : m_channel.lastFailure);
        }
        OnStatus(korvel::STATUS_PORT_FAILED);
    };
    plan.onStation = [this](korvelhost::StationChange change,
                            const korvelhost::StationState& state) { NoteStation(change, state); };
    return plan;
}

void ChannelWorker::Finish() {
    if (m_channel.batchOpen) FlushBatch();
}

void ServeLine(const std::vector<ChannelWorker*>& workers, const korvelhost::DriverApi& api,
               korvelhost::StopSignal& stop) {
    // Each session lives on the heap because the seats are built from the sessions themselves
    // while this vector still grows; moving the pointers leaves the sessions where they are.
    std::vector<std::unique_ptr<DriverSession>> sessions;
    std::vector<korvelhost::LineSeat> seats;
    for (ChannelWorker* worker : workers) {
        GatewayChannel& channel = worker->Channel();
        sessions.push_back(std::make_unique<DriverSession>(api, *channel.host,
                                                           korvelhost::SettingsOf(channel.options),
                                                           channel.options.timeoutMs));
        seats.push_back({*sessions.back(), worker->Plan(), channel.counters});
    }
    // Blocks for the life of the line. Only after it returns are the batches finished and the
    // sessions closed, in the order of the workers.
    korvelhost::RunLineLoop(seats, stop);
    for (size_t i = 0; i < workers.size(); ++i) {
        workers[i]->Finish();
        sessions[i]->Close();
    }
}

// What an exchange told of the channel's station: set aside, its tags are bad and the reason is
// the silence in the user's words; answering again, it is said once.
void ChannelWorker::NoteStation(korvelhost::StationChange change,
                                const korvelhost::StationState& state) {
    GatewayChannel& channel = m_channel;
    channel.stationBoard.Set(state);
    // Done before the return below, so the text follows the growing silence even when the state
    // itself did not change.
    if (state.aside) NoteFailure(korvelhost::SilenceText(channel.station, state));
    if (change == korvelhost::StationChange::kNone) return;
    channel.statusChanged = true;
    const std::string head =
        "[" + channel.config.name + "] station " + std::to_string(channel.station);
    if (change == korvelhost::StationChange::kSetAside) {
        if (m_context.config.publish.mode != PublishMode::kBatch) {
            m_context.board.MarkBad(channel.id);
        }
        m_context.log.Warning(head +
                              " set aside: " + korvelhost::SilenceText(channel.station, state) +
                              "; " + korvelhost::RetryText(channel.silence));
    } else {
        m_context.log.Info(head + " answers again");
    }
    m_context.wake();
}

void ChannelWorker::AfterCall(const DriverSession::Call& call) {
    GatewayChannel& channel = m_channel;
    // One poll's values go to the Sparkplug node together.
    if (m_context.sparkplug) m_context.sparkplug->Flush();
    if (call.failed) {
        // NoteFailure locks textMutex on its own, so it has to run before the block that locks it
        // again for the counter.
        NoteFailure(korvelhost::FailureText(call.why));
        {
            std::lock_guard lock(channel.textMutex);
            ++channel.failuresByReason[std::string(mewtocol::FailureKindId(call.why.reason.kind))];
        }
        // A failure opens a batch too, so a scan in which nothing was read can still report its
        // errors.
        OpenBatch(WallClock::now());
        ++channel.batch.errors[std::string(mewtocol::FailureKindId(call.why.reason.kind))];
    }
    // The age is checked only after a call, so a batch can run past the limit by the length of one
    // call. With batchMaxMs at 1000, a call ending at 990 ms leaves it open and the next, ending
    // at 1040 ms, writes it.
    if (channel.batchOpen && std::chrono::steady_clock::now() - channel.batchStarted >=
                                 std::chrono::milliseconds(m_context.config.publish.batchMaxMs)) {
        FlushBatch();
    }
}

void ChannelWorker::OpenBatch(WallClock::time_point ts) {
    GatewayChannel& channel = m_channel;
    // The first value or failure sets the batch's time; later ones leave it alone. The age is
    // measured on the steady clock, which changes to the system time do not move.
    if (channel.batchOpen) return;
    channel.batchOpen = true;
    channel.batchStarted = std::chrono::steady_clock::now();
    channel.batch.ts = ts;
}

void ChannelWorker::OnValue(const korvelhost::TagValue& value) {
    GatewayChannel& channel = m_channel;
    // Values under a name that is not in the channel's tag list are dropped here. The index found
    // serves both the board slot and the Sparkplug device.
    auto it = channel.tagIndex.find(value.name);
    if (it == channel.tagIndex.end()) return;
    if (PublishesTags(m_context.config.publish)) {
        m_context.board.Offer(channel.slots[it->second], value.value, value.wallTime, value.at);
    }
    if (channel.sparkplug) m_context.sparkplug->OnValue(*channel.sparkplug, it->second, value);
    if (m_context.spool) {
        // The batch ends with the scan (ServeChannel).
        OpenBatch(value.wallTime);
        // Keyed by name: if a tag is read twice within one batch, the later value replaces the
        // earlier.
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
    // The builder above holds a reference to this batch, so the reset must stay after Append.
    // Without a spool the gathered batch is simply dropped.
    channel.batch = BatchMessage{};
    channel.batchOpen = false;
    m_context.wake();
}

void ChannelWorker::OnStatus(int code) {
    GatewayChannel& channel = m_channel;
    // The exchange returns the former code in one step, so a code reported twice in a row is
    // logged once. MarkBad still runs on a repeat, and the board passes over tags already bad.
    int before = channel.communication.exchange(code);
    bool bad = code == korvel::STATUS_COMM_BAD || code == korvel::STATUS_PORT_FAILED;
    if (bad && PublishesTags(m_context.config.publish)) m_context.board.MarkBad(channel.id);
    if (channel.sparkplug) m_context.sparkplug->OnStatus(*channel.sparkplug, code);
    if (before != code) {
        channel.statusChanged = true;
        std::lock_guard lock(channel.textMutex);
        const std::string line =
            "[" + channel.config.name + "] communication " + CommunicationName(code) +
            (bad && !channel.lastFailure.empty() ? ": " + channel.lastFailure : "");
        bad ? m_context.log.Warning(line) : m_context.log.Info(line);
    }
    m_context.wake();
}

void ChannelWorker::NoteFailure(const std::string& text) {
    GatewayChannel& channel = m_channel;
    // Callers must not hold textMutex.
    std::lock_guard lock(channel.textMutex);
    channel.lastFailure = text;
}

void ChannelWorker::CarryOutWrites(DriverSession& session, korvelhost::StationWatch& station) {
    GatewayChannel& channel = m_channel;
    std::deque<PendingWrite> writes;
    {
        std::lock_guard lock(channel.writeMutex);
        // Taking the whole queue at once keeps the lock short; writes that arrive during the
        // exchanges below wait for the next step.
        writes.swap(channel.writes);
    }
    for (const PendingWrite& write : writes) {
        // These starting values are the answer when the session is not open; the branches below
        // replace them where another case applies.
        WriteStatus status = WriteStatus::kFailed;
        std::string reason = "the channel's port is not open; nothing was sent";
        auto tag = channel.tagIndex.find(write.tag);
        if (tag == channel.tagIndex.end()) {
            reason = "\"" + write.tag + "\" is no tag of the channel; nothing was sent";
        } else if (session.IsOpen() && station.Aside()) {
            // Never queued for a station that may not come back soon.
            reason = korvelhost::AsideText(channel.station, station.State()) + "; nothing was sent";
        } else if (session.IsOpen()) {
            korvelhost::WriteOutcome outcome =
                korvelhost::WriteOnce(session, write.tag, channel.tags[tag->second], write.value);
            status = outcome.verdict;
            reason = outcome.text;
            // The outcome counts for the station like a read does. If the first of three writes
            // gets the station set aside, the other two are answered by the branch above without
            // being sent.
            const korvelhost::StationChange change =
                station.Note(korvelhost::HeardOf(outcome.sent, outcome.failed, outcome.why),
                             korvelhost::Moment::Now());
            NoteStation(change, station.State());
        }
        AnswerWrite(m_context, channel, write, status, reason);
    }
}

void AnswerWrite(const WorkerContext& context, GatewayChannel& channel, const PendingWrite& write,
                 WriteStatus status, const std::string& reason) {
    // The conditional yields the counter itself, so exactly one is raised; a status that is
    // neither done nor refused counts as failed.
    ++(status == WriteStatus::kDone      ? channel.writesDone
       : status == WriteStatus::kRefused ? channel.writesRefused
                                         : channel.writesFailed);
    auto tag = channel.tagIndex.find(write.tag);
    // The node is told by tag index, so a Sparkplug write naming an unknown tag takes the general
    // answer below. A write marked sparkplug needs channel.sparkplug to be set.
    if (write.sparkplug && tag != channel.tagIndex.end()) {
        context.sparkplug->OnWriteOutcome(*channel.sparkplug, tag->second,
                                          status == WriteStatus::kDone, reason);
        return;
    }
    context.answer(
        &channel,
        {channel.config.name, write.tag, write.id, write.responseTopic, write.correlationData},
        status, reason);
}

}  // namespace korvelgw
