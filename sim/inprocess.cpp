/*
 * Plays the simulated line against the caller's clock: Send, Available and Receive begin with
 * Advance, which does whatever has become due since the last call. Bytes pass from the assembler
 * into a queue of frames with arrival times, are answered one at a time, and the reply characters
 * collect in m_arrived until Receive takes them.
 */
#include "sim/inprocess.h"

#include <algorithm>
#include <cstdio>

namespace mewsim {

InProcessSimulator::InProcessSimulator(const SimOptions& options)
    : m_line(options),
      m_nextDemo(Clock::now() + std::chrono::milliseconds(Controller::kDemoStepMs)) {
    if (options.paceBaud != 0) m_charTime = CharTime(options.paceBaud, options.bitsPerChar);
}

void InProcessSimulator::Send(std::string_view bytes, Clock::time_point now) {
    Advance(now);
    // A frame split over several calls counts as arrived with the call that brings its CR.
    for (auto& frame : m_in.Feed(bytes)) m_frames.push_back({std::move(frame), now});
    Advance(now);
}

size_t InProcessSimulator::Available(Clock::time_point now) {
    Advance(now);
    return m_arrived.size();
}

size_t InProcessSimulator::Receive(char* buffer, size_t capacity, Clock::time_point now) {
    Advance(now);
    size_t n = std::min(capacity, m_arrived.size());
    std::copy_n(m_arrived.begin(), n, buffer);
    m_arrived.erase(0, n);
    return n;
}

void InProcessSimulator::Advance(Clock::time_point now) {
    if (m_line.options().demo) {
        const auto step = std::chrono::milliseconds(Controller::kDemoStepMs);
        for (int i = 0; now >= m_nextDemo && i < 100; ++i) {
            m_line.DemoStep();
            m_nextDemo += step;
        }
        if (now >= m_nextDemo) m_nextDemo = now + step;  // far behind: skip, no burst
    }
    for (;;) {
        if (m_out.empty()) {
            if (m_frames.empty()) return;
            // Half duplex: a frame is taken once it has arrived and the line is free.
            const Clock::time_point start = std::max(m_frames.front().arrived, m_lineFree);
            if (start > now) return;
            const std::string frame = std::move(m_frames.front().frame);
            m_frames.pop_front();
            Reply reply = ServeFrame(m_line, frame);
            // An empty reply leaves m_lineFree alone, so the next queued frame is considered at
            // once.
            if (reply.bytes.empty()) continue;
            m_out = std::move(reply.bytes);
            m_sent = 0;
            // Counted from start, not now, so a caller that looks rarely does not shift the
            // reply's times.
            m_schedule = {start + std::chrono::milliseconds(reply.delayMs), m_charTime,
                          m_out.size()};
        }
        size_t due = m_schedule.DueBy(now);
        if (due > m_sent) {
            m_arrived.append(m_out, m_sent, due - m_sent);
            m_sent = due;
        }
        if (m_sent < m_out.size()) return;
        // When paced, this is the last character's arrival: 9 characters of 1 ms each, due at 50
        // ms, free the line at 59 ms.
        m_lineFree = m_charTime.count() > 0 ? m_schedule.NextAt(m_out.size() - 1) : m_schedule.due;
        m_out.clear();
    }
}

}  // namespace mewsim
