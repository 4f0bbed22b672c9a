// Code page 936 through the system's own tables (MultiByteToWideChar), whatever the system's
// code page is.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

#include "hostcore/text.h"

namespace korvelhost {
namespace {

constexpr UINT kCp936 = 936;

// "UTF-8" or "CPnnn"; the system's ANSI code page for anything else.
UINT CodePageOf(const std::string& name) {
    if (name == "UTF-8" || name == "utf-8") return CP_UTF8;
    if (name.size() > 2 && (name.rfind("CP", 0) == 0 || name.rfind("cp", 0) == 0)) {
        return static_cast<UINT>(std::strtoul(name.c_str() + 2, nullptr, 10));
    }
    if (name == "ASCII") return 20127;
    return GetACP();
}

// One CP936 character (one or two bytes) as UTF-16; empty when the bytes are not one.
std::wstring Widen(const char* bytes, int length) {
    wchar_t wide[4];
    int n = MultiByteToWideChar(kCp936, MB_ERR_INVALID_CHARS, bytes, length, wide, 4);
    return n > 0 ? std::wstring(wide, static_cast<size_t>(n)) : std::wstring();
}

// One UTF-16 character in the target code page; "?" when the target has no such character.
std::string Narrow(const std::wstring& wide, UINT codePage) {
    char out[16];
    BOOL lost = FALSE;
    const bool utf8 = codePage == CP_UTF8;
    int n = WideCharToMultiByte(codePage, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), out, sizeof out,
                                utf8 ? nullptr : "?", utf8 ? nullptr : &lost);
    if (n <= 0 || lost) return "?";
    return std::string(out, static_cast<size_t>(n));
}

// Calls `each(offset, wide)` for every CP936 character of `text` (one or two bytes), `wide` empty
// when the bytes are not one; stops when it returns false.
template <typename Each>
void ForEachCharacter(std::string_view text, Each each) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A lead byte and its trail byte make one character, as iconv counts them.
        size_t length = lead >= 0x81 && lead <= 0xFE && i + 1 < text.size() ? 2 : 1;
        std::wstring wide = lead < 0x80 ? std::wstring(1, static_cast<wchar_t>(lead))
                                        : Widen(text.data() + i, static_cast<int>(length));
        if (wide.empty() && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0x40) {
            length = 1;  // the second byte is no trail byte: it stands on its own
        }
        if (!each(i, wide)) return;
        i += length;
    }
}

}  // namespace

std::string ConvertFromCp936(std::string_view text, const std::string& toCode) {
    const UINT codePage = CodePageOf(toCode);
    std::string out;
    ForEachCharacter(text, [&](size_t, const std::wstring& wide) {
        out += wide.empty() ? std::string("?") : Narrow(wide, codePage);
        return true;
    });
    return out;
}

std::optional<std::string> Utf8ToCp936(std::string_view text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    int wideLength =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (wideLength <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                        wideLength);
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0,
                                "?", &lost);
    if (n <= 0 || lost) return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(kCp936, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, out.data(), n, "?",
                        &lost);
    return out;
}

std::optional<std::string> Cp936ToUtf8(std::string_view text, size_t* badOffset) {
    std::string out;
    bool good = true;
    ForEachCharacter(text, [&](size_t offset, const std::wstring& wide) {
        if (wide.empty()) {
            if (badOffset) *badOffset = offset;
            good = false;
            return false;
        }
        out += Narrow(wide, CP_UTF8);
        return true;
    });
    if (!good) return std::nullopt;
    return out;
}

std::string Cp936ToTerminal(std::string_view text) {
    return ConvertFromCp936(text, "UTF-8");
}

}  // namespace korvelhost
