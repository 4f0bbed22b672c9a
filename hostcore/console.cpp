#include "hostcore/console.h"

#include <utility>

#include "hostcore/terminal.h"

namespace korvelhost {

Console::Console(std::string program, std::FILE* out, std::FILE* err)
    : m_program(std::move(program)), m_out(out), m_err(err) {}

Console::~Console() {
    Flush();
}

void Console::Put(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(m_mutex);
    FlushLocked();
    WriteText(stream, text);
}

void Console::PutOut(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!m_hold) {
        WriteText(m_out, text);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_held.empty()) m_heldSince = now;
    m_held += text;
    if (now - m_heldSince >= kHoldAtMost) FlushLocked();
}

void Console::FlushLocked() {
    if (m_held.empty()) return;
    WriteText(m_out, m_held);
    m_held.clear();
}

void Console::Hold(bool hold) {
    std::lock_guard lock(m_mutex);
    if (!hold) FlushLocked();
    m_hold = hold;
}

void Console::Flush() {
    std::lock_guard lock(m_mutex);
    FlushLocked();
}

void Console::Out(const std::string& line) {
    PutOut(line + "\n");
}

void Console::Write(const std::string& text) {
    PutOut(text);
}

void Console::Error(const std::string& message) {
    Put(m_err, m_program + ": " + message + "\n");
}

void Console::Note(const std::string& line) {
    Put(m_err, line + "\n");
}

}  // namespace korvelhost
