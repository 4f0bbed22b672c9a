/*
 * Runs one driver object against a host channel and turns its answers into read and write
 * outcomes. Each driver call is bracketed by the channel's write counter, which tells whether a
 * command really went out, and a failure is then classified from the frames seen. One-shot reads
 * and writes build a request record, announce it to the channel, make the call and judge it by
 * what the channel recorded. Writes pass a range check before the driver is involved.
 */
#include "hostcore/session.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hostcore/text.h"
#include "hostcore/value_text.h"
#include "mewtocol/address.h"
#include "mewtocol/codes.h"

namespace korvelhost {

// The flag changes under the mutex although it is atomic: otherwise a waiter could test it, miss
// the change and the notification, and sleep its full time.
void StopSignal::Raise() {
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
    }
    m_cv.notify_all();
}

bool StopSignal::WaitFor(std::chrono::milliseconds time) {
    std::unique_lock lock(m_mutex);
    // The predicate makes a signal raised before the wait return at once, and keeps spurious
    // wake-ups from ending it early.
    return m_cv.wait_for(lock, time, [&] { return m_raised.load(); });
}

// Both `api` and `channel` are kept by reference and must outlive the session. When this throws,
// the destructor does not run, so a null driver is never passed to UninstallProtocol.
DriverSession::DriverSession(const DriverApi& api, HostChannel& channel,
                             const std::string& settings, std::optional<uint32_t> timeoutMs)
    : m_api(api), m_channel(channel) {
    m_driver = m_api.installProtocol();
    if (!m_driver) throw ModuleError("InstallProtocol returned no driver object");
    // The driver gets its host before any settings or time-out; without `timeoutMs` its own
    // time-out stays as it is.
    m_driver->SetHost(&m_channel);
    m_driver->SetSettings(settings.c_str());
    if (timeoutMs) m_driver->SetTimeout(*timeoutMs);
}

// Closing comes first because it still calls the driver, which uninstalling takes away.
DriverSession::~DriverSession() {
    Close();
    m_api.uninstallProtocol(m_driver);
}

bool DriverSession::Open() {
    if (m_open) return true;
    // A failed open leaves the flag false, so the next Open tries again, while Close and the
    // destructor make no Close call on the driver.
    m_open = m_driver->Open() == korvel::OPEN_DONE;
    return m_open;
}

void DriverSession::Close() {
    if (!m_open) return;
    m_driver->Close();
    m_open = false;
}

// Shared by Poll and WriteValue. The counter is compared before and after because the channel's
// count runs on across calls: 7 before and 8 after means this call sent something, 7 and 7 that it
// did not.
template <typename Operation>
DriverSession::Call DriverSession::Run(Operation operation) {
    uint64_t writesBefore = m_channel.PortWrites();
    Call call;
    call.failed = operation() != korvel::TRANSACTION_OK;
    call.sent = m_channel.PortWrites() != writesBefore;
    if (call.failed) {
        // A call that wrote nothing leaves the last command of an earlier call in place.
        call.why = call.sent
                       ? ClassifyFailure(m_channel.LastCommand(), m_channel.ReadSinceCommand())
                       : ClassifyFailure({}, {});
        // Only a failure with a command of its own is noted, so an earlier command is not blamed
        // for it.
        if (call.sent) m_channel.NoteFailure(m_channel.LastCommand(), call.why);
    }
    return call;
}

DriverSession::Call DriverSession::Poll(korvel::IoRequest* request) {
    return Run([&] { return m_driver->Poll(request); });
}

DriverSession::Call DriverSession::WriteValue(korvel::IoRequest& request) {
    return Run([&] { return m_driver->WriteValue(&request); });
}

namespace {

// Zeroing first and copying at most `size - 1` bytes keeps the field terminated; a longer text is
// cut, so a field of 16 holds 15 bytes.
void FillText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

ReadOutcome ReadOnce(DriverSession& session, const std::string& address, uint16_t kind,
                     const std::string& requestName) {
    HostChannel& channel = session.Channel();
    korvel::IoRequest request{};
    request.nKind = kind;
    // The tag name goes to the driver in code page 936; a name that cannot be converted keeps its
    // UTF-8 bytes.
    FillText(request.szTag, sizeof request.szTag, Utf8ToCp936(requestName).value_or(requestName));
    FillText(request.szAddress, sizeof request.szAddress, address);
    channel.ExpectRequest(&request);

    auto before = channel.Value(requestName);
    // The update count, not the value, shows whether this poll delivered: reading 5 again after 5
    // is still a new value, and a value left from an earlier poll is not taken for one.
    uint64_t updatesBefore = before ? before->updates : 0;
    DriverSession::Call call = session.Poll(&request);
    ReadOutcome outcome;
    outcome.failed = call.failed;
    outcome.sent = call.sent;
    outcome.why = call.why;
    auto after = channel.Value(requestName);
    if (after && after->updates > updatesBefore) {
        outcome.gotValue = true;
        outcome.value = after->value;
    }
    return outcome;
}

std::optional<std::string> WriteRefusal(const TagEntry& tag, double value) {
    // A digital write sends only zero or nonzero, so no range applies.
    if (tag.kind == korvel::KIND_DIGITAL) return std::nullopt;
    auto problem = WriteRangeProblem(tag.place.nType, value);
    if (!problem) return std::nullopt;
    return ValueText(tag.kind, value) + " " + *problem + "; nothing was sent";
}

namespace {

korvel::IoRequest WriteRequest(const std::string& tagName, const std::string& address,
                               uint16_t kind, double value) {
    korvel::IoRequest request{};
    request.nKind = kind;
    FillText(request.szTag, sizeof request.szTag, Utf8ToCp936(tagName).value_or(tagName));
    FillText(request.szAddress, sizeof request.szAddress, address);
    // The value record is filled by kind: digital puts 0 or 1 in the first byte, other kinds store
    // the double.
    if (kind == korvel::KIND_DIGITAL) {
        request.value.nBytes[0] = value != 0 ? 1 : 0;
    } else {
        request.value.dValue = value;
    }
    return request;
}

// The one judgement of a write the driver had: the request's status by its meaning (its
// numbers mean other things in status reports), and done only when a command went out.
void Judge(WriteOutcome& outcome, const std::string& address) {
    // Failed stands until the last branch. The number of completions is tested before the status,
    // since the status is trusted only when the request came back exactly once.
    outcome.verdict = WriteVerdict::kFailed;
    if (outcome.completions == 0) {
        outcome.text = std::string("not completed: the driver did not hand the request back (") +
                       (outcome.failed ? "failure" : "success") +
                       "); nothing is known to be written";
    } else if (outcome.completions > 1) {
        outcome.text = "the driver handed the request back " + std::to_string(outcome.completions) +
                       " times; nothing is known";
    } else if (outcome.status == korvel::REQUEST_FAILED) {
        outcome.text = FailureText(outcome.why);
    } else if (outcome.status != korvel::REQUEST_DONE) {
        outcome.text = "neither done nor failed (the driver left request status " +
                       std::to_string(outcome.status) + ")";
    } else if (!outcome.sent) {
        // A done status alone is not enough: without a command on the port the write still counts
        // as failed.
        outcome.text = "called done, but no write command went out for " + address +
                       "; the controller was not changed";
    } else {
        outcome.verdict = WriteVerdict::kDone;
        outcome.text.clear();
    }
}

}  // namespace

WriteOutcome WriteOnce(DriverSession& session, const std::string& requestName, const TagEntry& tag,
                       double value, bool suspendFirst) {
    WriteOutcome outcome;
    // A refusal returns before the suspending poll too, so the driver is not called at all.
    if (auto refusal = WriteRefusal(tag, value)) {
        outcome.verdict = WriteVerdict::kRefused;
        outcome.text = *refusal;
        return outcome;
    }
    HostChannel& channel = session.Channel();
    if (suspendFirst) {
        korvel::IoRequest suspend{};
        suspend.nMarker = korvel::MARKER_SUSPEND;
        // The suspending poll uses its own request and its result is dropped. Its traffic does not
        // count as the write's, because Run reads the counter afresh for the next call.
        session.Poll(&suspend);
    }
    korvel::IoRequest request = WriteRequest(requestName, tag.address, tag.kind, value);
    channel.ExpectRequest(&request);
    DriverSession::Call call = session.WriteValue(request);
    outcome.failed = call.failed;
    outcome.sent = call.sent;
    outcome.why = call.why;
    // Completions are looked up by the request's address, so it must be the same object that was
    // announced and written.
    outcome.completions = channel.Completions(&request);
    outcome.status = request.nStatus;
    Judge(outcome, tag.address);
    return outcome;
}

std::optional<std::string> WriteRangeProblem(uint16_t type, double value) {
    struct Range {
        uint16_t type;
        double low, high;
    };
    static constexpr Range kRanges[] = {{mewtocol::TYPE_U16, 0, 65535},
                                        {mewtocol::TYPE_I16, -32768, 32767},
                                        {mewtocol::TYPE_U32, 0, 4294967295.0},
                                        {mewtocol::TYPE_I32, -2147483648.0, 2147483647.0}};
    // Infinity and NaN are refused first, for every type, so the comparisons below see finite
    // numbers only.
    if (!std::isfinite(value)) return "is not a finite number";
    if (type == mewtocol::TYPE_FLOAT) {
        if (std::fabs(value) > FLT_MAX) return "lies beyond the range of a FLOAT";
        return std::nullopt;
    }
    const std::string name = mewtocol::GetDataTypeName(type);
    for (const Range& range : kRanges) {
        if (type != range.type) continue;
        // Fractions are refused before the range is looked at: 70000.5 for U16 is reported as not
        // whole, 70000 as outside 0 to 65535.
        if (value != std::trunc(value)) return "is not a whole number, as " + name + " needs";
        if (value < range.low || value > range.high) {
            char text[96];
            std::snprintf(text, sizeof text, "lies outside %s (%.0f to %.0f)", name.c_str(),
                          range.low, range.high);
            return std::string(text);
        }
        return std::nullopt;
    }
    return std::nullopt;  // the driver decides what it does with other types
}

double StoredValue(uint16_t type, double value) {
    if (type == mewtocol::TYPE_FLOAT) {
        // Beyond the float range the conversion is undefined; the driver saturates those.
        if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return value;
        // Rounding through float gives what 32 bits can hold: 0.1 comes back as about 0.100000001,
        // which a comparison with the plain double would call different.
        return static_cast<double>(static_cast<float>(value));
    }
    if (type == mewtocol::TYPE_BIT) return value != 0 ? 1 : 0;
    // The limit lies below 2^63, about 9.22e18, so the cast to int64_t stays defined; larger and
    // non-finite values come back unchanged.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return value;
    // Integers go on the wire truncated toward zero and cut to the word's width.
    auto whole = static_cast<int64_t>(std::trunc(value));
    // The narrowing casts keep the low bits: 70000 as U16 gives 4464, and 40000 as I16 gives
    // -25536.
    if (type == mewtocol::TYPE_U16) return static_cast<double>(static_cast<uint16_t>(whole));
    if (type == mewtocol::TYPE_I16) return static_cast<double>(static_cast<int16_t>(whole));
    if (type == mewtocol::TYPE_U32) return static_cast<double>(static_cast<uint32_t>(whole));
    if (type == mewtocol::TYPE_I32) return static_cast<double>(static_cast<int32_t>(whole));
    return value;
}

}  // namespace korvelhost
