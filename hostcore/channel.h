// The host's channel object (IHostChannel) and port object (IHostPort) as a driver sees them: a
// value table keyed by tag name, the status reports, tag lists from the C heap, completed
// requests, and ports opened on real transports.
//
// All IHostChannel operations run on the channel's own thread (the driver's calling thread);
// Snapshot and the counters may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abi/host_interface.h"
#include "hostcore/failure.h"
#include "hostcore/port.h"
#include "hostcore/tags.h"
#include "mewtocol/address_check.h"

namespace korvelhost {

using SteadyClock = std::chrono::steady_clock;

// Why a tag has no fresh value: the last failed read of it since its last value.
struct TagProblem {
    FailureVerdict why;
    std::string where;  // what the failed command read: "R1000", "D100-D119"
};

struct TagValue {
    std::string name;
    std::string address;  // empty for names that were not in the tag list (one-shot reads)
    uint16_t kind = 0;
    bool known = false;  // a value arrived at least once
    double value = 0;    // digital values are 0 or 1
    SteadyClock::time_point at{};
    std::chrono::system_clock::time_point wallTime{};
    uint64_t updates = 0;
    std::optional<TagProblem> problem;  // cleared by the next value
    uint64_t scanMark = 0;              // the scan of its last value (see HostChannel::BeginScan)
};

// How far the scan begun last has come: how many tags of the tag list got a value in it.
struct ScanProgress {
    size_t listed = 0;
    size_t marked = 0;
};

struct ChannelCounters {
    std::map<int, uint64_t> reports;  // ReportStatus code -> times
    int lastStatus = 0;               // 0 before the first report
    uint64_t valuesDelivered = 0;
    uint64_t tagListsHandedOut = 0;
    uint64_t portsOpened = 0;
    uint64_t portOpenFailures = 0;
    uint64_t portsClosed = 0;
    // Calls that break the interface's rules: an update without BeginUpdate, a nested
    // BeginUpdate, ClosePort of a port that is not open, a request we never passed...
    uint64_t anomalies = 0;
};

class HostPort;

class HostChannel final : public korvel::IHostChannel {
  public:
    // Opens the transport for the driver's settings; throws PortError. `what` receives a short
    // description of the device for banners.
    using PortOpener = std::function<std::unique_ptr<Port>(const korvel::PortSettings& settings)>;
    using ValueListener = std::function<void(const TagValue& value)>;
    using StatusListener = std::function<void(int code)>;
    using MessageSink = std::function<void(const std::string& message)>;

    HostChannel(int index, std::vector<TagEntry> tags, PortOpener opener);
    ~HostChannel();
    HostChannel(const HostChannel&) = delete;
    HostChannel& operator=(const HostChannel&) = delete;

    // Set before the driver gets the channel.
    void OnValue(ValueListener listener) { m_valueListener = std::move(listener); }
    void OnStatus(StatusListener listener) { m_statusListener = std::move(listener); }
    void OnMessage(MessageSink sink) { m_messageSink = std::move(sink); }

    // IHostChannel.
    void KORVEL_CALL BeginUpdate() override;
    void KORVEL_CALL EndUpdate() override;
    void KORVEL_CALL SetAnalogValue(const char* tag, double value) override;
    void KORVEL_CALL SetDigitalValue(const char* tag, bool value) override;
    void KORVEL_CALL ReportStatus(int code, int arg) override;
    korvel::TagDescriptor* KORVEL_CALL GetTagList(int kind, int* count) override;
    void KORVEL_CALL CompleteRequest(korvel::IoRequest* request) override;
    korvel::IHostPort* KORVEL_CALL OpenPort(const korvel::PortSettings* settings) override;
    void KORVEL_CALL ClosePort(korvel::IHostPort* port) override;

    // A request the host is about to pass to the driver; CompleteRequest of anything else is
    // an anomaly.
    void ExpectRequest(const korvel::IoRequest* request);
    // How often the driver handed this request back.
    unsigned Completions(const korvel::IoRequest* request) const;

    int Index() const noexcept { return m_index; }
    std::vector<TagValue> Snapshot() const;
    std::optional<TagValue> Value(const std::string& name) const;
    ChannelCounters Counters() const;
    // A new scan: no tag of the tag list has a value in it yet. Any thread.
    void BeginScan();
    ScanProgress Scan() const;
    // Write calls and bytes on all ports of this channel so far.
    uint64_t PortWrites() const noexcept { return m_portWrites.load(); }
    uint64_t BytesSent() const noexcept { return m_bytesSent.load(); }
    uint64_t BytesReceived() const noexcept { return m_bytesReceived.load(); }
    // The command the driver wrote last and what it read after it: the frames that tell why a
    // transaction failed. Channel thread only.
    const std::string& LastCommand() const noexcept { return m_lastCommand; }
    const std::string& ReadSinceCommand() const noexcept { return m_readSinceCommand; }
    // A failed exchange of `command` (a whole frame): every tag of the tag list that it reads is
    // given the reason until its next value. Commands that read no tag (writes) change nothing.
    void NoteFailure(std::string_view command, const FailureVerdict& why);
    // The device of the port opened last, and the settings it was opened with.
    std::string DeviceDescription() const;
    std::optional<korvel::PortSettings> LastPortSettings() const;

  private:
    friend class HostPort;
    void Commit(const std::string& name, uint16_t kind, double value);
    // A name as the driver hands it (code page 936) as the host keeps it (UTF-8).
    std::string FromDriver(const char* tag) const;
    void Anomaly(const std::string& what);

    const int m_index;
    const std::vector<TagEntry> m_tags;
    // Names cross the interface in code page 936, as the Korvel runtime's do on a Chinese system.
    std::vector<std::string> m_driverNames;           // one per tag
    std::map<std::string, std::string> m_fromDriver;  // code page 936 -> UTF-8
    PortOpener m_opener;
    ValueListener m_valueListener;
    StatusListener m_statusListener;
    MessageSink m_messageSink;

    // Values of the update in progress; committed by EndUpdate.
    bool m_inUpdate = false;
    std::vector<std::pair<std::string, std::pair<uint16_t, double>>> m_pending;

    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, TagValue> m_values;
    std::vector<std::string> m_order;  // tag-file order first, then names as they came
    ChannelCounters m_counters;
    uint64_t m_scanMark = 1;
    ScanProgress m_scan;
    // Keyed by the interface pointer: the driver may hand back anything, so nothing is cast
    // before it is found here.
    std::map<const korvel::IHostPort*, HostPort*> m_openPorts;
    std::map<const korvel::IoRequest*, unsigned> m_requests;
    std::string m_device;
    std::optional<korvel::PortSettings> m_portSettings;

    std::string m_lastCommand;
    std::string m_readSinceCommand;  // capped: a reply is far shorter

    std::atomic<uint64_t> m_portWrites{0};
    std::atomic<uint64_t> m_bytesSent{0};
    std::atomic<uint64_t> m_bytesReceived{0};
};

// The IHostPort handed to the driver: one transport, bytes counted.
class HostPort final : public korvel::IHostPort {
  public:
    HostPort(HostChannel& channel, std::unique_ptr<Port> port)
        : m_channel(channel), m_port(std::move(port)) {}

    void KORVEL_CALL Read(char* buffer, uint16_t* length) override;
    void KORVEL_CALL Write(const char* buffer, int length) override;
    uint16_t KORVEL_CALL BytesAvailable() override;

    Port& Transport() noexcept { return *m_port; }

  private:
    HostChannel& m_channel;
    std::unique_ptr<Port> m_port;
};

}  // namespace korvelhost
