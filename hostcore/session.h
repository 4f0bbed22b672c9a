// One driver object on one host channel, and the one-shot jobs the host does with it: a read and
// a write. The loop that runs them, as it runs the polls, is in channel_loop.h.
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

#include "hostcore/channel.h"
#include "hostcore/failure.h"
#include "hostcore/module.h"
#include "hostcore/station_watch.h"
#include "hostcore/tags.h"
#include "hostcore/write_verdict.h"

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
    // A call whose port failed (HostChannel::CheckPort) closes the session: the channel loop
    // opens it again with growing pauses, a one-shot call at once.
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

struct ReadOutcome {
    bool gotValue = false;
    double value = 0;
    bool failed = false;  // Poll returned a failure
    bool sent = false;    // a command went out
    FailureVerdict why;   // when failed
};

// What a read did on the line, as the channel loop counts a step.
inline DriverSession::Call CallOf(const ReadOutcome& outcome) {
    return {outcome.sent, outcome.failed, outcome.why};
}

// One-shot read of `address` through a request record named `requestName`.
ReadOutcome ReadOnce(DriverSession& session, const std::string& address, uint16_t kind,
                     const std::string& requestName = "read");

struct WriteOutcome {
    WriteVerdict verdict = WriteVerdict::kFailed;
    std::string text;          // why, when not done: "controller error 61: data error ..."
    bool failed = false;       // WriteValue returned a failure
    unsigned completions = 0;  // CompleteRequest calls for our request
    uint16_t status = 0;       // the request's status afterwards
    bool sent = false;
    FailureVerdict why;  // when failed
};

inline DriverSession::Call CallOf(const WriteOutcome& outcome) {
    return {outcome.sent, outcome.failed, outcome.why};
}

// Why `value` may not be written to `tag` as it stands ("70000 lies outside U16 (0 to 65535);
// nothing was sent"), or nothing. WriteOnce asks it first; a caller that must refuse before it
// opens a port asks it too.
std::optional<std::string> WriteRefusal(const TagEntry& tag, double value);

// The range checked (WriteRefusal), then WriteValue with a request named `requestName` for the
// tag's address; with `suspendFirst` a suspending Poll goes before it.
WriteOutcome WriteOnce(DriverSession& session, const std::string& requestName, const TagEntry& tag,
                       double value, bool suspendFirst = false);

// Why `value` cannot be written to a place of data type `type` (mewtocol's TYPE_U16...) as it
// stands, or nothing when it can. The driver would send a whole number's low bits and truncate
// a fraction, so the controller would hold another value than the one asked for.
std::optional<std::string> WriteRangeProblem(uint16_t type, double value);

// The value a controller word of data type `type` holds after writing `value`, for --verify.
double StoredValue(uint16_t type, double value);

}  // namespace korvelhost
