/*
 * Answers whether a stream is a terminal and how large it is, and writes text with an immediate
 * flush; the console needs no preparation here.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "hostcore/terminal.h"

namespace korvelhost {

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

bool TerminalSize(std::FILE* stream, size_t& columns, size_t& rows) {
    winsize size{};
    // A terminal that reports zero columns or rows counts as unknown size, and the outputs stay
    // untouched.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

void WriteText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace korvelhost
