// The tag table of one driver object: every tag it serves, by memory area, and the read blocks
// (runs of at most BLOCK_SPAN words plus the second word of a 32-bit value) that one read command
// each fetches. Pure logic: no I/O.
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

    size_t TagCount() const noexcept { return m_records.size(); }
    // The read blocks in poll order, as the last grouping made them.
    std::span<ReadBlock* const> Blocks() const noexcept { return m_blocks; }

  private:
    // Index of the area's entry, added when missing.
    size_t FindOrAddArea(uint16_t area);

    // Joins a grouped table's block lists back into area lists, so that new tags are grouped
    // together with the old ones and every tag is read from words its block really reads.
    void Ungroup() noexcept;

    std::vector<AreaEntry> m_areas;
    std::vector<ReadBlock*> m_blocks;
    uint32_t m_nNextBlock = 0;
    bool m_bRebuildBlocks = true;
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
