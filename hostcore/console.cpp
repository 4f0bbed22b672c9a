/*
 * Puts the output of several threads in order on two streams and can batch standard output while
 * held. PutOut either queues an item under m_mutex or writes it under m_write; FlushHeld empties
 * the queue ahead of a direct write, so that the order survives. Hold starts a writer thread that
 * flushes by age, and ends it again.
 */
#include "hostcore/console.h"

#include <utility>

#include "hostcore/interrupts.h"
#include "hostcore/terminal.h"

namespace korvelhost {

Console::Console(std::string program, std::FILE* out, std::FILE* err)
    : m_program(std::move(program)), m_out(out), m_err(err) {}

Console::~Console() {
    StopWriter();
    Flush();
}

void Console::Put(std::FILE* stream, const std::string& text) {
    std::lock_guard write(m_write);
    FlushHeld();
    WriteText(stream, text);
}

void Console::PutOut(Held item) {
    {
        std::lock_guard lock(m_mutex);
        if (m_hold) {
            if (m_held.empty()) {
                // Only the first item sets the age and wakes the writer: lines added 30 and 60 ms
                // later still go out with it at about 100 ms.
                m_heldSince = std::chrono::steady_clock::now();
                m_wake.notify_one();
            }
            m_held.push_back(std::move(item));
            return;
        }
    }
    std::lock_guard write(m_write);
    FlushHeld();
    WriteText(m_out, item.make ? item.make() + "\n" : item.text);
}

// Swaps the queue out under m_mutex and formats it after letting go, so that threads adding lines
// wait neither for a make callback nor for the stream.
void Console::FlushHeld() {
    std::vector<Held> held;
    {
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
    }
    if (held.empty()) return;
    std::string text;
    for (const Held& item : held) text += item.make ? item.make() + "\n" : item.text;
    WriteText(m_out, text);
}

void Console::WriteOnAge() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_held.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto due = m_heldSince + kHoldAtMost;
        if (std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        // Flush takes m_write and then m_mutex, so keeping m_mutex here would deadlock.
        lock.unlock();
        Flush();
        lock.lock();
    }
}

void Console::StopWriter() {
    if (!m_writer.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
    m_stop = false;
}

void Console::Hold(bool hold) {
    if (!hold) {
        // Joined before m_write is taken, because the writer may still need that lock for a last
        // Flush.
        StopWriter();
        std::lock_guard write(m_write);
        FlushHeld();
        std::lock_guard lock(m_mutex);
        m_hold = false;
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    if (!m_writer.joinable()) m_writer = ThreadWithoutInterrupts([this] { WriteOnAge(); });
}

void Console::Flush() {
    std::lock_guard write(m_write);
    FlushHeld();
}

void Console::Out(const std::string& line) {
    PutOut({line + "\n", {}});
}

void Console::OutLater(std::function<std::string()> make) {
    PutOut({{}, std::move(make)});
}

void Console::Write(const std::string& text) {
    PutOut({text, {}});
}

void Console::Error(const std::string& message) {
    Put(m_err, m_program + ": " + message + "\n");
}

void Console::Note(const std::string& line) {
    Put(m_err, line + "\n");
}

}  // namespace korvelhost
