/*
 * Plays the host for one driver object and judges how the driver uses it. RunFaults and
 * RunRecovery drive the driver with Poll and WriteValue, and its calls back into the channel
 * deliver values, status and finished requests. A delivered value goes through Judge, which
 * compares it with the plan's known value, with the write history of a Register, or, during
 * recovery, with the memory read from the controller. Open must succeed before either run, because
 * both use m_driver unchecked, and RunRecovery also needs the port that OpenPort created.
 * Violations from all channels meet in one Report, which locks its counters.
 */
#include "soak/channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "soak/plan.h"

namespace soak {

// The limit applies to printing only, and a violation past it is still counted. With m_shown at 20
// the first 20 are printed and the 21st just raises the totals; a limit of zero or less prints
// none. Seconds is called with the mutex held, so it must not lock it itself: std::mutex is not
// recursive.
void Report::Add(Check check, int channel, const std::string& text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<int>(m_total) < m_shown) {
        std::fprintf(stderr, "korvel-soak: %8.3f s channel %d: %s\n", Seconds(), channel,
                     text.c_str());
    }
    // The enumerator is the array index, so kCheckCount must grow with Check.
    ++m_counts[static_cast<int>(check)];
    ++m_total;
}

uint64_t Report::Count(Check check) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts[static_cast<int>(check)];
}

uint64_t Report::Total() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

double Report::Seconds() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

// Example: writes 30000 (done), 30005 (failed) and 30010 (pending) give lastDone 0, and all three
// values pass while the initial value does not. Once the third is done, lastDone is 2 and only
// 30010 passes.
bool Register::MayHold(uint16_t value) const {
    if (lastDone < 0 && value == initial) return true;
    // A lastDone of -1 must become 0 before the cast; as a size_t it would be huge and the loop
    // would skip every write.
    for (size_t j = lastDone < 0 ? 0 : static_cast<size_t>(lastDone); j < writes.size(); ++j) {
        if (writes[j].value == value) return true;
    }
    return false;
}

std::string Register::Describe() const {
    std::string text = "D" + std::to_string(word) + " initial " + std::to_string(initial);
    // Sizes are unsigned, so the subtraction runs only above four. With six writes the text shows
    // writes 2 to 5 after an ellipsis.
    const size_t from = writes.size() > 4 ? writes.size() - 4 : 0;
    if (from > 0) text += ", ...";
    for (size_t j = from; j < writes.size(); ++j) {
        char item[96];
        std::snprintf(item, sizeof item, ", write %zu: %u at %.3f s %s at %.3f s", j,
                      unsigned{writes[j].value}, writes[j].requestedAt,
                      writes[j].status == Status::kDone     ? "done"
                      : writes[j].status == Status::kFailed ? "failed"
                                                            : "pending",
                      writes[j].completedAt);
        text += item;
    }
    return text;
}

// The host port over TCP; it counts the commands the driver sends.
class Channel::Port final : public korvel::IHostPort {
  public:
    // The counters belong to the channel, so the command count carries on when the port is closed
    // and another is opened.
    explicit Port(ChannelStats& stats) : m_stats(stats) {}
    bool Connect(uint16_t port) { return m_link.Connect(port); }
    // The length works both ways: it brings in how many bytes are wanted and leaves with what Take
    // returned.
    void KORVEL_CALL Read(char* buffer, uint16_t* length) override {
        *length = static_cast<uint16_t>(m_link.Take(buffer, *length));
    }
    void KORVEL_CALL Write(const char* buffer, int length) override {
        // Counted per call and before sending, so a command counts even if the line is down.
        ++m_stats.commands;
        m_link.Send(buffer, static_cast<size_t>(length));
    }
    uint16_t KORVEL_CALL BytesAvailable() override {
        const size_t n = m_link.Available();
        // Clamped because the cast alone would wrap: 65536 waiting bytes would be reported as 0.
        return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    }

  private:
    ChannelStats& m_stats;
    TcpLink m_link;
};

namespace {

// The descriptor starts zeroed, and snprintf cuts a text that is too long and still terminates it.
korvel::TagDescriptor Descriptor(const std::string& name, const std::string& address) {
    korvel::TagDescriptor tag{};
    std::snprintf(tag.szName, sizeof tag.szName, "%s", name.c_str());
    std::snprintf(tag.szAddress, sizeof tag.szAddress, "%s", address.c_str());
    return tag;
}

}  // namespace

// Each tag is entered twice under one name: in a descriptor list for the driver and in m_tags for
// Judge. A name in only one of them would be either reported as unknown or never seen, and
// recovery waits for all of m_tags.
Channel::Channel(int index, const Api& api, const Settings& settings, Report& report)
    : m_index(index), m_api(api), m_settings(settings), m_report(report) {
    for (uint16_t w = 0; w < kKnownWords; ++w) {
        const std::string name = "d" + std::to_string(w);
        m_analog.push_back(Descriptor(name, "D:" + std::to_string(w) + ":U16"));
        m_tags[name] = {korvel::KIND_ANALOG, w, 0, -1};
    }
    // The tag stores i as its index into m_registers, which holds because exactly one register is
    // pushed per pass, in the same order.
    for (int i = 0; i < kBlockWords; ++i) {
        const uint16_t w = WriteRegister(index, i);
        const std::string name = "w" + std::to_string(w);
        m_analog.push_back(Descriptor(name, "D:" + std::to_string(w) + ":U16"));
        m_tags[name] = {korvel::KIND_ANALOG, w, 0, i};
        m_registers.push_back({w, InitialWriteValue(w), {}, -1});
    }
    // Two words of 16 bits give 32 digital tags. The bit is written as one hex digit, so bit 10
    // becomes A in both name and address.
    for (const uint16_t w : {kRelayWord, static_cast<uint16_t>(kRelayWord + 1)}) {
        for (uint16_t bit = 0; bit < 16; ++bit) {
            char name[16], address[32];
            std::snprintf(name, sizeof name, "r%u_%X", unsigned{w}, unsigned{bit});
            std::snprintf(address, sizeof address, "R:%u.%X:BIT", unsigned{w}, unsigned{bit});
            m_digital.push_back(Descriptor(name, address));
            m_tags[name] = {korvel::KIND_DIGITAL, w, bit, -1};
        }
    }
}

// Does nothing after an explicit Uninstall. Otherwise the driver goes while the members its
// callbacks use still exist.
Channel::~Channel() {
    Uninstall();
}

// The simulator port is stored first because OpenPort connects to it and gets no number from the
// driver. After a failure the driver object may remain installed, and Uninstall still removes it.
bool Channel::Open(uint16_t port) {
    m_simPort = port;
    m_driver = m_api.install();
    if (m_driver == nullptr) {
        m_report.Add(Check::kOther, m_index, "InstallProtocol gave no driver");
        return false;
    }
    m_driver->SetHost(this);
    m_driver->SetSettings("1 9600 1 8 0 1");
    m_driver->SetTimeout(m_settings.timeoutMs);
    if (m_driver->Open() != korvel::OPEN_DONE) {
        m_report.Add(Check::kOther, m_index, "Open failed");
        return false;
    }
    return true;
}

// Failed polls are expected under faults, so they are counted and not reported. With writeEvery at
// 3, writes follow polls 3, 6 and 9; the test for 0 also keeps the modulo from dividing by zero.
// The stop flag is read between steps, so a step under way finishes first.
void Channel::RunFaults(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        ++m_stats.polls;
        if (m_driver->Poll(nullptr) != korvel::TRANSACTION_OK) ++m_stats.pollFailures;
        if (m_settings.writeEvery > 0 && m_stats.polls % m_settings.writeEvery == 0) Write();
    }
}

// Makes one write and checks how it is handed back. The sequence number picks the registers in
// turn and also the value, from 30000 to 59999, which fits 16 bits.
void Channel::Write() {
    Register& reg = m_registers[m_writeSeq % m_registers.size()];
    // Unique per register for the first 30000 writes of a channel, and never a known value.
    const auto value = static_cast<uint16_t>(30000 + m_writeSeq % 30000);
    ++m_writeSeq;
    korvel::IoRequest request{};
    request.nKind = korvel::KIND_ANALOG;
    std::snprintf(request.szTag, sizeof request.szTag, "w%u", unsigned{reg.word});
    std::snprintf(request.szAddress, sizeof request.szAddress, "D:%u:U16", unsigned{reg.word});
    request.nHostData = static_cast<uint16_t>(m_writeSeq);
    request.value.dValue = value;
    // Recorded as pending before the driver sees it, so that a new value delivered during the call
    // already passes MayHold.
    reg.writes.push_back({value, m_report.Seconds(), 0, Register::Status::kPending});

    // CompleteRequest recognises the request by this address. The request lives on the stack, so
    // the pointer is cleared as soon as the call returns.
    m_writing = &request;
    m_completionsOfThis = 0;
    ++m_stats.writes;
    const int result = m_driver->WriteValue(&request);
    m_writing = nullptr;
    Register::Write& record = reg.writes.back();
    record.completedAt = m_report.Seconds();
    // Exactly one completion is right; none and several are separate violations.
    if (m_completionsOfThis == 0) {
        m_report.Add(Check::kLostRequest, m_index,
                     "write of " + std::to_string(value) + " to D" + std::to_string(reg.word) +
                         " was never handed back");
    } else if (m_completionsOfThis > 1) {
        m_report.Add(Check::kExtraCompletion, m_index,
                     "write handed back " + std::to_string(m_completionsOfThis) + " times");
    }
    // Only a done write moves lastDone and so rules out older values. A failed one leaves it, and
    // both the old and the new value stay acceptable.
    if (request.nStatus == korvel::REQUEST_DONE) {
        record.status = Register::Status::kDone;
        reg.lastDone = static_cast<int>(reg.writes.size() - 1);
        ++m_stats.writesDone;
    } else {
        record.status = Register::Status::kFailed;
        ++m_stats.writesFailed;
        if (request.nStatus != korvel::REQUEST_FAILED) {
            m_report.Add(Check::kOther, m_index, "write status " + std::to_string(request.nStatus));
        }
    }
    // The return value must be 0 exactly when the status is done.
    if ((result == 0) != (request.nStatus == korvel::REQUEST_DONE)) {
        m_report.Add(Check::kOther, m_index, "WriteValue result disagrees with the status");
    }
}

// Reconnecting inside the same Port object keeps the driver's pointer to it valid. The map is kept
// by address and must outlive any value judged later. No writes are made here, so one exact value
// is expected per tag.
void Channel::RunRecovery(uint16_t port, const std::map<uint16_t, uint16_t>& held) {
    // The driver stays open and keeps its state; only the line behind the port changes.
    m_port->Connect(port);
    m_simPort = port;
    m_held = &held;
    m_recovering = true;
    // Good reports from the fault phase must not count as recovery.
    m_stats.statusGood = 0;
    const auto start = Clock::now();
    for (int step = 1; step <= m_settings.recoverySteps; ++step) {
        ++m_stats.polls;
        if (m_driver->Poll(nullptr) != korvel::TRANSACTION_OK) ++m_stats.pollFailures;
        // Judge adds only names found in m_tags, so equal sizes mean that every tag has shown a
        // good value at least once.
        if (m_shown.size() == m_tags.size() && m_stats.statusGood > 0) {
            m_stats.recovered = true;
            m_stats.recoverySteps = step;
            m_stats.recoveryMs =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    if (!m_stats.recovered) {
        m_report.Add(Check::kNotRecovered, m_index,
                     "not recovered within " + std::to_string(m_settings.recoverySteps) +
                         " poll steps: " + std::to_string(m_shown.size()) + " of " +
                         std::to_string(m_tags.size()) + " tags good, " +
                         (m_stats.statusGood > 0 ? "" : "no ") + "good report");
        return;
    }
    // Once recovered, every further step succeeds: one more round of the five blocks.
    for (int step = 0; step < 5; ++step) {
        ++m_stats.polls;
        if (m_driver->Poll(nullptr) != 0) {
            ++m_stats.pollFailures;
            m_report.Add(Check::kNotRecovered, m_index, "a poll step failed after recovery");
        }
    }
}

// Example: with 30000 and then 30005 both done, a held 30000 is a false done, since the later
// write was acknowledged but is not there. A value that is neither initial nor written counts as
// other. Registers missing from the map are skipped.
void Channel::CheckHeld(const std::map<uint16_t, uint16_t>& held) {
    for (const Register& reg : m_registers) {
        const auto it = held.find(reg.word);
        if (it == held.end() || reg.MayHold(it->second)) continue;
        // What it holds came before the last acknowledged write, or was never written at all.
        const bool older =
            it->second == reg.initial ||
            std::any_of(reg.writes.begin(), reg.writes.end(),
                        [&](const Register::Write& w) { return w.value == it->second; });
        m_report.Add(older ? Check::kFalseDone : Check::kOther, m_index,
                     (older ? "a write reported done is not held: the controller holds "
                            : "the controller holds a value never written: ") +
                         std::to_string(it->second) + "; " + reg.Describe());
    }
}

// The driver object stays installed, so OpenCount can still be asked afterwards.
void Channel::Close() {
    if (m_driver != nullptr) m_driver->Close();
}

uint16_t Channel::OpenCount() {
    return m_driver != nullptr ? m_driver->GetOpenCount() : 0;
}

void Channel::Uninstall() {
    if (m_driver != nullptr) m_api.uninstall(m_driver);
    m_driver = nullptr;
}

// The depth is 1 inside a proper update and 0 outside, and Judge reports values that arrive at any
// other depth than 1.
void Channel::BeginUpdate() {
    if (m_depth++ != 0) m_report.Add(Check::kOther, m_index, "nested BeginUpdate");
}

void Channel::EndUpdate() {
    if (--m_depth != 0) m_report.Add(Check::kOther, m_index, "EndUpdate without BeginUpdate");
}

void Channel::SetAnalogValue(const char* tag, double value) {
    Judge(tag, value);
}

void Channel::SetDigitalValue(const char* tag, bool value) {
    Judge(tag, value ? 1 : 0);
}

// A value outside an update is reported but still judged, so one delivery can give two violations.
void Channel::Judge(const char* name, double value) {
    ++m_stats.values;
    if (m_depth != 1) m_report.Add(Check::kOther, m_index, "a value outside an update");
    const auto it = m_tags.find(name);
    if (it == m_tags.end()) {
        m_report.Add(Check::kWrongValue, m_index, std::string("a value for unknown tag ") + name);
        return;
    }
    const Tag& tag = it->second;
    bool good = false;
    std::string expected;
    // This comes first so that the cast to 16 bits below is defined. NaN fails the comparison with
    // its own truncation, and infinity fails the upper bound.
    if (value != std::trunc(value) || value < 0 || value > 65535) {
        expected = "a 16-bit value";
    } else if (tag.kind == korvel::KIND_DIGITAL) {
        // The shift binds tighter than the mask. For a word of 5, bit 2 gives 1 and bit 1 gives 0.
        const bool on = (KnownRelayWord(tag.word) >> tag.bit & 1u) != 0;
        good = (value != 0) == on;
        expected = on ? "1" : "0";
    } else if (tag.writeRegister < 0) {
        good = value == KnownValue(tag.word);
        expected = std::to_string(KnownValue(tag.word));
    } else if (m_recovering) {
        const auto held = m_held->find(tag.word);
        good = held != m_held->end() && value == held->second;
        expected = held != m_held->end() ? std::to_string(held->second) : "?";
    } else {
        const Register& reg = m_registers[static_cast<size_t>(tag.writeRegister)];
        good = reg.MayHold(static_cast<uint16_t>(value));
        expected = "a value of " + reg.Describe();
    }
    if (!good) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.10g", value);
        m_report.Add(Check::kWrongValue, m_index,
                     std::string(m_recovering ? "recovery: " : "") + name + " = " + shown +
                         ", expected " + expected);
    } else if (m_recovering) {
        m_shown[name] = true;
    }
}

// Only counts; of these counters, RunRecovery waits for statusGood.
void Channel::ReportStatus(int code, int) {
    if (code == korvel::STATUS_COMM_GOOD) ++m_stats.statusGood;
    if (code == korvel::STATUS_COMM_BAD) ++m_stats.statusBad;
    if (code == korvel::STATUS_PORT_FAILED) ++m_stats.statusPort;
}

// Any kind other than analog gets the digital list. The array is a fresh malloc copy that the
// channel neither keeps nor frees, so it passes to the caller.
korvel::TagDescriptor* Channel::GetTagList(int kind, int* count) {
    const std::vector<korvel::TagDescriptor>& tags =
        kind == korvel::KIND_ANALOG ? m_analog : m_digital;
    *count = static_cast<int>(tags.size());
    auto* list = static_cast<korvel::TagDescriptor*>(
        std::malloc(tags.size() * sizeof(korvel::TagDescriptor)));
    if (list == nullptr) {
        *count = 0;
        return nullptr;
    }
    std::memcpy(list, tags.data(), tags.size() * sizeof(korvel::TagDescriptor));
    return list;
}

// Compares the address without reading through it, since a late pointer may refer to a request
// whose stack frame is gone. Stray completions still count in the total.
void Channel::CompleteRequest(korvel::IoRequest* request) {
    ++m_stats.completions;
    if (request != m_writing) {
        m_report.Add(Check::kExtraCompletion, m_index,
                     "a request handed back outside its WriteValue call");
        return;
    }
    ++m_completionsOfThis;
}

// The channel owns the port and lends a raw pointer. The port is stored only once connected, so a
// failed attempt leaves room for another, and one opened during recovery reaches the new
// simulator.
korvel::IHostPort* Channel::OpenPort(const korvel::PortSettings*) {
    if (m_port) {
        m_report.Add(Check::kOther, m_index, "a second port opened");
        return nullptr;
    }
    auto port = std::make_unique<Port>(m_stats);
    if (!port->Connect(m_simPort)) return nullptr;
    m_port = std::move(port);
    return m_port.get();
}

void Channel::ClosePort(korvel::IHostPort* port) {
    if (port != m_port.get()) m_report.Add(Check::kOther, m_index, "closed a port not open");
    m_port.reset();
}

}  // namespace soak
