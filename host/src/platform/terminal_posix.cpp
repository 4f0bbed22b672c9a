/*
 * Gives the host its terminal functions on POSIX: an isatty test, and text output flushed at once.
 */
#include <unistd.h>

#include "host/src/terminal.h"

namespace korvelhost {

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

void WriteText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace korvelhost
