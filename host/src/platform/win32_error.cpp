/*
 * Looks up the system's text for a Win32 error code and trims its end.
 */
#define WIN32_LEAN_AND_MEAN
#include "host/src/platform/win32_error.h"

#include <windows.h>

namespace korvelhost {

std::string SystemMessage(unsigned long code) {
    // The system allocates the buffer and stores its address in `text`, hence the cast; LocalFree
    // releases it after the copy.
    char* text = nullptr;
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

}  // namespace korvelhost
