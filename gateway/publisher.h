// What goes out to the broker and its bookkeeping: the write results waiting (queued from any
// thread), the messages in flight and what each was, the spool's batches in flight (the spool
// is acknowledged in order), and the window that tags, batches and results share. Everything
// but QueueResult runs on the broker thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "gateway/board.h"
#include "gateway/mqtt_link.h"
#include "gateway/spool.h"

namespace korvelgw {

class Publisher {
  public:
    // What a message in flight is, for the bookkeeping once it is acknowledged or lost.
    enum class Kind { kTag, kBatch, kResult, kStatus };
    // Hands a message to the broker link: its message id, or nothing when the link refused.
    using PublishFunction = std::function<std::optional<int>(const Outgoing& message)>;

    Publisher(PublishFunction publish, TagBoard& board, Spool* spool, int qos, size_t window);

    // Any thread: a write result to go out; false (and counted) when too many wait already.
    bool QueueResult(Outgoing result);

    // A tag's message names its board slot (`ready`): a retiring slot is released at its
    // acknowledgement.
    bool Send(const Outgoing& message, Kind kind, SpoolPosition end = {},
              const TagBoard::Ready* ready = nullptr);
    void OnAcknowledged(int mid, bool accepted);
    // What was not acknowledged goes again on the next connection.
    void OnDisconnected();
    // Results first, then the tags and the batches, as far as the window goes.
    void Pump();
    // Nothing waits to go out (tags, results).
    bool Drained();
    // Every message but batches was acknowledged (batches stay in the spool when cut off).
    bool OnlyBatchesInFlight() const;

    uint64_t TagsPublished() const noexcept { return m_tagsPublished; }
    uint64_t BatchesPublished() const noexcept { return m_batchesPublished; }
    uint64_t Rejected() const noexcept { return m_rejected; }
    uint64_t ResultsDropped() const noexcept { return m_resultsDropped.load(); }

  private:
    size_t Room() const;
    void PumpBatches();

    PublishFunction m_publish;
    TagBoard& m_board;
    Spool* const m_spool;
    const int m_qos;
    const size_t m_window;

    std::mutex m_resultMutex;
    std::deque<Outgoing> m_results;
    std::atomic<uint64_t> m_resultsDropped{0};

    struct InFlight {
        Kind kind = Kind::kStatus;
        Outgoing result;  // for a write result, sent again after a lost connection
        std::optional<std::pair<size_t, uint64_t>> release;  // a retiring slot and its generation
    };
    std::map<int, InFlight> m_inFlight;
    struct SpoolFlight {
        int mid;
        SpoolPosition end;
        bool acked;
    };
    std::deque<SpoolFlight> m_spoolFlights;
    uint64_t m_tagsPublished = 0, m_batchesPublished = 0, m_rejected = 0;
};

}  // namespace korvelgw
