/*
 * Fills one window of unacknowledged messages from three sources: a locked queue of results, the
 * tag board and the spool. Pump takes from them as far as there is room, and Send notes under the
 * message id what was sent. OnAcknowledged uses that note to release a board slot or move the
 * spool on. When the connection is lost the notes are cleared, with results going back to their
 * queue and the spool rewound.
 */
#include "gateway/publisher.h"

namespace korvelgw {
namespace {

constexpr size_t kMaxWaitingResults = 10000;

}  // namespace

Publisher::Publisher(PublishFunction publish, TagBoard& board, Spool* spool, int qos, size_t window)
    : m_publish(std::move(publish)), m_board(board), m_spool(spool), m_qos(qos), m_window(window) {}

bool Publisher::QueueResult(Outgoing result) {
    std::lock_guard lock(m_resultMutex);
    // A full queue turns away the new result; those already waiting keep their places.
    if (m_results.size() >= kMaxWaitingResults) {
        ++m_resultsDropped;
        return false;
    }
    m_results.push_back(std::move(result));
    return true;
}

void Publisher::OnDisconnected() {
    // The batches again from the spool, the results from their queue; the tags are all queued
    // again at connect.
    std::deque<Outgoing> again;
    for (auto& [mid, flight] : m_inFlight) {
        if (flight.kind == Kind::kResult) again.push_back(std::move(flight.result));
    }
    m_inFlight.clear();
    m_spoolFlights.clear();
    if (m_spool) m_spool->Rewind();
    std::lock_guard lock(m_resultMutex);
    // Put in front of those that were queued meanwhile, so the older results go out first.
    m_results.insert(m_results.begin(), again.begin(), again.end());
}

void Publisher::OnAcknowledged(int mid, bool accepted) {
    auto it = m_inFlight.find(mid);
    // An id without a note, such as one cleared by OnDisconnected, changes no counter and no slot.
    if (it == m_inFlight.end()) return;
    Kind kind = it->second.kind;
    if (auto release = it->second.release) m_board.Release(release->first, release->second);
    m_inFlight.erase(it);
    // A rejection settles the message as an acceptance does: a rejected batch still leaves the
    // spool and is counted in both figures.
    if (!accepted) ++m_rejected;
    if (kind == Kind::kTag) ++m_tagsPublished;
    if (kind != Kind::kBatch) return;
    ++m_batchesPublished;
    for (auto& flight : m_spoolFlights) {
        if (flight.mid == mid) flight.acked = true;
    }
    // The spool moves on from the oldest batch only. With batches 5, 6 and 7 in flight,
    // acknowledging 6 and 7 moves nothing; once 5 follows, all three are passed on in turn.
    while (!m_spoolFlights.empty() && m_spoolFlights.front().acked) {
        m_spool->Acknowledge(m_spoolFlights.front().end);
        m_spoolFlights.pop_front();
    }
}

bool Publisher::Send(const Outgoing& message, Kind kind, SpoolPosition end,
                     const TagBoard::Ready* ready) {
    std::optional<int> mid = m_publish(message);
    if (!mid) return false;
    // Just a result keeps its whole message here, since no other place holds it once it has left
    // the queue.
    InFlight flight{kind, kind == Kind::kResult ? message : Outgoing{}, std::nullopt};
    if (ready && ready->retiring) flight.release = {ready->slot, ready->generation};
    m_inFlight[*mid] = std::move(flight);
    if (kind == Kind::kBatch) m_spoolFlights.push_back({*mid, end, false});
    // QoS 0: the library reports it as sent before it returns, or never.
    if (message.qos == 0) OnAcknowledged(*mid, true);
    return true;
}

size_t Publisher::Room() const {
    // Status messages are sent without asking for room, so more than the window can be in flight.
    // The comparison keeps the unsigned subtraction from wrapping: 1001 in flight of 1000 gives 0.
    return m_inFlight.size() < m_window ? m_window - m_inFlight.size() : 0;
}

void Publisher::Pump() {
    while (Room() > 0) {
        Outgoing result;
        {
            // Held only to take one result, so that threads calling QueueResult do not wait while
            // the link publishes.
            std::lock_guard lock(m_resultMutex);
            if (m_results.empty()) break;
            result = std::move(m_results.front());
            m_results.pop_front();
        }
        if (!Send(result, Kind::kResult)) {
            std::lock_guard lock(m_resultMutex);
            m_results.push_front(std::move(result));
            return;
        }
    }
    // Tags and batches share the window, so that neither starves the other when values come
    // faster than the broker takes them.
    size_t tagRoom = m_spool ? Room() / 2 : Room();
    // With 1000 free and a spool, at most 500 tags are taken here, and the batches get the rest.
    if (tagRoom > 0) {
        for (auto& ready : m_board.Take(tagRoom)) {
            Send({ready.topic, TagPayload(ready.message), m_qos, true, {}}, Kind::kTag, {}, &ready);
        }
    }
    PumpBatches();
}

void Publisher::PumpBatches() {
    if (!m_spool || Room() == 0) return;
    // The room is counted anew after the tags, so batches also use what the tags left of their
    // half.
    for (auto& entry : m_spool->Take(Room())) {
        Outgoing batch{entry.record.topic, std::move(entry.record.payload), m_qos, false, {}};
        if (!Send(batch, Kind::kBatch, entry.end)) {
            m_spool->Rewind();
            break;
        }
    }
}

bool Publisher::Drained() {
    if (m_board.Waiting() > 0) return false;
    std::lock_guard lock(m_resultMutex);
    return m_results.empty();
}

bool Publisher::OnlyBatchesInFlight() const {
    for (const auto& [mid, flight] : m_inFlight) {
        if (flight.kind != Kind::kBatch) return false;
    }
    return true;
}

}  // namespace korvelgw
