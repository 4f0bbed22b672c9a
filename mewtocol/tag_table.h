// The tag table of one driver object: every tag it serves, by memory area, and the read blocks
// (runs of at most BLOCK_SPAN words plus the second word of a 32-bit value) that one read command
// each fetches. Tags whose words the controller refuses are set aside: grouped into blocks of
// their own, outside the round, for slow retries. Pure logic: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "mewtocol/codes.h"

namespace mewtocol {

inline constexpr uint16_t BLOCK_SPAN = 20;

struct TagRecord {
    char szName[TAG_NAME_SIZE];  // always zero-terminated
    uint16_t nKind;
    uint16_t nArea;
    uint16_t nWord;
    uint16_t nBit;
    uint16_t nType;
    TagRecord* pNext;
    // The controller refuses its words: out of the round, read again at tick nRetryAt.
    bool bSetAside;
    uint32_t nRetryAt;
};

struct ReadBlock {
    uint16_t nStart;
    uint16_t nEnd;  // inclusive
    TagRecord* pTags;
    ReadBlock* pNext;
};

struct AreaEntry {
    uint16_t nArea;
    TagRecord* pTags;  // sorted by word once grouped; newest first before
    ReadBlock* pFirstBlock;
};

class CTagTable {
  public:
    CTagTable() = default;
    CTagTable(const CTagTable&) = delete;
    CTagTable& operator=(const CTagTable&) = delete;

    // Adds a tag when it has a name and `address` (zero-terminated) passes
    // CheckAddressFor(kind, address, AddressUse::kTag); a name longer than TAG_NAME_SIZE - 1
    // characters is cut.
    // False when the tag was not added.
    // Throws std::bad_alloc; the tags added before stay.
    bool AddTag(uint16_t kind, const char* name, size_t nameLength, const char* address);
    // Groups the tags into read blocks, in area order and ascending word order.
    void BuildReadBlocks();
    void ClearTags() noexcept;

    // The block the next poll step reads, advancing the round robin; null when there are none.
    // Builds the blocks first when they need it.
    ReadBlock* NextBlock();
    // Sets the tags of `block` at `word` aside (retried at tick `retryAt`) or brings them back
    // into the round; the blocks are grouped anew before the next block is handed out, so
    // `block` stays as it is until then. The number of tags that changed.
    size_t SetAside(const ReadBlock& block, uint16_t word, bool aside, uint32_t retryAt) noexcept;
    // A block of set-aside tags whose retry is due at tick `now`, its tags' next retry moved to
    // `nextRetry`; null when none is due.
    ReadBlock* DueSetAside(uint32_t now, uint32_t nextRetry);

    size_t TagCount() const noexcept { return m_records.size(); }
    // The read blocks in poll order, as the last grouping made them.
    std::span<ReadBlock* const> Blocks() const noexcept { return m_blocks; }

  private:
    // Index of the area's entry, added when missing.
    size_t FindOrAddArea(uint16_t area);

    // Joins a grouped table's block lists back into area lists, so that new tags are grouped
    // together with the old ones and every tag is read from words its block really reads.
    void Ungroup() noexcept;
    // Groups the sorted tags of `entry` that are set aside or not (`aside`) into blocks after
    // `tail`, the area's last block so far; the new last block.
    ReadBlock* GroupTags(AreaEntry& entry, ReadBlock* tail, bool aside);
    void EnsureGrouped() {
        if (m_bRebuildBlocks || m_bRegroup) BuildReadBlocks();
    }

    std::vector<AreaEntry> m_areas;
    std::vector<ReadBlock*> m_blocks;
    std::vector<ReadBlock*> m_asideBlocks;
    uint32_t m_nNextBlock = 0;
    bool m_bRebuildBlocks = true;
    bool m_bRegroup = false;              // grouped, but tags were set aside or brought back since
    std::deque<TagRecord> m_records;      // stable addresses; the table owns every record
    std::vector<ReadBlock> m_blockStore;  // reserved before grouping, so addresses stay put
    // Grouping's work space, kept so that regrouping reuses it.
    std::vector<TagRecord*> m_sortScratch;
    std::vector<TagRecord*> m_sortOrder;
    std::vector<uint64_t> m_sortKeys;
};

// The bit a digital tag reads when its address has no bit form (T, C, word areas).
inline constexpr uint16_t DEFAULT_BIT = 0;

}  // namespace mewtocol
