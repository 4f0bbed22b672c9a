// Standard output and standard error as the platform gives them. Everything the host writes is
// UTF-8 (or, on POSIX, the locale's encoding); on a Windows console it goes out as UTF-16, so
// that the driver's Chinese texts show whatever the console's code page is.
#pragma once

#include <cstdio>
#include <string>

namespace korvelhost {

// Once at start: on Windows, output bytes as written (no CRLF for LF, which scripts would see)
// and ANSI escape sequences on the console for the live table. Nothing to do on POSIX.
void PrepareConsole();

// True when `stream` (stdout or stderr) is an interactive terminal or console.
bool IsTerminal(std::FILE* stream);

// The size of the terminal or console window behind `stream`, in character cells; false when
// it is none or its size is unknown.
bool TerminalSize(std::FILE* stream, size_t& columns, size_t& rows);

// Writes `text` to `stream` and flushes it.
void WriteText(std::FILE* stream, const std::string& text);

}  // namespace korvelhost
