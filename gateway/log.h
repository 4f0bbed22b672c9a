// The gateway's log: one line per event on standard error, the UTC time to the millisecond and a
// level first ("2026-12-25T02:05:23.123Z warning: [press] communication bad: ..."). Under systemd
// (JOURNAL_STREAM set) a line begins with its syslog priority ("<4>"), so that journald files it
// at its level. Every part of the gateway logs through one GatewayLog.
#pragma once

#include <string>
#include <string_view>

#include "gateway/messages.h"
#include "hostcore/console.h"

namespace korvelgw {

enum class LogLevel { kError, kWarning, kInfo };

// One line, without its newline; line breaks and other control characters in `text` become
// spaces, so that one event stays one line.
std::string LogLine(LogLevel level, std::string_view text, WallClock::time_point at, bool journal);

class GatewayLog {
  public:
    // `journal`: the lines carry journald's priority prefix.
    GatewayLog(korvelhost::Console& console, bool journal)
        : m_console(console), m_journal(journal) {}
    // Where the process runs: journald when systemd gave it a journal stream.
    static bool UnderJournal();

    void Error(std::string_view text) { Put(LogLevel::kError, text); }
    void Warning(std::string_view text) { Put(LogLevel::kWarning, text); }
    void Info(std::string_view text) { Put(LogLevel::kInfo, text); }

  private:
    void Put(LogLevel level, std::string_view text);

    korvelhost::Console& m_console;  // writes each line whole, whichever thread logs
    const bool m_journal;
};

}  // namespace korvelgw
