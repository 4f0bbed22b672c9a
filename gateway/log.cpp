#include "gateway/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace korvelgw {
namespace {

// Its word in a line, and syslog(3)'s priority as journald reads it at the start of a line.
struct LevelForm {
    const char* name;
    const char* journal;
};

LevelForm FormOf(LogLevel level) {
    switch (level) {
        case LogLevel::kError:
            return {"error", "<3>"};
        case LogLevel::kWarning:
            return {"warning", "<4>"};
        case LogLevel::kInfo:
            break;
    }
    return {"info", "<6>"};
}

}  // namespace

std::string LogLine(LogLevel level, std::string_view text, WallClock::time_point at, bool journal) {
    const LevelForm form = FormOf(level);
    std::string line = journal ? form.journal : "";
    line += IsoTime(at) + " " + form.name + ": ";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7F ? ' ' : c;
    }
    return line;
}

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it gave; standard error may since
// have gone elsewhere (a redirection in the unit's command).
bool GatewayLog::UnderJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat info;
    if (stream == nullptr || fstat(STDERR_FILENO, &info) != 0) return false;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) == stream;
}

void GatewayLog::Put(LogLevel level, std::string_view text) {
    m_console.Note(LogLine(level, text, WallClock::now(), m_journal));
}

}  // namespace korvelgw
