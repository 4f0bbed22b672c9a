/*
 * Rewrites a TOML document as ASCII in a single pass from front to back. The whole text is first
 * checked to be UTF-8, because the decoding further on relies on it. Then one step at a time looks
 * at the next character, and the current state decides whether it is copied, escaped, blanked or
 * refused. Each step that succeeds moves the read position on and appends to the output, and the
 * first problem ends the run. Line breaks are carried over, so line numbers reported by the parser
 * still fit the user's file.
 */
#include "gateway/toml_ascii.h"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/utf8.h"

namespace korvelgw {
namespace {

// Tells what the input is inside of, not what is written: a literal string goes out in double
// quotes but keeps its own state, since its end and its backslashes are read differently.
enum class State { kOutside, kComment, kBasic, kLiteral, kBasicMulti, kLiteralMulti };

// One UTF-8 sequence at `at` (already checked well formed): its code point and length.
uint32_t Decode(std::string_view text, size_t at, size_t& length) {
    const auto first = static_cast<unsigned char>(text[at]);
    length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
    // bytes. For 温 (E6 B8 A9) that leaves 6, and the two rounds below give 0x1B8 and then 0x6E29.
    uint32_t point = length == 1 ? first : first & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        point = (point << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    return point;
}

std::string Escape(uint32_t point) {
    char escape[12];
    if (point < 0x10000) {
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(point));
    } else {
        std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(point));
    }
    return escape;
}

std::string Named(uint32_t point, std::string_view as) {
    char name[12];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(point));
    return "\"" + std::string(as) + "\" (" + name + ")";
}

size_t RunOf(std::string_view text, size_t at, char quote) {
    size_t end = at;
    while (end < text.size() && text[end] == quote) ++end;
    return end - at;
}

class Rewriter {
  public:
    explicit Rewriter(std::string_view text) : m_text(text) { m_out.reserve(text.size()); }

    std::variant<std::string, TomlTextProblem> Run() {
        // A result equal to the text's size means that no bad byte was found. This has to come
        // before any decoding, which reads a sequence's later bytes without checking the bounds.
        const size_t bad = platform::FirstNonUtf8(m_text);
        if (bad != m_text.size()) {
            return TomlTextProblem{LineAt(bad),
                                   "the file is not UTF-8 text here; save it as UTF-8"};
        }
        // A byte order mark, as Windows editors write one, is no character of the document.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_at = 3;
        while (m_at < m_text.size()) {
            if (auto problem = Step()) return *problem;
        }
        // A member is not moved on return by itself; without std::move the whole text would be
        // copied. The object is spent afterwards.
        return std::move(m_out);
    }

  private:
    int LineAt(size_t at) const {
        int line = 1;
        for (size_t i = 0; i < at; ++i) line += m_text[i] == '\n';
        return line;
    }

    std::optional<TomlTextProblem> Step() {
        const char c = m_text[m_at];
        // Tested before the states, so the handlers below see only ASCII as their current
        // character.
        if (static_cast<unsigned char>(c) >= 0x80) return NonAscii();
        if (c == '\n') ++m_line;
        switch (m_state) {
            case State::kOutside:
                Outside(c);
                return std::nullopt;
            case State::kComment:
                if (c == '\n') m_state = State::kOutside;
                break;
            case State::kBasic:
            case State::kBasicMulti:
                return Basic(c);
            case State::kLiteral:
            case State::kLiteralMulti:
                Literal(c);
                return std::nullopt;
        }
        m_out += c;
        ++m_at;
        return std::nullopt;
    }

    void Outside(char c) {
        if (c == '#') {
            m_state = State::kComment;
        } else if (c == '"' || c == '\'') {
            // Two quotes in a row are an empty one-line string: the first opens it and the next
            // step closes it. Only three or more open a multi-line one.
            const bool multi = RunOf(m_text, m_at, c) >= 3;
            m_state = c == '"' ? (multi ? State::kBasicMulti : State::kBasic)
                               : (multi ? State::kLiteralMulti : State::kLiteral);
            m_out += multi ? "\"\"\"" : "\"";
            m_at += multi ? 3 : 1;
            return;
        }
        m_out += c;
        ++m_at;
    }

    // A string ends at its quote, a one-line string also at the end of the line (where the parser
    // reports it unterminated); an escape is copied whole so that \" does not end it.
    std::optional<TomlTextProblem> Basic(char c) {
        const bool multi = m_state == State::kBasicMulti;
        if (c == '\\' && m_at + 1 < m_text.size()) {
            // Copying two bytes here would cut the sequence apart and let a raw byte through to
            // the parser.
            if (static_cast<unsigned char>(m_text[m_at + 1]) >= 0x80) {
                return TomlTextProblem{m_line, "a backslash before " + NextNamed(m_at + 1) +
                                                   " is no escape; write \\\\ for a backslash"};
            }
            // The step counted only the backslash's own character, so a line break skipped along
            // with it, as in a line-ending backslash, is added here.
            m_line += m_text[m_at + 1] == '\n';
            m_out.append(m_text.substr(m_at, 2));
            m_at += 2;
            return std::nullopt;
        }
        if (c == '"' && (!multi || RunOf(m_text, m_at, '"') >= 3)) {
            Close(multi, '"');
            return std::nullopt;
        }
        if (!multi && c == '\n') m_state = State::kOutside;
        m_out += c;
        ++m_at;
        return std::nullopt;
    }

    void Literal(char c) {
        const bool multi = m_state == State::kLiteralMulti;
        if (c == '\'' && (!multi || RunOf(m_text, m_at, '\'') >= 3)) {
            Close(multi, '\'');
            return;
        }
        if (!multi && c == '\n') m_state = State::kOutside;
        // Both are plain characters in a literal string but special in the basic string written
        // instead: 'C:\d' becomes "C:\\d".
        if (c == '\\' || c == '"') m_out += '\\';
        m_out += c;
        ++m_at;
    }

    // Up to two quotes before the closing three belong to a multi-line string; any further
    // quotes are left outside, where the parser refuses them as it would have.
    void Close(bool multi, char quote) {
        if (!multi) {
            m_out += '"';
            ++m_at;
        } else {
            // The callers make sure that the run is at least 3, so the unsigned subtraction below
            // can't wrap.
            size_t run = RunOf(m_text, m_at, quote);
            // A run of 4 gives one quote inside, a run of 5 two; a run of 7 also gives two and
            // leaves two quotes unread.
            size_t inside = run - 3 > 2 ? 2 : run - 3;
            for (size_t k = 0; k < inside; ++k) m_out += quote == '"' ? "\\\"" : "'";
            m_out += "\"\"\"";
            m_at += inside + 3;
        }
        m_state = State::kOutside;
    }

    std::optional<TomlTextProblem> NonAscii() {
        size_t length = 0;
        const uint32_t point = Decode(m_text, m_at, length);
        switch (m_state) {
            case State::kComment:
                // One space for the whole character, however many bytes it had.
                m_out += ' ';
                break;
            case State::kOutside:
                return TomlTextProblem{
                    m_line, NextNamed(m_at) +
                                " outside quotes: write names and text in \"...\" (TOML takes "
                                "characters other than ASCII only in strings and comments)"};
            default:
                // The four string states come here; literal ones too, since they are written as
                // basic strings, where escapes work.
                m_out += Escape(point);
        }
        m_at += length;
        return std::nullopt;
    }

    // Describes the character at the given position for a message and leaves the read position
    // alone.
    std::string NextNamed(size_t at) const {
        size_t length = 0;
        const uint32_t point = Decode(m_text, at, length);
        return Named(point, m_text.substr(at, length));
    }

    // A view, not a copy: the caller's text has to outlive the run.
    std::string_view m_text;
    std::string m_out;
    size_t m_at = 0;
    // The input line of the read position, counted from 1, for the problems found during the pass.
    int m_line = 1;
    State m_state = State::kOutside;
};

}  // namespace

std::variant<std::string, TomlTextProblem> AsciiForTomlParser(std::string_view text) {
    return Rewriter(text).Run();
}

}  // namespace korvelgw
