// One soak channel: a driver object of the loaded module on its own thread, with the host channel
// and port the soak gives it, and the bookkeeping that judges every value it delivers and every
// write it hands back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abi/protocol_interface.h"
#include "soak/tcp_link.h"

namespace soak {

using Clock = std::chrono::steady_clock;

struct Api {
    korvel::InstallProtocolFn install = nullptr;
    korvel::UninstallProtocolFn uninstall = nullptr;
};

struct Settings {
    int channels = 4;
    double faultSeconds = 30;
    uint32_t timeoutMs = 400;
    uint32_t lateMs = 2000;
    double rate = 0.04;  // of each fault kind
    uint64_t seed = 1;
    int writeEvery = 3;      // a write after every this many poll steps
    int recoverySteps = 60;  // poll steps allowed for recovery
    int shownViolations = 20;
};

enum class Check { kWrongValue, kLostRequest, kExtraCompletion, kFalseDone, kNotRecovered, kOther };
inline constexpr int kCheckCount = 6;

// Violations of all channels; thread-safe.
class Report {
  public:
    Report(Clock::time_point start, int shown) : m_start(start), m_shown(shown) {}
    void Add(Check check, int channel, const std::string& text);
    uint64_t Count(Check check) const;
    uint64_t Total() const;
    double Seconds() const;

  private:
    Clock::time_point m_start;
    int m_shown;
    mutable std::mutex m_mutex;
    uint64_t m_counts[kCheckCount] = {};
    uint64_t m_total = 0;
};

// The writes of one register, in the order they were handed to the driver.
struct Register {
    enum class Status { kPending, kDone, kFailed };
    struct Write {
        uint16_t value;
        double requestedAt;  // seconds since the start
        double completedAt;
        Status status;
    };
    uint16_t word = 0;
    uint16_t initial = 0;
    std::vector<Write> writes;
    int lastDone = -1;

    // A value the controller may hold now. Writes go out in order on one line, so once a write
    // was acknowledged the register holds it or a later one (a failed write may still have run:
    // a dropped or late reply does not undo the command). Before any acknowledgement it may also
    // hold its initial value.
    bool MayHold(uint16_t value) const;
    std::string Describe() const;
};

struct ChannelStats {
    uint64_t polls = 0, pollFailures = 0, values = 0, commands = 0;
    uint64_t writes = 0, writesDone = 0, writesFailed = 0, completions = 0;
    uint64_t statusGood = 0, statusBad = 0, statusPort = 0;
    bool recovered = false;
    int recoverySteps = 0;
    double recoveryMs = 0;
};

class Channel final : public korvel::IHostChannel {
  public:
    Channel(int index, const Api& api, const Settings& settings, Report& report);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Installs and opens a driver object against the simulator at `port`.
    bool Open(uint16_t port);
    // Poll steps with writes until `stop`.
    void RunFaults(const std::atomic<bool>& stop);
    // Points the port at another simulator (the line's faults have stopped), then polls until
    // every tag shows the value `held` says (or its known value) and communication is reported
    // good, or the steps allowed have passed.
    void RunRecovery(uint16_t port, const std::map<uint16_t, uint16_t>& held);
    // Whether the controller's final memory agrees with every write handed back.
    void CheckHeld(const std::map<uint16_t, uint16_t>& held);
    void Close();
    uint16_t OpenCount();
    void Uninstall();

    const ChannelStats& Stats() const { return m_stats; }
    const std::vector<Register>& Registers() const { return m_registers; }

    // IHostChannel
    void KORVEL_CALL BeginUpdate() override;
    void KORVEL_CALL EndUpdate() override;
    void KORVEL_CALL SetAnalogValue(const char* tag, double value) override;
    void KORVEL_CALL SetDigitalValue(const char* tag, bool value) override;
    void KORVEL_CALL ReportStatus(int code, int arg) override;
    korvel::TagDescriptor* KORVEL_CALL GetTagList(int kind, int* count) override;
    void KORVEL_CALL CompleteRequest(korvel::IoRequest* request) override;
    korvel::IHostPort* KORVEL_CALL OpenPort(const korvel::PortSettings* settings) override;
    void KORVEL_CALL ClosePort(korvel::IHostPort* port) override;

  private:
    struct Tag {
        uint16_t kind;
        uint16_t word;  // D word, or R word of a bit
        uint16_t bit;
        int writeRegister;  // index into m_registers, or -1 for a known value
    };
    class Port;

    void Write();
    void Judge(const char* tag, double value);

    int m_index;
    Api m_api;
    Settings m_settings;
    Report& m_report;
    korvel::IProtocol* m_driver = nullptr;
    std::unique_ptr<Port> m_port;
    uint16_t m_simPort = 0;
    std::vector<korvel::TagDescriptor> m_analog, m_digital;
    std::map<std::string, Tag> m_tags;
    std::vector<Register> m_registers;
    uint64_t m_writeSeq = 0;
    korvel::IoRequest* m_writing = nullptr;
    int m_completionsOfThis = 0;
    int m_depth = 0;
    // Recovery: the values every tag must show, and the tags that have shown them.
    bool m_recovering = false;
    const std::map<uint16_t, uint16_t>* m_held = nullptr;
    std::map<std::string, bool> m_shown;
    ChannelStats m_stats;
};

}  // namespace soak
