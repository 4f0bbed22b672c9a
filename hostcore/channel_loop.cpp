#include "hostcore/channel_loop.h"

#include <algorithm>

#include "hostcore/line_schedule.h"
#include "hostcore/timers.h"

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

// A seat as the loop keeps it.
struct Turn {
    LineSeat& seat;
    std::optional<ScanTracker> scans;
    uint64_t step = 1;
};

// Whether the run goes on after step `step`, as far as its job says: a run without jobs does.
bool JobGoesOn(const PollPlan& plan, uint64_t step, const DriverSession::Call& call,
               StationChange change, const StationState& station) {
    if (plan.jobs.empty()) return true;
    const StepJob& job = plan.jobs[step - 1];
    return !job.then || job.then(call, change, station);
}

// Whether step `step` ends the seat's run: its job says stop, its station was set aside in a run
// that ends there, or it was the plan's last step. The job is always told.
bool StepEndsRun(const PollPlan& plan, uint64_t step, const DriverSession::Call& call,
                 StationChange change, const StationState& station) {
    const bool goesOn = JobGoesOn(plan, step, call, change, station);
    const bool silentEnd = change == StationChange::kSetAside && plan.EndsAtSilence();
    return !goesOn || silentEnd || (plan.StepLimit() != 0 && step >= plan.StepLimit());
}

// A scan completed: counted and told; true when it was the plan's last.
bool ScanDone(Turn& turn) {
    const PollPlan& plan = turn.seat.plan;
    const uint64_t done = ++turn.seat.counters.scans;
    if (plan.onScan) plan.onScan(done);
    return plan.scans != 0 && done >= plan.scans;
}

// A port that did not open is a failed step with the port's own reason (the step's job is told
// so), and ends the scan under way, so that --once and --count end while the port stays gone.
void CountFailedOpen(Turn& turn, size_t i, LineSchedule& schedule) {
    const PollPlan& plan = turn.seat.plan;
    DriverSession::Call failed;
    failed.failed = true;
    failed.why.reason = {
        FailureKind::kNothingSent, 0,
        turn.seat.session.Channel().PortFailure().value_or("the port did not open")};
    const uint64_t step = turn.step++;
    Count(turn.seat.counters, failed, false);
    // A run of jobs hears a port that stays closed as its station's silence, as any call that
    // sent nothing: it ends at the station set aside rather than wait out a connect and a pause
    // for every job left.
    StationChange change = StationChange::kNone;
    if (!plan.jobs.empty()) {
        change = schedule.Note(i, HeardOf(failed), Moment::Now());
        if (plan.onStation) plan.onStation(change, schedule.Watch(i).State());
    }
    bool ends = StepEndsRun(plan, step, failed, change, schedule.Watch(i).State());
    if (turn.scans) {
        turn.scans->PortDown();
        ends = ScanDone(turn) || ends;
    }
    if (ends) schedule.Leave(i);
}

// The whole line at once: when one session has no port, all are closed and opened again, so
// that none keeps a port of a line that is closed; false while it stays closed (the pause
// waited, what waited answered).
bool EnsureLineOpen(std::vector<Turn>& turns, LineSchedule& schedule, StopSignal& stop,
                    ReopenPauses& pauses) {
    auto open = [](const Turn& t) { return t.seat.session.IsOpen(); };
    if (std::all_of(turns.begin(), turns.end(), open)) return true;
    for (Turn& t : turns) t.seat.session.Close();
    bool opened = true;
    for (Turn& t : turns) opened = opened && t.seat.session.Open();
    if (opened) {
        pauses.Reset();
        return true;
    }
    for (size_t i = 0; i < turns.size(); ++i) {
        const PollPlan& plan = turns[i].seat.plan;
        turns[i].seat.session.Close();
        if (plan.onOpenFailed) plan.onOpenFailed();
        if (plan.beforeStep) plan.beforeStep(turns[i].seat.session, schedule.Watch(i));
        if (!schedule.Left(i)) CountFailedOpen(turns[i], i, schedule);
    }
    if (schedule.Empty()) return false;
    if (turns.front().seat.plan.beforeWait) turns.front().seat.plan.beforeWait();
    stop.WaitFor(pauses.Next());
    return false;
}

// What step `step` of a seat does on the line: its job, or a Poll call, suspending in the
// plan's suspended steps.
DriverSession::Call CarryOut(LineSeat& seat, uint64_t step, bool& suspended) {
    const PollPlan& plan = seat.plan;
    suspended = false;
    if (!plan.jobs.empty()) return plan.jobs[step - 1].call(seat.session);
    korvel::IoRequest suspend{};
    suspend.nMarker = korvel::MARKER_SUSPEND;
    suspended = plan.suspendFrom != 0 && step >= plan.suspendFrom &&
                step < plan.suspendFrom + plan.suspendSteps;
    return seat.session.Poll(suspended ? &suspend : nullptr);
}

// One turn: one step, counted, and what it told of the station.
void TakeTurn(Turn& turn, size_t i, LineSchedule& schedule) {
    const PollPlan& plan = turn.seat.plan;
    const uint64_t step = turn.step++;
    bool suspended = false;
    DriverSession::Call call = CarryOut(turn.seat, step, suspended);
    Count(turn.seat.counters, call, suspended);
    if (plan.afterCall) plan.afterCall(call);
    const Moment now = Moment::Now();
    const StationChange change = schedule.Note(i, HeardOf(call), now);
    const StationState& station = schedule.Watch(i).State();
    if (plan.onStation) plan.onStation(change, station);
    if (StepEndsRun(plan, step, call, change, station)) {
        schedule.Leave(i);
        return;
    }
    if (turn.scans && turn.scans->Step(call.sent, call.failed)) {
        if (ScanDone(turn)) {
            schedule.Leave(i);
            return;
        }
        if (plan.interval.count() > 0) schedule.Rest(i, now.at + plan.interval);
    }
    if (!call.sent) schedule.Rest(i, now.at + plan.idlePause);
}

}  // namespace

void RunLineLoop(std::vector<LineSeat>& seats, StopSignal& stop) {
    if (seats.empty()) return;
    WakeOnTime();  // this thread sleeps to the character from here on
    std::vector<Turn> turns;
    std::vector<SilenceRule> rules;
    for (LineSeat& seat : seats) {
        turns.push_back(Turn{seat, std::nullopt, 1});
        if (seat.plan.countScans) turns.back().scans.emplace(seat.session.Channel());
        rules.push_back(seat.plan.silence);
    }
    LineSchedule schedule(rules);
    const PollPlan& first = seats.front().plan;
    ReopenPauses pauses(first.reopenFirst, first.reopenMost);
    for (size_t i = 0; i < seats.size(); ++i) {
        if (!first.reopen && !seats[i].session.IsOpen()) schedule.Leave(i);
    }
    const bool waiting = std::any_of(
        seats.begin(), seats.end(), [](const LineSeat& s) { return s.plan.beforeStep != nullptr; });
    while (!stop.Raised() && !schedule.Empty()) {
        if (first.reopen && !EnsureLineOpen(turns, schedule, stop, pauses)) continue;
        for (size_t i = 0; i < turns.size(); ++i) {
            const PollPlan& plan = turns[i].seat.plan;
            if (!schedule.Left(i) && plan.beforeStep) {
                plan.beforeStep(turns[i].seat.session, schedule.Watch(i));
            }
        }
        const auto now = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point wake;
        if (std::optional<size_t> next = schedule.Next(now, wake)) {
            TakeTurn(turns[*next], *next, schedule);
            continue;
        }
        // Every station rests or is set aside; what waits (writes) is still seen to soon.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        if (waiting) wait = std::min(wait, std::max(first.idlePause, std::chrono::milliseconds(1)));
        if (first.beforeWait) first.beforeWait();
        stop.WaitFor(std::max(wait, std::chrono::milliseconds(1)));
    }
}

void RunChannelLoop(DriverSession& session, const PollPlan& plan, StopSignal& stop,
                    PollCounters& counters) {
    std::vector<LineSeat> seats{LineSeat{session, plan, counters}};
    RunLineLoop(seats, stop);
}

}  // namespace korvelhost
