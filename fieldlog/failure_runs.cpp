/*
 * Condenses the failures and answers of one station into log lines, which it appends to the
 * caller's `out`. A failure whose key differs from the last one told is written in full, while
 * repeats are counted and summed up later. Time-outs with no answer between them have a count of
 * their own: from NO_REPLY_RUN on, a silence line stands for them, renewed after RUN_REPORT_MS,
 * until an answer ends the silence. Both kinds of summary share the tick of the last report, so
 * one puts off the other.
 */
#include "fieldlog/failure_runs.h"

#include <cstdio>

namespace fieldlog {
namespace {

// "16:48:25"
std::string Clock(const platform::LocalTime& time) {
    char text[12];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(time.nHour),
                  static_cast<unsigned>(time.nMinute), static_cast<unsigned>(time.nSecond));
    return text;
}

}  // namespace

void CFailureRuns::Failed(std::string_view key, std::string_view text, bool noReply, bool answered,
                          const Moment& now, std::vector<std::string>& out) {
    if (answered) EndSilence(out);
    if (noReply) {
        if (m_nSilent == 0) m_silentSince = now.time;
        ++m_nSilent;
    }
    const bool due = now.nTick - m_nToldTick >= RUN_REPORT_MS;
    if (noReply && m_nSilent >= NO_REPLY_RUN && (!m_bSilenceTold || due)) {
        // The silence line counts the time-outs; the repeats before it are in its count.
        if (key != m_strKey) {
            // The pending count says "the same failure", so it must come out before another
            // failure's text follows.
            Flush(out);
            out.emplace_back(text);
            m_strKey = key;
        }
        m_nRepeats = 0;
        m_bSilenceTold = true;
        m_nToldTick = now.nTick;
        out.push_back(SilenceLine());
        return;
    }
    if (key == m_strKey) {
        // Once a silence is told, further time-outs are in m_nSilent already; counting them here
        // too would report them twice.
        if (!(noReply && m_bSilenceTold)) {
            // The start time is that of the first repeat, not of the failure told in full: told at
            // 16:48:25 and repeated at 16:48:30 and 16:48:35, it reads "2 more times since
            // 16:48:30".
            if (m_nRepeats++ == 0) m_repeatsSince = now.time;
        }
        if (due && m_nRepeats > 0) {
            Flush(out);
            m_nToldTick = now.nTick;
        }
        return;
    }
    Flush(out);
    out.emplace_back(text);
    m_strKey = key;
    m_nToldTick = now.nTick;
}

// Unless a told silence ends here, m_strKey is kept, so a failure that alternates with answers
// remains one run and is not written in full each time.
void CFailureRuns::Answered(const Moment& now, std::vector<std::string>& out) {
    EndSilence(out);
    // Repeats between answers are still counted; the count is told within a run's pause.
    if (m_nRepeats > 0 && now.nTick - m_nToldTick >= RUN_REPORT_MS) {
        Flush(out);
        m_nToldTick = now.nTick;
    }
}

void CFailureRuns::Flush(std::vector<std::string>& out) {
    if (m_nRepeats == 0) return;
    const std::string since = Clock(m_repeatsSince), count = std::to_string(m_nRepeats);
    out.push_back("the same failure " + count + (m_nRepeats == 1 ? " more time" : " more times") +
                  " since " + since + "; 同一故障自 " + since + " 起又出现 " + count + " 次");
    m_nRepeats = 0;
}

void CFailureRuns::EndSilence(std::vector<std::string>& out) {
    if (m_bSilenceTold) {
        Flush(out);
        const std::string since = Clock(m_silentSince), count = std::to_string(m_nSilent);
        const std::string station = std::to_string(m_nStation);
        out.push_back("station " + station + " answers again after " + count + " time-outs since " +
                      since + "; 站号 " + station + " 恢复应答（自 " + since + " 起 " + count +
                      " 次超时）");
        // The next failure after the silence is told in full.
        m_strKey.clear();
    }
    // Also reset when no silence was told: a few time-outs below NO_REPLY_RUN end without a line,
    // and the next one starts a new count and start time.
    m_nSilent = 0;
    m_bSilenceTold = false;
}

std::string CFailureRuns::SilenceLine() const {
    const std::string since = Clock(m_silentSince), count = std::to_string(m_nSilent);
    const std::string station = std::to_string(m_nStation);
    return "no reply from station " + station + " since " + since + " (" + count +
           " time-outs): check power, cable, baud rate and station; 站号 " + station + " 自 " +
           since + " 起无应答（" + count + " 次超时）：请检查电源、电缆、波特率和站号";
}

}  // namespace fieldlog
