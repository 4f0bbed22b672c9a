#include "gateway/board.h"

namespace korvelgw {

size_t TagBoard::Add(size_t channel, std::string topic, std::string address, uint16_t kind,
                     ChangeRule rule, std::string tag) {
    std::lock_guard lock(m_mutex);
    Slot slot;
    slot.channel = channel;
    slot.topic = std::move(topic);
    slot.address = std::move(address);
    slot.tag = std::move(tag);
    slot.kind = kind;
    slot.rule = rule;
    m_slots.push_back(std::move(slot));
    return m_slots.size() - 1;
}

void TagBoard::Queue(Slot& slot, size_t index, const Sample& sample, WallClock::time_point wall) {
    slot.last = sample;
    slot.wall = wall;
    ++m_counters.queued;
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
    Sample sample{true, value, true, at};
    if (!korvelhost::IsChange(slot.last, sample, slot.rule)) return;
    Queue(slot, index, sample, wall);
}

void TagBoard::MarkBad(size_t channel) {
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.channel != channel || (slot.last && !slot.last->good)) continue;
        Sample sample = slot.last.value_or(Sample{});
        sample.good = false;
        sample.at = now;
        Queue(slot, i, sample, WallClock::now());
    }
}

void TagBoard::Requeue() {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (!slot.last || slot.waiting) continue;
        slot.waiting = true;
        m_waiting.push_back(i);
    }
}

std::vector<TagBoard::Ready> TagBoard::Take(size_t count) {
    std::vector<Ready> out;
    std::lock_guard lock(m_mutex);
    while (out.size() < count && !m_waiting.empty()) {
        Slot& slot = m_slots[m_waiting.front()];
        m_waiting.pop_front();
        slot.waiting = false;
        TagMessage message{slot.kind, slot.last->known, slot.last->value, slot.last->good,
                           slot.wall, slot.address,     slot.tag};
        out.push_back({slot.topic, std::move(message)});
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
