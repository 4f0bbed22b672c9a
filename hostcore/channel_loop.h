// The one channel loop: the driver sessions of one line (one device) polled in turn, step by
// step, until their plans are done or the run stops. poll, read, write and the gateway run it,
// with one session for a lone controller and several for a shared line; what differs between
// them comes in through each plan's hooks, and a read or a write as a plan's fixed jobs. One scan boundary (ScanTracker), one set of counters
// (PollCounters), one idle pause, one reopen policy for a port that did not open (the whole line
// at once) and one rule for a silent station (StationWatch): set aside, tried once at the end of
// each pause, back with its first reply; a run that is to end stops at it instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "hostcore/channel.h"
#include "hostcore/failure.h"
#include "hostcore/session.h"
#include "hostcore/station_watch.h"

namespace korvelhost {

// Pauses between attempts to open a port that did not open: from `first`, doubled after each
// failed attempt, at most `most`; back to `first` once it opened. Serial and TCP alike.
class ReopenPauses {
  public:
    ReopenPauses(std::chrono::milliseconds first, std::chrono::milliseconds most)
        : m_first(first), m_most(most), m_next(first) {}
    std::chrono::milliseconds Next();
    void Reset() { m_next = m_first; }

  private:
    std::chrono::milliseconds m_first, m_most, m_next;
};

// One job of a fixed run (a read of a place, a write, its check), carried out as a step in place
// of a plain Poll call. `then` hears how it went once the step was counted and what it told of
// the station was noted, also when it never reached the line because the port did not open
// again (the port's reason then); it says whether the run goes on.
struct StepJob {
    std::function<DriverSession::Call(DriverSession& session)> call;
    std::function<bool(const DriverSession::Call& call, StationChange change,
                       const StationState& station)>
        then;
};

struct PollPlan {
    uint64_t steps = 0;  // 0: until stopped
    // Full scans: every tag read once (see ScanTracker). Counted when `countScans` is set.
    bool countScans = false;
    uint64_t scans = 0;                     // 0: until stopped
    std::chrono::milliseconds interval{0};  // pause after each scan
    uint64_t suspendFrom = 0;               // 1-based step number; 0: never
    uint64_t suspendSteps = 0;
    // Pause after a Poll that sent nothing (no tags, suspended), so an idle loop does not spin.
    std::chrono::milliseconds idlePause{20};
    // A session that is not open (its port did not open, or failed under a call and was closed
    // with the driver) is opened again with growing pauses; each attempt that fails counts as a
    // failed step and ends a scan, since no block can have its turn. Without `reopen` the loop
    // ends instead, as a run that counts a channel that did not open.
    bool reopen = false;
    std::chrono::milliseconds reopenFirst{100};
    std::chrono::milliseconds reopenMost{5000};
    // When the session's station counts as silent and how long it is set aside then. A run that
    // is to end (EndsAtSilence) stops at a station set aside rather than wait for it.
    SilenceRule silence;
    // A run of these jobs, one step each, in place of `steps` plain Poll calls (and of the
    // suspended ones): it ends after the last, or at the first whose `then` says so.
    std::vector<StepJob> jobs;

    // The steps of the run; 0: until stopped.
    uint64_t StepLimit() const noexcept { return jobs.empty() ? steps : jobs.size(); }
    // A run of so many steps or scans: it does not wait for a silent station to come back.
    bool EndsAtSilence() const noexcept { return StepLimit() != 0 || scans != 0; }

    // The hooks, each on the line's thread. Before each turn on the line (the port open or not):
    // carry out what waits, such as writes, with the station's watch, so that nothing waits for a
    // station set aside and what a write hears of it counts.
    std::function<void(DriverSession& session, StationWatch& station)> beforeStep;
    // After each Poll call, with what it did on the line.
    std::function<void(const DriverSession::Call& call)> afterCall;
    // After each full scan, with the scan's number from 1.
    std::function<void(uint64_t scan)> onScan;
    // After an attempt to open the port failed.
    std::function<void()> onOpenFailed;
    // After each exchange, what it changed of the station (mostly nothing) and its state.
    std::function<void(StationChange change, const StationState& state)> onStation;
    // Before the line waits with nothing to do (every station rests, or the port stays closed
    // for a pause): the first seat's, once for the line.
    std::function<void()> beforeWait;
};

// The failure seen last on a channel, for the live table; safe to use from several threads.
class LastFailure {
  public:
    void Set(const FailureVerdict& verdict);
    // Nothing before the first failure.
    std::optional<std::pair<FailureVerdict, std::chrono::steady_clock::time_point>> Get() const;

  private:
    mutable std::mutex m_mutex;
    std::optional<std::pair<FailureVerdict, std::chrono::steady_clock::time_point>> m_last;
};

// Written on the channel's thread, read from any.
struct PollCounters {
    std::atomic<uint64_t> steps{0};
    std::atomic<uint64_t> scans{0};         // full scans completed
    std::atomic<uint64_t> transactions{0};  // Poll calls that wrote a command
    std::atomic<uint64_t> failures{0};      // Poll calls that returned a failure
    std::atomic<uint64_t> suspended{0};     // Poll calls with the suspend marker
    FailureTally reasons;                   // the failures by reason
    LastFailure lastFailure;
};

// When a poll run has read every tag once. The host does not see the driver's blocks, only the
// values they deliver: a scan is full once every tag got a value since it began. When some do
// not come (a block that fails), it ends once every block has had its turn: a block holds at
// least one tag, so after as many successful steps as there are tags (blocks, and the probes
// after failures); on a line where every step fails, after one failed step more than there are
// tags.
class ScanTracker {
  public:
    explicit ScanTracker(HostChannel& channel) : m_channel(channel) { Begin(); }
    // Counts one poll step; true when it completed the scan, which then begins anew.
    bool Step(bool sent, bool failed);
    // The port is closed and could not be opened again: the scan is over; the next begins.
    void PortDown() { Begin(); }

  private:
    void Begin();
    HostChannel& m_channel;
    uint64_t m_successes = 0, m_failures = 0;
};

// One driver session of a line, with its plan and its counters.
struct LineSeat {
    DriverSession& session;
    PollPlan plan;
    PollCounters& counters;
};

// The sessions of one line take turns, round robin, one Poll call each, a station set aside only
// when its pause is over; every seat's waiting work (beforeStep) goes before the next read. Until
// every seat's plan is done or the signal is raised. The reopen policy is the first seat's.
void RunLineLoop(std::vector<LineSeat>& seats, StopSignal& stop);

// A line of one: polls the session until the plan's steps (or scans) are done or the signal is
// raised.
void RunChannelLoop(DriverSession& session, const PollPlan& plan, StopSignal& stop,
                    PollCounters& counters);

}  // namespace korvelhost
