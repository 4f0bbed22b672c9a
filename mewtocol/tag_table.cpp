#include "mewtocol/tag_table.h"

#include <algorithm>
#include <cstring>

#include "mewtocol/address_check.h"
#include "mewtocol/areas.h"
#include "mewtocol/codes.h"

namespace mewtocol {

// Before grouping, an area's list holds its tags newest first. Grouping sorts each list stably by
// word, which puts every tag before the tags of the same word that came earlier: the same order
// as inserting each tag in front of the first tag with a word not lower than its own, without
// walking the list on every insertion (quadratic for input that is already sorted).

bool CTagTable::AddTag(uint16_t kind, const char* name, size_t nameLength, const char* address) {
    if (name == nullptr || nameLength == 0 || name[0] == '\0') return false;
    if (address == nullptr || address[0] == '\0') return false;
    // Only what a command reads: a tag its area's read command cannot name would make its whole
    // block unreadable or be read from another register, and one no command reads (IX, IY,
    // analog tags on timer and counter contacts) would count a success without ever a value.
    const AddressCheck check = CheckAddressFor(kind, address, AddressUse::kTag);
    if (!check.Ok()) return false;
    const uint16_t area = check.nArea;
    const uint16_t word = check.nWord;
    const uint16_t bit = HasBitField(kind, area) ? check.nBit : DEFAULT_BIT;
    const uint16_t type = check.nType;

    const size_t index = FindOrAddArea(area);
    TagRecord& record = m_records.emplace_back();  // value-initialised: zero-filled
    const size_t length = std::min(nameLength, TAG_NAME_SIZE - 1);
    std::memcpy(record.szName, name, length);
    record.szName[length] = '\0';
    record.nKind = kind;
    record.nArea = area;
    record.nWord = word;
    record.nBit = bit;
    record.nType = type;

    if (!m_bRebuildBlocks) Ungroup();
    AreaEntry& entry = m_areas[index];
    record.pNext = entry.pTags;
    entry.pTags = &record;
    return true;
}

size_t CTagTable::FindOrAddArea(uint16_t area) {
    for (size_t i = 0; i < m_areas.size(); ++i) {
        if (m_areas[i].nArea == area) return i;
    }
    m_areas.push_back(AreaEntry{area, nullptr, nullptr});
    return m_areas.size() - 1;
}

void CTagTable::Ungroup() noexcept {
    // Blocks of an area hold its tags sorted and in block order; joining them back gives the
    // area's whole list, which the next grouping sorts together with the new tags.
    for (AreaEntry& entry : m_areas) {
        TagRecord* tail = nullptr;
        for (ReadBlock* block = entry.pFirstBlock; block != nullptr; block = block->pNext) {
            if (tail != nullptr) tail->pNext = block->pTags;
            for (tail = block->pTags; tail != nullptr && tail->pNext != nullptr;)
                tail = tail->pNext;
        }
        entry.pFirstBlock = nullptr;
    }
    m_blocks.clear();
    m_asideBlocks.clear();
    m_blockStore.clear();
    m_bRebuildBlocks = true;
}

void CTagTable::BuildReadBlocks() {
    if (!m_bRebuildBlocks) Ungroup();  // grouping again starts from whole area lists
    // Everything that can fail is allocated before any list is touched: a failure leaves the
    // table as it was, to be grouped by a later call.
    m_sortScratch.reserve(m_records.size());
    m_sortOrder.reserve(m_records.size());
    m_sortKeys.reserve(m_records.size());
    m_blockStore.reserve(m_records.size());
    m_blocks.reserve(m_records.size());
    m_asideBlocks.reserve(m_records.size());
    for (AreaEntry& entry : m_areas) {
        entry.pFirstBlock = nullptr;
        if (entry.pTags == nullptr) continue;

        // Sort keys: the word, then the position in the newest-first list, so that a later tag
        // stands before an earlier one at the same word. Keys are unique, so any sort is stable.
        m_sortScratch.clear();
        m_sortKeys.clear();
        for (TagRecord* tag = entry.pTags; tag != nullptr; tag = tag->pNext) {
            m_sortKeys.push_back(static_cast<uint64_t>(tag->nWord) << 32 | m_sortScratch.size());
            m_sortScratch.push_back(tag);
        }
        std::sort(m_sortKeys.begin(), m_sortKeys.end());
        m_sortOrder.clear();
        for (const uint64_t key : m_sortKeys)
            m_sortOrder.push_back(m_sortScratch[key & 0xFFFFFFFFu]);

        ReadBlock* tail = GroupTags(entry, nullptr, false);
        GroupTags(entry, tail, true);
        entry.pTags = entry.pFirstBlock->pTags;
    }
    if (m_blocks.empty() || m_nNextBlock >= m_blocks.size()) m_nNextBlock = 0;
    m_bRebuildBlocks = false;
    m_bRegroup = false;
}

ReadBlock* CTagTable::GroupTags(AreaEntry& entry, ReadBlock* tail, bool aside) {
    // Contact reads name each contact: a block holds at most as many different ones as one
    // command reads, wherever they lie.
    const AreaInfo* info = FindArea(entry.nArea);
    const bool byContact = info != nullptr && info->bContactRead;
    uint8_t contacts = 0;
    ReadBlock* block = nullptr;
    bool twoWordAtEnd = false;
    auto closeBlock = [&](const TagRecord& last) {
        block->nEnd = static_cast<uint16_t>(last.nWord + (twoWordAtEnd ? 1 : 0));
    };
    TagRecord* previous = nullptr;
    // A block of the round never reads across a word the controller refuses.
    bool refusedBetween = false;
    for (TagRecord* tag : m_sortOrder) {
        if (tag->bSetAside != aside) {
            refusedBetween = !aside && !byContact && block != nullptr;
            continue;
        }
        const bool newContact = previous == nullptr || tag->nWord != previous->nWord;
        const bool full =
            byContact
                ? newContact && contacts == MAX_CONTACTS_PER_READ
                : block != nullptr && (tag->nWord - block->nStart >= BLOCK_SPAN || refusedBetween);
        refusedBetween = false;
        if (block == nullptr || full) {
            contacts = 0;
            ReadBlock& next = m_blockStore.emplace_back();
            next.nStart = tag->nWord;
            next.pTags = tag;
            if (block != nullptr) closeBlock(*previous);
            if (tail == nullptr) {
                entry.pFirstBlock = &next;
            } else {
                tail->pNext = &next;
            }
            (aside ? m_asideBlocks : m_blocks).push_back(&next);
            block = tail = &next;
            twoWordAtEnd = false;
        } else {
            previous->pNext = tag;
            if (tag->nWord != previous->nWord) twoWordAtEnd = false;
        }
        if (newContact) ++contacts;
        // The block's last word decides; any tag at that word with a 32-bit type needs the word
        // after it read as well.
        if (IsTwoWordType(tag->nType)) twoWordAtEnd = true;
        tag->pNext = nullptr;
        previous = tag;
    }
    if (block != nullptr) closeBlock(*previous);
    return tail;
}

size_t CTagTable::SetAside(const ReadBlock& block, uint16_t word, bool aside,
                           uint32_t retryAt) noexcept {
    size_t changed = 0;
    for (TagRecord* tag = block.pTags; tag != nullptr; tag = tag->pNext) {
        if (tag->nWord != word || tag->bSetAside == aside) continue;
        tag->bSetAside = aside;
        tag->nRetryAt = retryAt;
        ++changed;
    }
    if (changed > 0) m_bRegroup = true;
    return changed;
}

ReadBlock* CTagTable::DueSetAside(uint32_t now, uint32_t nextRetry) {
    EnsureGrouped();
    for (ReadBlock* block : m_asideBlocks) {
        // Ticks wrap: a retry is due once `now` has reached it.
        auto due = [now](const TagRecord* tag) {
            return static_cast<int32_t>(now - tag->nRetryAt) >= 0;
        };
        bool any = false;
        for (const TagRecord* tag = block->pTags; tag != nullptr && !any; tag = tag->pNext)
            any = due(tag);
        if (!any) continue;
        for (TagRecord* tag = block->pTags; tag != nullptr; tag = tag->pNext)
            tag->nRetryAt = nextRetry;
        return block;
    }
    return nullptr;
}

void CTagTable::ClearTags() noexcept {
    m_areas.clear();
    m_areas.shrink_to_fit();
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_asideBlocks = {};
    m_blockStore.clear();
    m_records.clear();
    m_sortScratch = {};
    m_sortOrder = {};
    m_sortKeys = {};
    m_nNextBlock = 0;
    m_bRebuildBlocks = true;
    m_bRegroup = false;
}

ReadBlock* CTagTable::NextBlock() {
    EnsureGrouped();
    if (m_blocks.empty()) return nullptr;
    ReadBlock* block = m_blocks[m_nNextBlock];
    m_nNextBlock = static_cast<uint32_t>((m_nNextBlock + 1) % m_blocks.size());
    return block;
}

}  // namespace mewtocol
