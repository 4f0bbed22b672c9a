/*
 * Answers through the wide Win32 calls and converts at the edge: names go in as UTF-16, results
 * come back as UTF-8. The conversions and the environment look-up call the system twice, first for
 * the size and then for the text. Text in the system's code page takes the same road, through
 * UTF-16 to UTF-8.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/resource.h"
#include "platform/system.h"
#include "platform/text_win32.h"

namespace platform {

std::wstring WideFromUtf8(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // With an explicit length the text need not be terminated, and the size counts no terminator.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
    }
    return utf8;
}

LocalTime LocalTimeNow() noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime time;
    time.nYear = now.wYear;
    time.nMonth = static_cast<uint8_t>(now.wMonth);
    time.nDay = static_cast<uint8_t>(now.wDay);
    time.nHour = static_cast<uint8_t>(now.wHour);
    time.nMinute = static_cast<uint8_t>(now.wMinute);
    time.nSecond = static_cast<uint8_t>(now.wSecond);
    time.nMillisecond = now.wMilliseconds;
    return time;
}

std::string EnvironmentText(const char* name) {
    const std::wstring wideName = WideFromUtf8(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // The first call's size counts the terminator, the second call's length does not: "abc" gives
    // 4, then 3. A length not below size means the variable grew between the calls; the result is
    // then empty.
    value.resize(length < size ? length : 0);
    return Utf8FromWide(value);
}

std::string OwnModulePath() {
    // Paths may be longer than MAX_PATH; the buffer grows until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(OwnModuleHandle()),
                                                path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A name that does not fit is cut and the buffer's size returned, so only a smaller length
        // proves the name whole.
        if (length < path.size()) {
            path.resize(length);
            return Utf8FromWide(path);
        }
        // Sizes double from 260 to 33280, the first one past this limit; a name that does not fit
        // there gives an empty path.
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::string SystemCodePageToUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
    return Utf8FromWide(wide);
}

}  // namespace platform
