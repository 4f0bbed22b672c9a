// A small check harness for the Windows test program (no test framework is built for mingw).
// Cases register themselves in a group; a run executes one group, reports every failed check
// with its place and values, and ends with one summary line.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace wintest {

using CaseFn = void (*)();

struct CaseRegistrar {
    CaseRegistrar(const char* group, const char* name, CaseFn run);
};

// Records a failed check of the running case.
void Fail(const char* file, int line, const std::string& what);
// Thrown by REQUIRE to end the running case early.
struct CaseAborted {};

// Text with control and non-ASCII bytes escaped, so that code page 936 bytes are readable.
std::string Printable(std::string_view bytes);

template <typename T>
std::string Show(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return "\"" + Printable(std::string_view(value)) + "\"";
    } else if constexpr (std::is_same_v<T, std::wstring>) {
        std::ostringstream out;
        out << "L\"";
        for (const wchar_t c : value) {
            if (c >= 0x20 && c < 0x7F) {
                out << static_cast<char>(c);
            } else {
                out << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
            }
        }
        out << "\"";
        return out.str();
    } else if constexpr (requires { value.begin(); }) {
        std::string out = "{";
        for (const auto& item : value) out += (out.size() > 1 ? ", " : "") + Show(item);
        return out + "}";
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else {
        std::ostringstream out;
        out << +value;
        return out.str();
    }
}

template <typename A, typename E>
void CheckEqual(const A& actual, const E& expected, const char* text, const char* file, int line) {
    if (!(actual == expected)) {
        Fail(file, line,
             std::string(text) + " is " + Show(actual) + ", expected " + Show(expected));
    }
}

}  // namespace wintest

#define WT_CONCAT2(a, b) a##b
#define WT_CONCAT(a, b) WT_CONCAT2(a, b)

// WT_CASE(group, name) { ...checks... }
#define WT_CASE(group, name)                                                                    \
    static void WT_CONCAT(case_, name)();                                                       \
    static const ::wintest::CaseRegistrar WT_CONCAT(registrar_, name)(#group, #name,            \
                                                                      &WT_CONCAT(case_, name)); \
    static void WT_CONCAT(case_, name)()

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) ::wintest::Fail(__FILE__, __LINE__, #condition); \
    } while (0)

#define CHECK_EQ(actual, expected) \
    ::wintest::CheckEqual((actual), (expected), #actual, __FILE__, __LINE__)

#define REQUIRE(condition)                                   \
    do {                                                     \
        if (!(condition)) {                                  \
            ::wintest::Fail(__FILE__, __LINE__, #condition); \
            throw ::wintest::CaseAborted{};                  \
        }                                                    \
    } while (0)
