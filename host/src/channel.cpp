/*
 * Implements the host side that a driver calls into: it hands out tag lists, opens and closes
 * ports, and receives values, status reports and request completions. Values set between
 * BeginUpdate and EndUpdate are held back and then committed one by one to the table that Snapshot
 * and Value read. The mutex guards that table, the counters, the requests and the open ports,
 * while listeners run after it is released. The update flag and the pending list are used without
 * it, so update calls must not overlap.
 */
#include "host/src/channel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvelhost {

const char* StatusMeaning(int code) noexcept {
    switch (code) {
        case korvel::STATUS_COMM_BAD:
            return "communication bad";
        case korvel::STATUS_PORT_FAILED:
            return "port open failed";
        case korvel::STATUS_COMM_GOOD:
            return "communication good";
        default:
            return "unknown status";
    }
}

HostChannel::HostChannel(int index, std::vector<TagEntry> tags, PortOpener opener)
    : index_(index), tags_(std::move(tags)), opener_(std::move(opener)) {
    // Entries exist from the start, so a snapshot also lists tags that have no value yet, in the
    // order of the tag list.
    for (const auto& tag : tags_) {
        TagValue& entry = values_[tag.name];
        entry.name = tag.name;
        entry.address = tag.address;
        entry.kind = tag.kind;
        order_.push_back(tag.name);
    }
}

HostChannel::~HostChannel() {
    // Ports the driver never closed.
    for (auto& [key, port] : openPorts_) delete port;
}

// Takes the mutex itself, so callers must have released it. The sink is called after unlocking.
void HostChannel::Anomaly(const std::string& what) {
    {
        std::lock_guard lock(mutex_);
        ++counters_.anomalies;
    }
    if (messageSink_) messageSink_("channel " + std::to_string(index_) + ": driver " + what);
}

void HostChannel::BeginUpdate() {
    if (inUpdate_) {
        // The update before never ended: its values are not trusted.
        pending_.clear();
        Anomaly("began an update without ending the one before");
    }
    inUpdate_ = true;
}

void HostChannel::EndUpdate() {
    if (!inUpdate_) {
        Anomaly("ended an update it never began");
        return;
    }
    inUpdate_ = false;
    // Emptied before the first commit, because Commit calls the listener and the pending list
    // should no longer hold this batch by then.
    auto batch = std::move(pending_);
    pending_.clear();
    for (const auto& [name, value] : batch) Commit(name, value.first, value.second);
}

void HostChannel::Commit(const std::string& name, uint16_t kind, double value) {
    TagValue copy;
    {
        std::lock_guard lock(mutex_);
        // A name missing from the tag list is added rather than dropped, and shows up at the end
        // of later snapshots.
        auto [it, added] = values_.try_emplace(name);
        TagValue& entry = it->second;
        if (added) {
            entry.name = name;
            order_.push_back(name);
        }
        // A kind that is already set stays, even if the driver delivers the value through the call
        // for the other kind.
        if (entry.kind == 0) entry.kind = kind;
        entry.known = true;
        entry.value = value;
        // The steady time is unaffected by clock changes; the wall time is the calendar time of
        // the same update.
        entry.at = SteadyClock::now();
        entry.wallTime = std::chrono::system_clock::now();
        ++entry.updates;
        ++counters_.valuesDelivered;
        // The listener gets a copy, so it can run without the lock while the entry changes again.
        copy = entry;
    }
    if (valueListener_) valueListener_(copy);
}

void HostChannel::SetAnalogValue(const char* tag, double value) {
    // Reads at most TAG_NAME_SIZE characters, so a name that fills its field without a terminator
    // does not run on. A null pointer becomes an empty name.
    std::string name = tag ? std::string(tag, ::strnlen(tag, korvel::TAG_NAME_SIZE)) : "";
    if (!inUpdate_) {
        Anomaly("set a value outside BeginUpdate/EndUpdate");
        // Outside an update the value is reported as an anomaly but still stored at once, so it is
        // not lost.
        Commit(name, korvel::KIND_ANALOG, value);
        return;
    }
    pending_.push_back({name, {korvel::KIND_ANALOG, value}});
}

void HostChannel::SetDigitalValue(const char* tag, bool value) {
    std::string name = tag ? std::string(tag, ::strnlen(tag, korvel::TAG_NAME_SIZE)) : "";
    if (!inUpdate_) {
        Anomaly("set a value outside BeginUpdate/EndUpdate");
        Commit(name, korvel::KIND_DIGITAL, value ? 1 : 0);
        return;
    }
    pending_.push_back({name, {korvel::KIND_DIGITAL, value ? 1.0 : 0.0}});
}

void HostChannel::ReportStatus(int code, int /*arg*/) {
    {
        std::lock_guard lock(mutex_);
        ++counters_.reports[code];
        counters_.lastStatus = code;
    }
    if (statusListener_) statusListener_(code);
}

// Returns a list in C memory that the driver then owns, or null with a count of 0 when no tag has
// this kind. The count always matches the returned list.
korvel::TagDescriptor* HostChannel::GetTagList(int kind, int* count) {
    if (!count) {
        Anomaly("asked for a tag list without a count");
        return nullptr;
    }
    size_t n = static_cast<size_t>(std::count_if(
        tags_.begin(), tags_.end(), [&](const TagEntry& t) { return t.kind == kind; }));
    *count = static_cast<int>(n);
    if (n == 0) return nullptr;
    // The driver releases the list with free().
    auto* list = static_cast<korvel::TagDescriptor*>(std::calloc(n, sizeof(korvel::TagDescriptor)));
    if (!list) {
        *count = 0;
        return nullptr;
    }
    size_t i = 0;
    for (const auto& tag : tags_) {
        if (tag.kind != kind) continue;
        // Copies at most one character less than the field; calloc zeroed the rest, so the text
        // stays terminated.
        std::memcpy(list[i].szName, tag.name.data(),
                    std::min(tag.name.size(), korvel::TAG_NAME_SIZE - 1));
        std::memcpy(list[i].szAddress, tag.address.data(),
                    std::min(tag.address.size(), korvel::ADDRESS_SIZE - 1));
        ++i;
    }
    // Needed just for the counter; the tag list is read without the lock.
    std::lock_guard lock(mutex_);
    ++counters_.tagListsHandedOut;
    return list;
}

void HostChannel::ExpectRequest(const korvel::IoRequest* request) {
    std::lock_guard lock(mutex_);
    requests_[request] = 0;  // a new request may reuse an old one's memory
}

// 0 means either not yet completed or never announced; a value above 1 shows that the driver
// completed the request more than once.
unsigned HostChannel::Completions(const korvel::IoRequest* request) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(request);
    return it == requests_.end() ? 0 : it->second;
}

// Uses the pointer purely as a key and never reads through it, so an unknown one is reported
// without being touched.
void HostChannel::CompleteRequest(korvel::IoRequest* request) {
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        auto it = requests_.find(request);
        if (it != requests_.end()) {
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
        std::lock_guard lock(mutex_);
        // Stored before the attempt, so LastPortSettings also shows settings with which opening
        // failed.
        portSettings_ = *settings;
    }
    std::unique_ptr<Port> transport;
    try {
        // Runs without the mutex, so a slow open does not block readers of the channel. An
        // exception stops here and reaches the driver as a null port.
        transport = opener_(*settings);
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex_);
            ++counters_.portOpenFailures;
        }
        if (messageSink_) messageSink_("channel " + std::to_string(index_) + ": " + e.what());
        return nullptr;
    }
    if (!transport) return nullptr;
    auto* port = new HostPort(*this, std::move(transport));
    std::lock_guard lock(mutex_);
    device_ = port->Transport().Describe();
    // The map owns the port from here on, until ClosePort or the destructor deletes it. The key is
    // the interface pointer the driver will pass back.
    openPorts_[port] = port;
    ++counters_.portsOpened;
    return port;
}

void HostChannel::ClosePort(korvel::IHostPort* port) {
    {
        std::lock_guard lock(mutex_);
        // Looking the pointer up first means that closing a port twice, or passing a foreign
        // pointer, ends as an anomaly rather than a second delete.
        auto it = openPorts_.find(port);
        if (it != openPorts_.end()) {
            HostPort* ours = it->second;
            openPorts_.erase(it);
            ++counters_.portsClosed;
            delete ours;
            return;
        }
    }
    Anomaly("closed a port that is not open");
}

std::vector<TagValue> HostChannel::Snapshot() const {
    // Held for the whole copy, so no commit can change the table halfway through. Names enter
    // order_ together with their entry in values_, so at() finds them.
    std::lock_guard lock(mutex_);
    std::vector<TagValue> out;
    out.reserve(order_.size());
    for (const auto& name : order_) out.push_back(values_.at(name));
    return out;
}

std::optional<TagValue> HostChannel::Value(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

ChannelCounters HostChannel::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::string HostChannel::DeviceDescription() const {
    std::lock_guard lock(mutex_);
    return device_;
}

std::optional<korvel::PortSettings> HostChannel::LastPortSettings() const {
    std::lock_guard lock(mutex_);
    return portSettings_;
}

// The length is the buffer's capacity on entry and the number of characters read on return.
void HostPort::Read(char* buffer, uint16_t* length) {
    if (!length) return;
    if (!buffer) {
        *length = 0;
        return;
    }
    size_t n = port_->Read(buffer, *length);
    *length = static_cast<uint16_t>(n);
    channel_.bytesReceived_ += n;
}

void HostPort::Write(const char* buffer, int length) {
    // Counted before the check below, so empty writes count as calls too.
    ++channel_.portWrites_;
    if (!buffer || length <= 0) return;
    port_->Write(buffer, static_cast<size_t>(length));
    channel_.bytesSent_ += static_cast<uint64_t>(length);
}

uint16_t HostPort::BytesAvailable() {
    // Capped because the interface returns 16 bits: 70000 waiting characters would otherwise wrap
    // to 4464. The driver sees the remainder on a later call.
    return static_cast<uint16_t>(std::min<size_t>(port_->Available(), 0xFFFF));
}

}  // namespace korvelhost
