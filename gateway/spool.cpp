/*
 * Keeps records on disk in numbered segment files until they are acknowledged, so that they
 * outlive a restart. Append writes to the last segment, Take reads on from a position held in
 * memory, and Acknowledge moves a second position that Checkpoint saves in the cursor file.
 * Segments wholly before the saved cursor are deleted. On construction Recover rebuilds lengths,
 * counts and sequence numbers from the cursor and the files. One mutex guards all of this state
 * once the constructor is done.
 */
#include "gateway/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvelgw {
namespace {

// Lowest byte first, whatever the machine's own order: 0x0102 in two bytes is written as 02 01.
void PutLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads from the highest byte down. The caller must make sure that `at + bytes` lies within the
// input. The cast to unsigned keeps a byte such as 0xFF from being sign-extended over the others.
uint64_t GetLe(std::string_view in, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(i)]);
    }
    return value;
}

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Goes on after short writes and interrupted calls. On false a part of the bytes may already be in
// the file, which Append has to cut off again.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The usual reflected CRC-32, one table lookup per byte. The table is built on the first call, and
// the language makes that initialization safe between threads.
uint32_t Crc32(std::string_view bytes) {
    static const std::array<uint32_t, 256> kTable = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return table;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) crc = kTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Layout: body length (4 bytes) and checksum (4), then the body with sequence number (8), topic
// length (2), topic and payload. A 4-byte topic with a 20-byte payload makes a body of 34 and a
// record of 42. The checksum covers the body, not the length.
std::string EncodeRecord(const SpoolRecord& record) {
    std::string body;
    PutLe(body, record.seq, 8);
    PutLe(body, record.topic.size(), 2);
    body += record.topic;
    body += record.payload;
    std::string out;
    out.reserve(kRecordHeader + body.size());
    PutLe(out, body.size(), 4);
    PutLe(out, Crc32(body), 4);
    out += body;
    return out;
}

DecodedRecord DecodeRecord(std::string_view bytes) {
    DecodedRecord out;
    if (bytes.size() < kRecordHeader) return out;
    uint64_t length = GetLe(bytes, 0, 4);
    // Ten bytes are the sequence number and the topic length, so a body with empty topic and
    // payload just passes. The upper bound is checked before the length is used for anything.
    if (length < 10 || length > kMaxRecordBody) {
        out.status = DecodeStatus::kCorrupt;
        return out;
    }
    if (bytes.size() < kRecordHeader + length) return out;
    std::string_view body = bytes.substr(kRecordHeader, length);
    uint64_t topicLength = GetLe(body, 8, 2);
    // The topic must end within the body. Ending exactly at its end is fine and means an empty
    // payload.
    if (Crc32(body) != GetLe(bytes, 4, 4) || 10 + topicLength > length) {
        out.status = DecodeStatus::kCorrupt;
        return out;
    }
    out.status = DecodeStatus::kOk;
    out.record.seq = GetLe(body, 0, 8);
    out.record.topic = std::string(body.substr(10, topicLength));
    out.record.payload = std::string(body.substr(10 + topicLength));
    out.size = kRecordHeader + length;
    return out;
}

Spool::Spool(std::string folder, uint64_t limit, uint64_t segmentBytes)
    : m_folder(std::move(folder)), m_segmentBytes(segmentBytes) {
    m_counters.limit = limit;
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error) throw SpoolError(m_folder + ": cannot create: " + error.message());
    Recover();
}

Spool::~Spool() {
    try {
        Checkpoint();
    } catch (...) {
        // Nothing more can be saved; what is in the files is kept.
    }
    if (m_writeFd >= 0) ::close(m_writeFd);
    if (m_readFd >= 0) ::close(m_readFd);
}

// Sixteen digits with leading zeros plus ".seg" make the 20 characters that Recover checks for;
// segment 7 is 0000000000000007.seg. Change both together.
std::string Spool::SegmentPath(uint64_t segment) const {
    char name[32];
    std::snprintf(name, sizeof name, "/%016llu.seg", static_cast<unsigned long long>(segment));
    return m_folder + name;
}

// A missing file leaves the positions at their start. The "seq" lines carry each topic's last
// number, which would otherwise be lost once the segments holding it are deleted. The topic is
// read to the end of the line, so it may contain spaces or tabs.
void Spool::ReadCursor() {
    std::ifstream in(m_folder + "/cursor");
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::getline(fields, key, '\t');
        if (key == "ack") {
            fields >> m_acked.segment;
            fields.ignore(1);
            fields >> m_acked.offset;
        } else if (key == "seq") {
            uint64_t seq = 0;
            fields >> seq;
            fields.ignore(1);
            std::string topic;
            std::getline(fields, topic);
            m_lastSeq[topic] = seq;
        }
    }
    m_savedAck = m_acked;
}

// Counts the whole records of a segment from where sending resumes; a damaged tail is cut off
// (a write that kill -9 or a crash cut short). Returns the bytes of whole records.
uint64_t Spool::ScanSegment(uint64_t segment, bool last) {
    std::ifstream in(SegmentPath(segment), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t offset =
        segment == m_acked.segment ? std::min<uint64_t>(m_acked.offset, bytes.size()) : 0;
    while (offset < bytes.size()) {
        DecodedRecord decoded = DecodeRecord(std::string_view(bytes).substr(offset));
        if (decoded.status != DecodeStatus::kOk) {
            ++m_counters.damaged;
            break;
        }
        uint64_t& seq = m_lastSeq[decoded.record.topic];
        // The cursor may already hold a higher number than this record, so the value only ever
        // rises.
        seq = std::max(seq, decoded.record.seq);
        ++m_counters.pending;
        offset += decoded.size;
    }
    // Only the last segment is cut, because only that one is appended to: a record written behind
    // the damage would never be reached by reading. Earlier segments keep their bytes, but the
    // returned length stops readers before the damage.
    if (offset < bytes.size() && last &&
        ::truncate(SegmentPath(segment).c_str(), static_cast<off_t>(offset)) != 0) {
        throw SpoolError(Errno(SegmentPath(segment) + ": cannot cut the damaged tail"));
    }
    return offset;
}

void Spool::Recover() {
    ReadCursor();
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() != 20 || name.substr(16) != ".seg") continue;
        uint64_t number = std::strtoull(name.c_str(), nullptr, 10);
        if (number < m_acked.segment) {
            std::filesystem::remove(entry.path());  // acknowledged before the cursor was saved
            continue;
        }
        // Just a placeholder. The map sorts the numbers, as directory order is arbitrary, and the
        // loop below then knows which segment is last.
        m_segments[number] = 0;
    }
    for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
        it->second = ScanSegment(it->first, std::next(it) == m_segments.end());
    }
    if (m_segments.empty()) {
        // Numbering starts at 1, because 0 in m_readFdSegment means that no segment is open for
        // reading.
        m_acked = {std::max<uint64_t>(m_acked.segment, 1), 0};
        m_segments[m_acked.segment] = 0;
    } else if (m_acked.segment < m_segments.begin()->first) {
        m_acked = {m_segments.begin()->first, 0};
    }
    m_acked.offset = std::min(m_acked.offset, m_segments[m_acked.segment]);
    // Records taken but not acknowledged before the restart are handed out again.
    m_read = m_acked;
    OpenForAppend(m_segments.rbegin()->first);
}

void Spool::OpenForAppend(uint64_t segment) {
    // The old file is synced before it is closed, because Checkpoint can only sync the descriptor
    // that is open now.
    if (m_writeFd >= 0) {
        ::fdatasync(m_writeFd);
        ::close(m_writeFd);
    }
    m_writeSegment = segment;
    m_writeFd =
        ::open(SegmentPath(segment).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_writeFd < 0) throw SpoolError(Errno(SegmentPath(segment) + ": cannot open"));
    m_segments.try_emplace(segment, 0);
}

// `build` runs with the mutex held, so it must not call back into this spool. A full spool refuses
// the new record and keeps the old ones.
bool Spool::Append(const std::string& topic,
                   const std::function<std::string(uint64_t seq)>& build) {
    std::lock_guard lock(m_mutex);
    if (m_counters.pending >= m_counters.limit) {
        ++m_counters.overflow;
        return false;
    }
    // The topic's number moves on only after a successful write, so a failed append leaves no gap
    // in the sequence.
    SpoolRecord record{m_lastSeq[topic] + 1, topic, {}};
    record.payload = build(record.seq);
    std::string bytes = EncodeRecord(record);
    try {
        // Tested before the write, so a segment may exceed the limit by part of one record. With a
        // limit of 1000 and 990 bytes in the file, a 42-byte record makes it 1032, and the next
        // one opens a new segment.
        if (m_segments[m_writeSegment] >= m_segmentBytes) OpenForAppend(m_writeSegment + 1);
    } catch (const SpoolError&) {
        ++m_counters.writeFailures;
        return false;
    }
    if (!WriteAll(m_writeFd, bytes)) {
        // A partial record would hide every later one: cut it off again.
        if (::ftruncate(m_writeFd, static_cast<off_t>(m_segments[m_writeSegment])) != 0) {
            ++m_counters.damaged;
        }
        ++m_counters.writeFailures;
        return false;
    }
    m_segments[m_writeSegment] += bytes.size();
    m_lastSeq[topic] = record.seq;
    ++m_counters.pending;
    m_unsynced = true;
    return true;
}

// Keeps one descriptor open across calls, as reads mostly stay in the same segment. Reaching the
// end of the file before `size` bytes counts as a failure.
bool Spool::ReadAt(uint64_t segment, uint64_t offset, size_t size, std::string& out) {
    if (m_readFdSegment != segment) {
        if (m_readFd >= 0) ::close(m_readFd);
        m_readFd = ::open(SegmentPath(segment).c_str(), O_RDONLY | O_CLOEXEC);
        m_readFdSegment = m_readFd >= 0 ? segment : 0;
        if (m_readFd < 0) return false;
    }
    out.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n =
            ::pread(m_readFd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves only the read position, so the next call continues behind these records while they still
// count as pending. A record that cannot be read or decoded ends the batch and the position stays
// in front of it.
std::vector<SpoolEntry> Spool::Take(size_t count) {
    std::lock_guard lock(m_mutex);
    std::vector<SpoolEntry> out;
    std::string bytes;
    while (out.size() < count) {
        auto segment = m_segments.find(m_read.segment);
        if (segment == m_segments.end()) break;
        if (m_read.offset >= segment->second) {
            auto next = std::next(segment);
            if (next == m_segments.end()) break;
            m_read = {next->first, 0};
            continue;
        }
        std::string head;
        if (!ReadAt(m_read.segment, m_read.offset, kRecordHeader, head)) break;
        size_t length = static_cast<size_t>(GetLe(head, 0, 4));
        if (length > kMaxRecordBody ||
            !ReadAt(m_read.segment, m_read.offset, kRecordHeader + length, bytes)) {
            break;
        }
        DecodedRecord decoded = DecodeRecord(bytes);
        if (decoded.status != DecodeStatus::kOk) break;
        m_read.offset += decoded.size;
        // The position stored is the one behind the record, which is what Acknowledge expects.
        out.push_back({std::move(decoded.record), m_read});
    }
    return out;
}

void Spool::Acknowledge(SpoolPosition end) {
    std::lock_guard lock(m_mutex);
    // An old or repeated position changes nothing. Entries have to be acknowledged singly and in
    // order, since jumping over some would lower the pending count by one only.
    if (end <= m_acked) return;
    // Count the records between the old and the new position: one per acknowledgement.
    if (m_counters.pending > 0) --m_counters.pending;
    m_acked = end;
}

void Spool::Rewind() {
    std::lock_guard lock(m_mutex);
    m_read = m_acked;
}

// The order matters: records are synced first, then the new cursor is written and renamed into
// place, and only then do the old segments go. A crash in between leaves segments below the
// cursor, which Recover removes.
void Spool::Checkpoint() {
    std::lock_guard lock(m_mutex);
    if (m_unsynced && m_writeFd >= 0) {
        ::fdatasync(m_writeFd);
        m_unsynced = false;
    }
    // Skip to the next segment when the acknowledged one is used up, so it can go.
    auto segment = m_segments.find(m_acked.segment);
    while (segment != m_segments.end() && m_acked.offset >= segment->second &&
           std::next(segment) != m_segments.end()) {
        ++segment;
        m_acked = {segment->first, 0};
        // The reader must not stay behind in a segment that is about to be deleted.
        if (m_read < m_acked) m_read = m_acked;
    }
    if (m_acked == m_savedAck) return;
    std::string text =
        "ack\t" + std::to_string(m_acked.segment) + "\t" + std::to_string(m_acked.offset) + "\n";
    for (const auto& [topic, seq] : m_lastSeq) {
        text += "seq\t" + std::to_string(seq) + "\t" + topic + "\n";
    }
    std::string temporary = m_folder + "/cursor.new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw SpoolError(Errno(temporary + ": cannot write"));
    bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), (m_folder + "/cursor").c_str()) != 0) {
        throw SpoolError(Errno(m_folder + "/cursor: cannot replace"));
    }
    // Syncing the folder makes the rename itself durable before any segment is unlinked.
    int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // Reached only when the rename worked, so after a failure the next checkpoint tries again.
    m_savedAck = m_acked;
    // The cursor no longer points into these.
    while (!m_segments.empty() && m_segments.begin()->first < m_acked.segment) {
        if (m_readFdSegment == m_segments.begin()->first) {
            ::close(m_readFd);
            m_readFd = -1;
            m_readFdSegment = 0;
        }
        ::unlink(SegmentPath(m_segments.begin()->first).c_str());
        m_segments.erase(m_segments.begin());
    }
}

// Bytes not yet acknowledged: with 1000 bytes in segment 3, 200 in segment 4 and the position at
// 600 in segment 3, the result is 600. The minimum keeps the unsigned subtraction from wrapping
// below zero.
SpoolCounters Spool::Counters() const {
    std::lock_guard lock(m_mutex);
    SpoolCounters counters = m_counters;
    counters.bytes = 0;
    for (auto it = m_segments.lower_bound(m_acked.segment); it != m_segments.end(); ++it) {
        counters.bytes += it->second;
    }
    if (m_segments.count(m_acked.segment)) {
        counters.bytes -= std::min(counters.bytes, m_acked.offset);
    }
    return counters;
}

}  // namespace korvelgw
