/*
 * Keeps a table of slots, one per tag, each with its newest message, and a queue of the slot
 * indexes whose message still has to go out. Add hands out a slot, Offer, MarkBad and Retire store
 * messages through Queue, and Take empties the queue from the front. One mutex guards it all: the
 * public methods lock it, while Queue, Bad and Free expect it to be held already.
 */
#include "gateway/board.h"

#include <algorithm>

namespace korvelgw {

size_t TagBoard::Add(uint64_t channel, std::string topic, std::string address, uint16_t kind,
                     ChangeRule rule, std::string tag) {
    std::lock_guard lock(m_mutex);
    size_t index = m_slots.size();
    if (auto retiring = m_retiring.find(topic); retiring != m_retiring.end()) {
        index = retiring->second;  // its last message and its place in the queue stay
        m_retiring.erase(retiring);
    } else if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        m_slots.emplace_back();
    }
    Slot& slot = m_slots[index];
    // An acknowledgement meant for the former owner must not free the slot: taken over at
    // generation 4 it becomes 5, and a late Release(index, 4) does nothing.
    ++slot.generation;
    slot.channel = channel;
    slot.topic = std::move(topic);
    slot.address = std::move(address);
    slot.tag = std::move(tag);
    slot.kind = kind;
    slot.rule = rule;
    slot.retiring = slot.free = false;
    return index;
}

void TagBoard::Queue(Slot& slot, size_t index, const Sample& sample, WallClock::time_point wall) {
    slot.last = sample;
    slot.wall = wall;
    ++m_counters.queued;
    // The index is in the queue at most once. Values 1, 2 and 3 before a Take leave one entry
    // holding 3, with queued up by 3 and coalesced by 2.
    if (slot.waiting) {
        ++m_counters.coalesced;
        return;
    }
    slot.waiting = true;
    m_waiting.push_back(index);
}

void TagBoard::Offer(size_t index, double value, WallClock::time_point wall,
                     std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(m_mutex);
    if (index >= m_slots.size()) return;
    Slot& slot = m_slots[index];
    if (slot.free || slot.retiring) return;  // a stopped channel's
    Sample sample{true, value, true, at};
    if (!korvelhost::IsChange(slot.last, sample, slot.rule)) return;
    Queue(slot, index, sample, wall);
}

void TagBoard::Bad(Slot& slot, size_t index, std::chrono::steady_clock::time_point now) {
    // Keeps the last value and only marks it not good; a tag without a message yet starts from a
    // default sample.
    Sample sample = slot.last.value_or(Sample{});
    sample.good = false;
    sample.at = now;
    Queue(slot, index, sample, WallClock::now());
}

void TagBoard::MarkBad(uint64_t channel) {
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        // Tags already bad are passed over, so repeated reports add no messages. A tag that never
        // had a message does get a bad one.
        if (slot.free || slot.retiring || slot.channel != channel ||
            (slot.last && !slot.last->good)) {
            continue;
        }
        Bad(slot, i, now);
    }
}

void TagBoard::Retire(uint64_t channel, bool publish) {
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.free || slot.retiring || slot.channel != channel) continue;
        if (!publish) {
            Free(i);
            continue;
        }
        // Bad also where it was already: the message that frees the slot.
        Bad(slot, i, now);
        slot.retiring = true;
        m_retiring[slot.topic] = i;
    }
}

void TagBoard::Release(size_t index, uint64_t generation) {
    std::lock_guard lock(m_mutex);
    if (index >= m_slots.size()) return;
    const Slot& slot = m_slots[index];
    // Requeue may have put the slot back in the queue after its message was taken; then the
    // acknowledgement of the later message frees it.
    if (slot.retiring && slot.generation == generation && !slot.waiting) Free(index);
}

void TagBoard::Free(size_t index) {
    Slot& slot = m_slots[index];
    if (slot.waiting) std::erase(m_waiting, index);
    // Must come before the reset below, which clears the topic used as the key.
    if (slot.retiring) m_retiring.erase(slot.topic);
    const uint64_t generation = slot.generation;
    slot = Slot{};
    slot.generation = generation;
    slot.free = true;
    m_free.push_back(index);
}

void TagBoard::Requeue() {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        // Slots already waiting keep their place; the others join behind them in slot order.
        if (!slot.last || slot.waiting) continue;
        slot.waiting = true;
        m_waiting.push_back(i);
    }
}

std::vector<TagBoard::Ready> TagBoard::Take(size_t count) {
    std::vector<Ready> out;
    std::lock_guard lock(m_mutex);
    while (out.size() < count && !m_waiting.empty()) {
        const size_t index = m_waiting.front();
        Slot& slot = m_slots[index];
        m_waiting.pop_front();
        // Cleared so that the next change queues the slot again; slot.last stays, for IsChange and
        // Requeue.
        slot.waiting = false;
        TagMessage message{slot.kind, slot.last->known, slot.last->value, slot.last->good,
                           slot.wall, slot.address,     slot.tag};
        out.push_back({slot.topic, std::move(message), index, slot.generation, slot.retiring});
        ++m_counters.taken;
    }
    return out;
}

BoardCounters TagBoard::Counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

size_t TagBoard::Waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

}  // namespace korvelgw
