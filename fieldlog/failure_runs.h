// What the field log says of failures that repeat: the first of a run in full, its repeats
// counted on one line ("the same failure 12 more times since 16:48:25"), and a station that
// stops answering (NO_REPLY_RUN time-outs in a row) and answers again, in the user's words.
// Pure logic: the plug-in tells it each failed exchange and each answer, with the time, and
// writes the lines it gives back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace fieldlog {

// Time-outs in a row after which the station counts as silent.
inline constexpr uint32_t NO_REPLY_RUN = 3;
// A run that goes on is told again this often (the count so far).
inline constexpr uint32_t RUN_REPORT_MS = 60 * 1000;

struct Moment {
    platform::LocalTime time;  // for the line
    uint32_t nTick = 0;        // milliseconds, for the pauses between lines
};

class CFailureRuns {
  public:
    explicit CFailureRuns(unsigned station) noexcept : m_nStation(station) {}

    // A failed exchange whose full line is `text`; `key` tells one failure from another (its kind
    // and the controller's code, not the command). `noReply`: the station was not heard (nothing
    // in time, or another station's reply); `answered`: it was heard (late, short or refusing).
    void Failed(std::string_view key, std::string_view text, bool noReply, bool answered,
                const Moment& now, std::vector<std::string>& out);
    // An exchange that got its reply.
    void Answered(const Moment& now, std::vector<std::string>& out);
    // The repeats not told yet: before a line of another kind, and at the close.
    void Flush(std::vector<std::string>& out);

  private:
    void EndSilence(std::vector<std::string>& out);
    std::string SilenceLine() const;

    const unsigned m_nStation;
    std::string m_strKey;  // of the last failure told in full
    uint32_t m_nRepeats = 0;
    platform::LocalTime m_repeatsSince{};
    uint32_t m_nToldTick = 0;  // when the last line of a run was told
    uint32_t m_nSilent = 0;    // time-outs in a row
    platform::LocalTime m_silentSince{};
    bool m_bSilenceTold = false;
};

}  // namespace fieldlog
