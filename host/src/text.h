// The driver's texts are 8-bit code page 936 (Simplified Chinese); the terminal may be anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvelhost {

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

}  // namespace korvelhost
