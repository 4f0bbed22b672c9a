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
    // At setup, before any thread offers. Returns the slot.
    size_t Add(size_t channel, std::string topic, std::string address, uint16_t kind,
               ChangeRule rule, std::string tag = {});

    // A value that came from the driver (good) at `wall`/`at`.
    void Offer(size_t slot, double value, WallClock::time_point wall,
               std::chrono::steady_clock::time_point at);
    // Every tag of `channel` goes bad with its last value (a message only where it was good).
    void MarkBad(size_t channel);
    // Every tag that has had a message waits again (a new connection: the broker may have lost
    // what it retained).
    void Requeue();

    struct Ready {
        std::string topic;
        TagMessage message;
    };
    // Up to `count` waiting messages.
    std::vector<Ready> Take(size_t count);
    BoardCounters Counters() const;
    size_t Waiting() const;

  private:
    struct Slot {
        size_t channel = 0;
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

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::deque<size_t> m_waiting;
    BoardCounters m_counters;
};

}  // namespace korvelgw
