#include "hostcore/channel_loop.h"

#include <algorithm>

namespace korvelhost {

std::chrono::milliseconds ReopenPauses::Next() {
    std::chrono::milliseconds pause = m_next;
    m_next = std::min(m_next * 2, m_most);
    return pause;
}

void LastFailure::Set(const FailureVerdict& verdict) {
    std::lock_guard lock(m_mutex);
    m_last.emplace(verdict, std::chrono::steady_clock::now());
}

std::optional<std::pair<FailureVerdict, std::chrono::steady_clock::time_point>> LastFailure::Get()
    const {
    std::lock_guard lock(m_mutex);
    return m_last;
}

void ScanTracker::Begin() {
    m_channel.BeginScan();
    m_successes = m_failures = 0;
}

bool ScanTracker::Step(bool sent, bool failed) {
    if (failed) {
        ++m_failures;
    } else if (sent) {
        ++m_successes;
    }
    const ScanProgress scan = m_channel.Scan();
    bool everyTag = scan.marked >= scan.listed;
    bool everyBlock = m_successes >= scan.listed || m_failures > scan.listed;
    if (!everyTag && !everyBlock) return false;
    Begin();
    return true;
}

namespace {

void Count(PollCounters& counters, const DriverSession::Call& call, bool suspended) {
    ++counters.steps;
    if (suspended) ++counters.suspended;
    if (call.sent) ++counters.transactions;
    if (call.failed) {
        ++counters.failures;
        counters.reasons.Count(call.why.reason);
        counters.lastFailure.Set(call.why);
    }
}

// Opens the session when it is not open; false while it stays closed (the pause waited).
bool EnsureOpen(DriverSession& session, const PollPlan& plan, StopSignal& stop,
                ReopenPauses& pauses) {
    if (session.IsOpen()) return true;
    if (session.Open()) {
        pauses.Reset();
        return true;
    }
    if (plan.onOpenFailed) plan.onOpenFailed();
    if (plan.beforeStep) plan.beforeStep(session);
    stop.WaitFor(pauses.Next());
    return false;
}

}  // namespace

void RunChannelLoop(DriverSession& session, const PollPlan& plan, StopSignal& stop,
                    PollCounters& counters) {
    korvel::IoRequest suspend{};
    suspend.nMarker = korvel::MARKER_SUSPEND;
    std::optional<ScanTracker> scans;
    if (plan.countScans) scans.emplace(session.Channel());
    ReopenPauses pauses(plan.reopenFirst, plan.reopenMost);
    for (uint64_t step = 1; plan.steps == 0 || step <= plan.steps;) {
        if (stop.Raised()) break;
        if (!session.IsOpen() && !plan.reopen) break;
        if (!EnsureOpen(session, plan, stop, pauses)) continue;
        if (plan.beforeStep) plan.beforeStep(session);
        bool suspended = plan.suspendFrom != 0 && step >= plan.suspendFrom &&
                         step < plan.suspendFrom + plan.suspendSteps;
        DriverSession::Call call = session.Poll(suspended ? &suspend : nullptr);
        ++step;
        Count(counters, call, suspended);
        if (plan.afterCall) plan.afterCall(call);
        if (scans && scans->Step(call.sent, call.failed)) {
            uint64_t done = ++counters.scans;
            if (plan.onScan) plan.onScan(done);
            if (plan.scans != 0 && done >= plan.scans) break;
            if (plan.interval.count() > 0 && stop.WaitFor(plan.interval)) break;
        }
        if (!call.sent && stop.WaitFor(plan.idlePause)) break;
    }
}

}  // namespace korvelhost
