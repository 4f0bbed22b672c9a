// The per-tag topics' table: the newest message of every tag and the tags whose message has not
// gone out yet, in the order they changed. Channel threads offer samples; the broker thread takes
// the waiting messages. While the broker is away (or slower than the values), a tag waits with
// its newest message only, so the table never holds more than one message per tag.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/messages.h"
#include "hostcore/change.h"

namespace korvelgw {

using korvelhost::ChangeRule;
using korvelhost::Sample;

struct BoardCounters {
    uint64_t queued = 0;     // messages made (a change)
    uint64_t coalesced = 0;  // messages replaced by a newer one before they went out
    uint64_t taken = 0;      // messages handed to the broker thread
};

class TagBoard {
  public:
    // A tag of `channel` (its run-wide id); any thread. Returns the slot. A topic that a channel
    // stopped by a reload still holds is taken over: its waiting bad message stays, the new
    // channel's first value replaces it, and the topic never has two slots.
    size_t Add(uint64_t channel, std::string topic, std::string address, uint16_t kind,
               ChangeRule rule, std::string tag = {});

    // A value that came from the driver (good) at `wall`/`at`.
    void Offer(size_t slot, double value, WallClock::time_point wall,
               std::chrono::steady_clock::time_point at);
    // Every tag of `channel` goes bad with its last value (a message only where it was good).
    void MarkBad(uint64_t channel);
    // `channel` stopped for good: every tag of it published bad once more (with `publish`), and
    // its slots freed once that message is acknowledged (Release), or at once without.
    void Retire(uint64_t channel, bool publish);
    // The broker acknowledged a retiring slot's last message (as Ready named it).
    void Release(size_t slot, uint64_t generation);
    // Every tag that has had a message waits again (a new connection: the broker may have lost
    // what it retained).
    void Requeue();

    struct Ready {
        std::string topic;
        TagMessage message;
        size_t slot = 0;
        uint64_t generation = 0;
        bool retiring = false;  // the slot's last message: Release it once acknowledged
    };
    // Up to `count` waiting messages.
    std::vector<Ready> Take(size_t count);
    BoardCounters Counters() const;
    size_t Waiting() const;

  private:
    struct Slot {
        uint64_t channel = 0;
        uint64_t generation = 0;  // one more at each takeover or reuse of the slot
        bool retiring = false;
        bool free = false;
        std::string topic;
        std::string address;
        std::string tag;
        uint16_t kind = 0;
        ChangeRule rule;
        std::optional<Sample> last;  // the newest message made
        WallClock::time_point wall{};
        bool waiting = false;
    };
    void Queue(Slot& slot, size_t index, const Sample& sample, WallClock::time_point wall);
    void Bad(Slot& slot, size_t index, std::chrono::steady_clock::time_point now);
    void Free(size_t index);

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::deque<size_t> m_waiting;
    std::vector<size_t> m_free;                          // slots to reuse
    std::unordered_map<std::string, size_t> m_retiring;  // topic -> its retiring slot
    BoardCounters m_counters;
};

}  // namespace korvelgw
