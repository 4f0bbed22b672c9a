// One driver object on one host channel, and the jobs the host does with it: the poll loop, a
// one-shot read and a write.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "host/src/channel.h"
#include "host/src/failure.h"
#include "host/src/module.h"
#include "host/src/station_watch.h"

namespace korvelhost {

// Wakes sleepers when the run is to end (Ctrl-C, the end of --duration).
class StopSignal {
  public:
    void Raise();
    bool Raised() const noexcept { return m_raised.load(); }
    // Waits up to `time`; true when the signal was raised.
    bool WaitFor(std::chrono::milliseconds time);

  private:
    std::atomic<bool> m_raised{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

class DriverSession {
  public:
    // Installs a driver object and gives it the channel, the settings and the time-out.
    // Throws ModuleError when InstallProtocol returns null.
    DriverSession(const DriverApi& api, HostChannel& channel, const std::string& settings,
                  std::optional<uint32_t> timeoutMs);
    ~DriverSession();  // Close when open, then UninstallProtocol
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    bool Open();
    void Close();
    // One Poll or WriteValue call, and what it did on the line.
    struct Call {
        bool sent = false;    // a command went out
        bool failed = false;  // the driver's result was a failure
        FailureVerdict why;   // when failed: why, from the frames on the port
    };
    Call Poll(korvel::IoRequest* request);
    Call WriteValue(korvel::IoRequest& request);
    bool IsOpen() const noexcept { return m_open; }
    korvel::IProtocol& Driver() noexcept { return *m_driver; }
    HostChannel& Channel() noexcept { return m_channel; }

  private:
    template <typename Operation>
    Call Run(Operation operation);

    const DriverApi& m_api;
    HostChannel& m_channel;
    korvel::IProtocol* m_driver = nullptr;
    bool m_open = false;
};

// What a call tells of the station: a reply of any kind shows it is there; a failed call that got
// nothing (or sent nothing while the driver waited for an owed reply) is silence.
Heard HeardOf(bool sent, bool failed, const FailureVerdict& why);
inline Heard HeardOf(const DriverSession::Call& call) {
    return HeardOf(call.sent, call.failed, call.why);
}

struct PollPlan {
    uint64_t steps = 0;  // 0: until stopped
    // Full scans: every tag read once (see ScanTracker). Counted when `countScans` is set.
    bool countScans = false;
    uint64_t scans = 0;                     // 0: until stopped
    std::chrono::milliseconds interval{0};  // pause after each scan
    // After each full scan, on the channel's thread, with the scan's number from 1.
    std::function<void(uint64_t scan)> onScan;
    uint64_t suspendFrom = 0;  // 1-based step number; 0: never
    uint64_t suspendSteps = 0;
    // Pause after a Poll that sent nothing (no tags, suspended), so an idle loop does not spin.
    std::chrono::milliseconds idlePause{20};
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
    explicit ScanTracker(const HostChannel& channel) : m_channel(channel) { Begin(); }
    // Counts one poll step; true when it completed the scan, which then begins anew.
    bool Step(bool sent, bool failed);

  private:
    void Begin();
    const HostChannel& m_channel;
    std::map<std::string, uint64_t> m_updatesAtStart;
    uint64_t m_successes = 0, m_failures = 0;
};

struct ReadOutcome {
    bool gotValue = false;
    double value = 0;
    bool failed = false;  // Poll returned a failure
    bool sent = false;    // a command went out
    FailureVerdict why;   // when failed
};

// One-shot read of `address` through a request record named `requestName`.
ReadOutcome ReadOnce(DriverSession& session, const std::string& address, uint16_t kind,
                     const std::string& requestName = "read");

struct WriteOutcome {
    bool failed = false;       // WriteValue returned a failure
    unsigned completions = 0;  // CompleteRequest calls for our request
    uint16_t status = 0;       // the request's status afterwards
    bool sent = false;
    FailureVerdict why;  // when failed
};

// WriteValue with a request; with `suspendFirst` a suspending Poll goes before it.
WriteOutcome WriteOnce(DriverSession& session, const std::string& tagName,
                       const std::string& address, uint16_t kind, double value,
                       bool suspendFirst = false);

// Why `value` cannot be written to a place of data type `type` as it stands ("U16", "FLOAT"...),
// or nothing when it can. The driver would send a whole number's low bits and truncate a
// fraction, so the controller would hold another value than the one asked for.
std::optional<std::string> WriteRangeProblem(const std::string& type, double value);

// The value a controller word of the address's type holds after writing `value`, for --verify.
double StoredValue(const std::string& type, double value);

}  // namespace korvelhost
