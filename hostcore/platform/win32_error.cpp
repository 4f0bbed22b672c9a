#define WIN32_LEAN_AND_MEAN
#include "hostcore/platform/win32_error.h"

#include <windows.h>

namespace korvelhost {

std::string Utf8OfWide(const wchar_t* wide) {
    if (wide == nullptr) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

std::string SystemMessage(unsigned long code) {
    // The wide form: the ANSI one is in the system's code page, which the UTF-8 output around it
    // would show as mojibake.
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n ? Utf8OfWide(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // Closing period, line end, and the full stop of Chinese texts.
    for (;;) {
        if (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                 message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        } else if (message.size() >= 3 &&
                   message.compare(message.size() - 3, 3, "\xE3\x80\x82") == 0) {
            message.resize(message.size() - 3);
        } else {
            break;
        }
    }
    return message;
}

}  // namespace korvelhost
