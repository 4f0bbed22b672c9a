/*
 * Hosts one driver channel: hands the driver its tag lists and ports, collects the values and
 * statuses it reports, and offers them to the rest of the host as copies. Values arrive between
 * BeginUpdate and EndUpdate, wait in m_pending, and reach m_values and the value listener through
 * Commit. HostPort carries the driver's bytes to the transport and remembers the last command and
 * its reply, from which failures are tied to tags. m_mutex guards the values, counters, requests
 * and open ports; m_inUpdate and m_pending are used without it, so the driver's update calls must
 * not overlap.
 */
#include "hostcore/channel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hostcore/text.h"
#include "mewtocol/exchange.h"

namespace korvelhost {
namespace {

// What is kept of the characters read after a command: every reply of the protocol is shorter.
constexpr size_t kMaxKeptReply = 1024;

}  // namespace

HostChannel::HostChannel(int index, std::vector<TagEntry> tags, PortOpener opener)
    : m_index(index), m_tags(std::move(tags)), m_opener(std::move(opener)) {
    // Every configured tag gets its entry before any value arrives, so Snapshot lists unread tags
    // too, in tag file order. m_driverNames grows in step with m_tags, and GetTagList relies on
    // both sharing an index.
    for (const auto& tag : m_tags) {
        TagValue& entry = m_values[tag.name];
        entry.name = tag.name;
        entry.address = tag.address;
        entry.kind = tag.kind;
        m_order.push_back(tag.name);
        // A name the tag file let through always has a code page 936 form.
        m_driverNames.push_back(Utf8ToCp936(tag.name).value_or(tag.name));
        m_fromDriver[m_driverNames.back()] = tag.name;
    }
}

// Ties a failed command to the tags it was reading, by comparing its parsed target with each tag's
// checked address. One command can cover several tags, so the loop goes on after a match. A
// command that cannot be parsed marks nothing. The last value stays in place beside the problem,
// which remains until Commit stores a new value.
void HostChannel::NoteFailure(std::string_view command, const FailureVerdict& why) {
    const std::optional<mewtocol::CommandTarget> target =
        mewtocol::ReadCommandText(mewtocol::CommandTextOfFrame(command));
    if (!target) return;
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_tags.size(); ++i) {
        const mewtocol::AddressCheck& place = m_tags[i].place;
        if (!place.Ok() || !mewtocol::CommandReads(*target, m_tags[i].kind, place.nArea,
                                                   place.nWord, place.nType)) {
            continue;
        }
        m_values[m_tags[i].name].problem = TagProblem{why, mewtocol::CommandPlace(*target)};
    }
}

std::string HostChannel::FromDriver(const char* tag) const {
    if (!tag) return "";
    // The length is bounded by the name field's size, so a name that fills the field without a
    // terminator is not read past its end.
    const std::string name(tag, ::strnlen(tag, korvel::TAG_NAME_SIZE));
    // The map gives back the tag file's own spelling. A name not in it is converted, or kept as
    // raw bytes if the conversion fails.
    auto it = m_fromDriver.find(name);
    if (it != m_fromDriver.end()) return it->second;
    return Cp936ToUtf8(name).value_or(name);
}

HostChannel::~HostChannel() {
    // Ports the driver never closed.
    for (auto& [key, port] : m_openPorts) delete port;
}

// Takes m_mutex itself, so callers leave their own locked block first, as CompleteRequest and
// ClosePort do. The sink is called after the lock is released.
void HostChannel::Anomaly(const std::string& what) {
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.anomalies;
    }
    if (m_messageSink) m_messageSink("channel " + std::to_string(m_index) + ": driver " + what);
}

void HostChannel::BeginUpdate() {
    if (m_inUpdate) {
        // The update before never ended: its values are not trusted.
        m_pending.clear();
        Anomaly("began an update without ending the one before");
    }
    m_inUpdate = true;
}

void HostChannel::EndUpdate() {
    if (!m_inUpdate) {
        Anomaly("ended an update it never began");
        return;
    }
    // The update is closed and its batch taken before the first Commit, so a listener called from
    // there finds no update in progress. A tag set twice in one update is committed twice, in
    // order, and the later value stays.
    m_inUpdate = false;
    auto batch = std::move(m_pending);
    m_pending.clear();
    for (const auto& [name, value] : batch) Commit(name, value.first, value.second);
}

// Stores one value and passes a copy to the listener once the lock is released, so the listener
// may call Snapshot or Value. A name outside the tag file gets an entry of its own at the end of
// m_order.
void HostChannel::Commit(const std::string& name, uint16_t kind, double value) {
    TagValue copy;
    {
        std::lock_guard lock(m_mutex);
        auto [it, added] = m_values.try_emplace(name);
        TagValue& entry = it->second;
        if (added) {
            entry.name = name;
            m_order.push_back(name);
        }
        if (entry.kind == 0) entry.kind = kind;
        entry.known = true;
        entry.problem.reset();
        entry.value = value;
        entry.at = SteadyClock::now();
        entry.wallTime = std::chrono::system_clock::now();
        ++entry.updates;
        // Counts a tag once per scan, and only if it has an address, as configured tags do. With
        // three such tags, two values for one of them and one for an unknown name give 1 of 3.
        if (!entry.address.empty() && entry.scanMark != m_scanMark) ++m_scan.marked;
        entry.scanMark = m_scanMark;
        ++m_counters.valuesDelivered;
        copy = entry;
    }
    if (m_valueListener) m_valueListener(copy);
}

void HostChannel::SetAnalogValue(const char* tag, double value) {
    std::string name = FromDriver(tag);
    if (!m_inUpdate) {
        Anomaly("set a value outside BeginUpdate/EndUpdate");
        Commit(name, korvel::KIND_ANALOG, value);
        return;
    }
    m_pending.push_back({name, {korvel::KIND_ANALOG, value}});
}

void HostChannel::SetDigitalValue(const char* tag, bool value) {
    std::string name = FromDriver(tag);
    if (!m_inUpdate) {
        Anomaly("set a value outside BeginUpdate/EndUpdate");
        Commit(name, korvel::KIND_DIGITAL, value ? 1 : 0);
        return;
    }
    m_pending.push_back({name, {korvel::KIND_DIGITAL, value ? 1.0 : 0.0}});
}

void HostChannel::ReportStatus(int code, int /*arg*/) {
    {
        std::lock_guard lock(m_mutex);
        ++m_counters.reports[code];
        m_counters.lastStatus = code;
    }
    if (m_statusListener) m_statusListener(code);
}

// Builds the list for one kind in two passes, counting first to size the allocation. No tags of
// that kind, or no memory, gives null with a count of 0.
korvel::TagDescriptor* HostChannel::GetTagList(int kind, int* count) {
    if (!count) {
        Anomaly("asked for a tag list without a count");
        return nullptr;
    }
    size_t n = static_cast<size_t>(std::count_if(
        m_tags.begin(), m_tags.end(), [&](const TagEntry& t) { return t.kind == kind; }));
    *count = static_cast<int>(n);
    if (n == 0) return nullptr;
    // The driver releases the list with free().
    auto* list = static_cast<korvel::TagDescriptor*>(std::calloc(n, sizeof(korvel::TagDescriptor)));
    if (!list) {
        *count = 0;
        return nullptr;
    }
    size_t i = 0;
    for (size_t t = 0; t < m_tags.size(); ++t) {
        const TagEntry& tag = m_tags[t];
        if (tag.kind != kind) continue;
        const std::string& name = m_driverNames[t];
        // Copying at most one byte less than the field leaves calloc's zero as the terminator of a
        // name or address that is cut.
        std::memcpy(list[i].szName, name.data(), std::min(name.size(), korvel::TAG_NAME_SIZE - 1));
        std::memcpy(list[i].szAddress, tag.address.data(),
                    std::min(tag.address.size(), korvel::ADDRESS_SIZE - 1));
        ++i;
    }
    std::lock_guard lock(m_mutex);
    ++m_counters.tagListsHandedOut;
    return list;
}

void HostChannel::ExpectRequest(const korvel::IoRequest* request) {
    std::lock_guard lock(m_mutex);
    m_requests[request] = 0;  // a new request may reuse an old one's memory
}

unsigned HostChannel::Completions(const korvel::IoRequest* request) const {
    std::lock_guard lock(m_mutex);
    auto it = m_requests.find(request);
    return it == m_requests.end() ? 0 : it->second;
}

void HostChannel::CompleteRequest(korvel::IoRequest* request) {
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_requests.find(request);
        if (it != m_requests.end()) {
            // Counts instead of setting a flag, so Completions shows a request completed twice as
            // 2.
            ++it->second;
            known = true;
        }
    }
    if (!known) Anomaly("completed a request the host never passed");
}

korvel::IHostPort* HostChannel::OpenPort(const korvel::PortSettings* settings) {
    if (!settings) {
        Anomaly("opened a port without settings");
        return nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        // Kept before the open is tried, so LastPortSettings also tells what a failed open asked
        // for.
        m_portSettings = *settings;
    }
    std::unique_ptr<Port> transport;
    try {
        // Runs without the lock, so Snapshot and the other readers do not wait for a device to
        // open. An exception is turned into a null port here and does not reach the driver.
        transport = m_opener(*settings);
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(m_mutex);
            ++m_counters.portOpenFailures;
        }
        if (m_messageSink) m_messageSink("channel " + std::to_string(m_index) + ": " + e.what());
        return nullptr;
    }
    if (!transport) return nullptr;
    auto* port = new HostPort(*this, std::move(transport));
    std::lock_guard lock(m_mutex);
    m_device = port->Transport().Describe();
    m_openPorts[port] = port;
    ++m_counters.portsOpened;
    return port;
}

void HostChannel::ClosePort(korvel::IHostPort* port) {
    {
        std::lock_guard lock(m_mutex);
        // The pointer is only looked up, not followed, until it is found among the open ports; a
        // second close of the same port therefore ends as an anomaly, not a second delete.
        auto it = m_openPorts.find(port);
        if (it != m_openPorts.end()) {
            HostPort* ours = it->second;
            m_openPorts.erase(it);
            ++m_counters.portsClosed;
            delete ours;
            return;
        }
    }
    Anomaly("closed a port that is not open");
}

void HostChannel::BeginScan() {
    std::lock_guard lock(m_mutex);
    // A new mark makes every entry count as not yet delivered in this scan, without visiting the
    // entries.
    ++m_scanMark;
    m_scan = ScanProgress{m_tags.size(), 0};
}

ScanProgress HostChannel::Scan() const {
    std::lock_guard lock(m_mutex);
    return m_scan;
}

std::vector<TagValue> HostChannel::Snapshot() const {
    std::lock_guard lock(m_mutex);
    std::vector<TagValue> out;
    out.reserve(m_order.size());
    // Each name in m_order was added together with its entry in m_values, so at() finds it.
    for (const auto& name : m_order) out.push_back(m_values.at(name));
    return out;
}

std::optional<TagValue> HostChannel::Value(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

ChannelCounters HostChannel::Counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

std::string HostChannel::DeviceDescription() const {
    std::lock_guard lock(m_mutex);
    return m_device;
}

std::optional<korvel::PortSettings> HostChannel::LastPortSettings() const {
    std::lock_guard lock(m_mutex);
    return m_portSettings;
}

// On entry *length is the buffer's capacity, on return the number of bytes read.
void HostPort::Read(char* buffer, uint16_t* length) {
    if (!length) return;
    if (!buffer) {
        *length = 0;
        return;
    }
    size_t n = m_port->Read(buffer, *length);
    *length = static_cast<uint16_t>(n);
    m_channel.m_bytesReceived += n;
    std::string& read = m_channel.m_readSinceCommand;
    // The driver gets all n bytes; only the kept copy is capped. With 1000 kept and 100 read, 24
    // are appended; at 1024 nothing more is. The inner min keeps the unsigned subtraction from
    // wrapping.
    read.append(buffer, std::min(n, kMaxKeptReply - std::min(kMaxKeptReply, read.size())));
}

void HostPort::Write(const char* buffer, int length) {
    ++m_channel.m_portWrites;
    // The exchange before ends here. A failure the driver has already given up on shows in what
    // came for it; the last command of a failed Poll call is judged by its session as well.
    const std::string& previous = m_channel.m_lastCommand;
    // previous refers to m_lastCommand itself, so the old exchange must be judged before that
    // string and the kept reply are cleared or overwritten below.
    if (!previous.empty()) {
        const FailureVerdict why = ClassifyFailure(previous, m_channel.m_readSinceCommand, true);
        if (why.reason.kind != FailureKind::kNone) m_channel.NoteFailure(previous, why);
    }
    m_channel.m_readSinceCommand.clear();
    if (!buffer || length <= 0) {
        m_channel.m_lastCommand.clear();
        return;
    }
    m_channel.m_lastCommand.assign(buffer, static_cast<size_t>(length));
    m_port->Write(buffer, static_cast<size_t>(length));
    m_channel.m_bytesSent += static_cast<uint64_t>(length);
}

uint16_t HostPort::BytesAvailable() {
    // Capped before narrowing: 70000 waiting bytes are reported as 65535, where a plain cast would
    // give 4464.
    return static_cast<uint16_t>(std::min<size_t>(m_port->Available(), 0xFFFF));
}

}  // namespace korvelhost
