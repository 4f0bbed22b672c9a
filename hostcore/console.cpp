#include "hostcore/console.h"

#include <utility>

#include "hostcore/terminal.h"

namespace korvelhost {

Console::Console(std::string program, std::FILE* out, std::FILE* err)
    : m_program(std::move(program)), m_out(out), m_err(err) {}

void Console::Put(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(m_mutex);
    WriteText(stream, text);
}

void Console::Out(const std::string& line) {
    Put(m_out, line + "\n");
}

void Console::Write(const std::string& text) {
    Put(m_out, text);
}

void Console::Error(const std::string& message) {
    Put(m_err, m_program + ": " + message + "\n");
}

void Console::Note(const std::string& line) {
    Put(m_err, line + "\n");
}

}  // namespace korvelhost
