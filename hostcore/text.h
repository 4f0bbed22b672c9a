// The driver's texts are 8-bit code page 936 (Simplified Chinese); the terminal may be anything.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvelhost {

// ASCII letters only: <cctype> follows the locale, and in a code page 936 or 1252 locale it
// changes (or calls blank) bytes of UTF-8 characters.
// Inline, so that what links only the tag-file reader needs nothing more.
inline std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}
inline std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

// Converts CP936 text to `toCode` (an iconv name such as "UTF-8"; on Windows "UTF-8" or a code
// page such as "CP1252"). Characters that the target cannot show become "?"; bytes that are not
// CP936 become "?" as well, so the result is always printable in the target.
std::string ConvertFromCp936(std::string_view text, const std::string& toCode);

// The same, to the encoding the host writes its output in: the current locale's (call setlocale
// first); on Windows UTF-8, which the console layer hands to a console as UTF-16.
std::string Cp936ToTerminal(std::string_view text);

// Strict conversions for what crosses the binary interface and for tag files: UTF-8 text in
// code page 936, nothing when a character has no form there (or the text is no UTF-8).
std::optional<std::string> Utf8ToCp936(std::string_view text);
// Code page 936 bytes as UTF-8; nothing when they are not code page 936 text, and then
// `badOffset` (when given) is where the first byte that is not stands.
std::optional<std::string> Cp936ToUtf8(std::string_view text, size_t* badOffset = nullptr);

// "\r\n" and lone "\r" become "\n": the driver writes Windows line ends.
std::string UnixLineEnds(std::string_view text);

// The first `size` bytes of a fixed-width field, up to its first NUL.
std::string_view FieldText(const char* field, size_t size) noexcept;

// Columns a UTF-8 text takes on a terminal: East Asian wide and fullwidth characters (Chinese,
// Japanese, Korean, fullwidth forms) two, combining marks and zero-width characters none, the
// rest one; a byte that is no UTF-8 counts one, as terminals show a replacement for it.
size_t DisplayWidth(std::string_view utf8) noexcept;

// `utf8` cut to at most `width` columns (never inside a character), then padded with blanks to
// exactly `width` columns, or to the left with `right`.
std::string PadToWidth(std::string_view utf8, size_t width, bool right = false);

// The local time to the millisecond: "HH:MM:SS.mmm", or "YYYY-MM-DD HH:MM:SS.mmm" with the date
// (the form spreadsheets read as a date and time).
std::string LocalTimeText(std::chrono::system_clock::time_point time, bool withDate);

}  // namespace korvelhost
