/*
 * Sends the host's UTF-8 text to a Windows console as UTF-16, and to a file or pipe as unchanged
 * bytes. One console test decides the route and also answers the terminal and size queries.
 * Preparing the console puts stdout and stderr in binary mode, so line ends pass through
 * untranslated, and asks for escape sequences.
 */
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "hostcore/terminal.h"

namespace korvelhost {
namespace {

// The console behind `stream`, or null when the stream goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so its failure is what tells a file or
    // pipe apart.
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

}  // namespace

void PrepareConsole() {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    for (std::FILE* stream : {stdout, stderr}) {
        if (HANDLE console = ConsoleOf(stream)) {
            DWORD mode = 0;
            GetConsoleMode(console, &mode);
            // Older consoles refuse the flag; the table is then drawn with the escapes visible.
            SetConsoleMode(console,
                           mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }
}

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

bool TerminalSize(std::FILE* stream, size_t& columns, size_t& rows) {
    HANDLE console = ConsoleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!console || !GetConsoleScreenBufferInfo(console, &info)) return false;
    // The window's edges are inclusive: Left 0 and Right 79 make 80 columns.
    columns = static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    rows = static_cast<size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return columns > 0 && rows > 0;
}

void WriteText(std::FILE* stream, const std::string& text) {
    HANDLE console = ConsoleOf(stream);
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    // WriteConsoleW bypasses the stream's buffer, so bytes still waiting there must go first to
    // keep the order.
    std::fflush(stream);
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    const wchar_t* p = wide.data();
    DWORD left = static_cast<DWORD>(wide.size());
    while (left > 0) {
        DWORD written = 0;
        // A call may take only part of the text; the loop goes on after it, and stops when nothing
        // is taken rather than spin.
        if (!WriteConsoleW(console, p, left, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

}  // namespace korvelhost
