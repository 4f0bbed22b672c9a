// The spool: batch messages on disk, in order, until the broker has acknowledged them. They stay
// there across a restart of the gateway (kill -9 included: every record is in the file as soon as
// Append returns; data and cursor are synced to the disk at each checkpoint).
//
// Files in the spool folder: segments "NNNNNNNNNNNNNNNN.seg" of records, appended to and read in
// number order, and "cursor", the first record not yet acknowledged and the last sequence number
// given per topic, replaced whole (written aside, synced, renamed).
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvelgw {

// One record of a segment:
//
//   offset  bytes  meaning
//   0       4      body length L, little-endian (at most kMaxRecordBody)
//   4       4      CRC-32 (IEEE) of the body
//   8       8      sequence number
//   16      2      topic length T
//   18      T      topic
//   18+T    L-10-T payload
struct SpoolRecord {
    uint64_t seq = 0;
    std::string topic;
    std::string payload;
};

inline constexpr size_t kRecordHeader = 8;
inline constexpr uint32_t kMaxRecordBody = 16u << 20;

std::string EncodeRecord(const SpoolRecord& record);

enum class DecodeStatus { kOk, kIncomplete, kCorrupt };
struct DecodedRecord {
    DecodeStatus status = DecodeStatus::kIncomplete;
    SpoolRecord record;
    size_t size = 0;  // bytes taken when kOk
};
// The record at the start of `bytes`. kIncomplete: the bytes end inside it (a write cut short).
DecodedRecord DecodeRecord(std::string_view bytes);

uint32_t Crc32(std::string_view bytes);

class SpoolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SpoolPosition {
    uint64_t segment = 1;
    uint64_t offset = 0;
    auto operator<=>(const SpoolPosition&) const = default;
};

struct SpoolEntry {
    SpoolRecord record;
    SpoolPosition end;  // where the next record begins: acknowledge with this
};

struct SpoolCounters {
    uint64_t pending = 0;   // appended and not acknowledged
    uint64_t overflow = 0;  // not taken: the spool held queue_limit records
    uint64_t writeFailures = 0;
    uint64_t damaged = 0;  // records cut short or failing their check, found at start
    uint64_t limit = 0;
    uint64_t bytes = 0;  // of the records not acknowledged, as they lie on disk
};

class Spool {
  public:
    // Opens (or creates) the folder and finds where sending resumes. Throws SpoolError.
    Spool(std::string folder, uint64_t limit, uint64_t segmentBytes = 8u << 20);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends a record with the topic's next sequence number, the payload made by `build`;
    // false when the spool is full or the disk refused (counted).
    bool Append(const std::string& topic, const std::function<std::string(uint64_t seq)>& build);
    // Up to `count` records after the last one taken.
    std::vector<SpoolEntry> Take(size_t count);
    // The broker has every record before `end`.
    void Acknowledge(SpoolPosition end);
    // Records taken and not acknowledged are taken again (the connection dropped).
    void Rewind();
    // Syncs the data, writes the cursor and removes segments fully acknowledged.
    void Checkpoint();
    SpoolCounters Counters() const;

  private:
    void Recover();
    void ReadCursor();
    uint64_t ScanSegment(uint64_t segment, bool last);
    void OpenForAppend(uint64_t segment);
    std::string SegmentPath(uint64_t segment) const;
    bool ReadAt(uint64_t segment, uint64_t offset, size_t size, std::string& out);

    const std::string m_folder;
    const uint64_t m_segmentBytes;
    mutable std::mutex m_mutex;
    SpoolCounters m_counters;
    std::map<uint64_t, uint64_t> m_segments;  // number -> bytes of whole records
    std::map<std::string, uint64_t> m_lastSeq;
    SpoolPosition m_acked, m_read;
    SpoolPosition m_savedAck{0, 0};
    uint64_t m_writeSegment = 1;
    int m_writeFd = -1;
    bool m_unsynced = false;
    int m_readFd = -1;
    uint64_t m_readFdSegment = 0;
};

}  // namespace korvelgw
