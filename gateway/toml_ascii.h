// What the TOML parser (toml++ 3.3) is given: the file's text with every character outside ASCII
// written as an escape inside strings and blanked in comments, so that the parser only ever sees
// ASCII. Its tables of non-ASCII whitespace reach code the library marks unreachable for whole
// ranges of characters (U+00A1..U+0499, U+2C5E..U+3057 without U+3000, ...), in states that
// depend on the parser; giving it none is the one guard that does not depend on those states.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace korvelgw {

struct TomlTextProblem {
    int line;
    std::string reason;
};

// The same document in ASCII, with the same lines: non-ASCII in "..." and """...""" as \uXXXX or
// \UXXXXXXXX, '...' and '''...''' rewritten as basic strings, non-ASCII in a # comment as spaces.
// Refused, with the line: text that is not UTF-8, and non-ASCII outside strings and comments
// (which TOML does not allow there).
std::variant<std::string, TomlTextProblem> AsciiForTomlParser(std::string_view text);

}  // namespace korvelgw
