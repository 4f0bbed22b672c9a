/*
 * Checks how the tag table sorts tags, groups them into read blocks and hands the blocks out in
 * turn. The tests add tags through AddTag, let BuildReadBlocks or NextBlock do the grouping, and
 * often compare the result as one string that Describe builds from the blocks and their tag
 * chains. Other tests cover clearing, tags added after a grouping, and the tag order against a
 * simple list-based reference.
 */
#include "mewtocol/tag_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "mewtocol/codes.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_host.h"

namespace {

using korvel::KIND_ANALOG;
using korvel::KIND_DIGITAL;
using korvel::TagDescriptor;
using mewtocol::CTagTable;
using mewtocol::ReadBlock;
using mewtocol::TagRecord;
using testing_support::MakeTag;

// The length is bounded by the array, so a name that fills szName without a terminator is not read
// past its end. AddTag's result is ignored, which lets a case include tags that end up in no
// block.
void Add(CTagTable& table, uint16_t kind, const std::vector<TagDescriptor>& tags) {
    for (const TagDescriptor& tag : tags) {
        table.AddTag(kind, tag.szName, strnlen(tag.szName, sizeof tag.szName), tag.szAddress);
    }
}

// "start-end:name,name;..." for every block in poll order.
std::string Describe(const CTagTable& table) {
    std::string text;
    for (const ReadBlock* block : table.Blocks()) {
        text += std::to_string(block->nStart) + "-" + std::to_string(block->nEnd) + ":";
        for (const TagRecord* tag = block->pTags; tag != nullptr; tag = tag->pNext) {
            text += tag->szName;
            if (tag->pNext != nullptr) text += ",";
        }
        text += ";";
    }
    return text;
}

TEST(TagTable, GroupsByDistanceFromTheBlockStart) {
    CTagTable table;
    // Distance counts from the first word of the block, not from the previous tag: 19 still joins
    // the block opened at 0, while 20 opens a new one although it is next to 19. The two-word tags
    // at 20 and 45 move the ends of their blocks to 21 and 46.
    Add(table, KIND_ANALOG,
        {MakeTag("w45", "D:45:FLOAT"), MakeTag("w0", "D:0:U16"), MakeTag("w20", "D:20:U32"),
         MakeTag("w19", "D:19:I16"), MakeTag("w5", "D:5:U16")});
    table.BuildReadBlocks();
    EXPECT_EQ(Describe(table), "0-19:w0,w5,w19;20-21:w20;45-46:w45;");
    table.BuildReadBlocks();  // grouping a grouped table loses no tag
    EXPECT_EQ(Describe(table), "0-19:w0,w5,w19;20-21:w20;45-46:w45;");
}

// A list of analog tags and the text Describe must return once they are grouped; an empty text
// means no block.
struct GroupingCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> tags;  // name, address, in arrival order
    const char* blocks;
};
using testing_support::PrintTo;

class TagTableGrouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(TagTableGrouping, Blocks) {
    CTagTable table;
    std::vector<TagDescriptor> tags;
    for (const auto& [name, address] : GetParam().tags) tags.push_back(MakeTag(name, address));
    Add(table, KIND_ANALOG, tags);
    table.BuildReadBlocks();
    EXPECT_EQ(Describe(table), GetParam().blocks);
}

// A block takes tags that start up to 19 words after its own start, and its end covers the second
// word of a two-word tag: a FLOAT at 119 in a block from 100 gives 100-120. At equal words the tag
// added later stands first, so the order of u and f depends on their arrival. Areas are not sorted
// by name or word: R comes before D because its first tag arrived first.
INSTANTIATE_TEST_SUITE_P(
    Table, TagTableGrouping,
    ::testing::Values(
        GroupingCase{"Empty", {}, ""},
        GroupingCase{
            "LaterTagFirstAtEqualWord", {{"A", "D:10:U16"}, {"B", "D:10:U16"}}, "10-10:B,A;"},
        GroupingCase{"Word119JoinsWord120Opens",
                     {{"a", "D:100:U16"}, {"b", "D:119:U16"}, {"c", "D:120:U16"}},
                     "100-119:a,b;120-120:c;"},
        GroupingCase{"TwoWordAtEndAfter16Bit",
                     {{"u", "D:119:U16"}, {"s", "D:100:U16"}, {"f", "D:119:FLOAT"}},
                     "100-120:s,f,u;"},
        GroupingCase{"TwoWordAtEndBefore16Bit",
                     {{"f", "D:119:I32"}, {"s", "D:100:U16"}, {"u", "D:119:U16"}},
                     "100-120:s,u,f;"},
        GroupingCase{
            "TwoWordInsideDoesNotExtend", {{"a", "D:1:U32"}, {"b", "D:3:U16"}}, "1-3:a,b;"},
        // Tags whose words the area's read command cannot name are left out, so that they can
        // neither make a block unreadable nor be read from another register.
        GroupingCase{"WordsBeyondTheCommandsFields",
                     {{"top", "D:65535:U32"},
                      {"sv", "SV:10000:U16"},
                      {"sv2", "SV:9999:U32"},
                      {"r", "R:12345:U16"},
                      {"ok", "SV:9999:U16"},
                      {"d", "D:65535:U16"}},
                     "9999-9999:ok;65535-65535:d;"},
        GroupingCase{"AreasInOrderOfFirstTag",
                     {{"r", "R:3:U16"}, {"d", "D:1:U16"}, {"r2", "R:1:U16"}},
                     "1-3:r2,r;1-1:d;"},
        GroupingCase{"SkipsUnusable",
                     {{"", "D:1:U16"}, {"noaddr", ""}, {"bad", "Q:1:U16"}, {"ok", "D:2:U16"}},
                     "2-2:ok;"}),
    testing_support::CaseName{});

TEST(TagTable, AnalogAndDigitalTagsShareAnArea) {
    CTagTable table;
    Add(table, KIND_ANALOG, {MakeTag("word", "R:10:U16")});
    Add(table, KIND_DIGITAL, {MakeTag("bit", "R:12.3:BIT"), MakeTag("timer", "T:5:BIT")});
    table.BuildReadBlocks();
    EXPECT_EQ(Describe(table), "10-12:word,bit;5-5:timer;");
    // The kind does not split a block; the bit tag is second in the chain because word 12 follows
    // word 10.
    const TagRecord* bit = table.Blocks()[0]->pTags->pNext;
    EXPECT_EQ(bit->nKind, KIND_DIGITAL);
    EXPECT_EQ(bit->nBit, 3);
    // A digital tag without bit form reads bit 0 of its word.
    EXPECT_EQ(table.Blocks()[1]->pTags->nBit, mewtocol::DEFAULT_BIT);
}

TEST(TagTable, LongNamesAreCutToTheRecord) {
    const std::string name(40, 'N');
    CTagTable table;
    // The full length of 40 is passed, so the cut to 31 characters happens inside the table.
    ASSERT_TRUE(table.AddTag(KIND_ANALOG, name.c_str(), name.size(), "D:7:U16"));
    table.BuildReadBlocks();
    ASSERT_EQ(table.Blocks().size(), 1u);
    EXPECT_EQ(std::string(table.Blocks()[0]->pTags->szName), std::string(31, 'N'));
    EXPECT_EQ(table.Blocks()[0]->nStart, 7);
}

TEST(TagTable, ClearEmptiesAndResets) {
    CTagTable table;
    Add(table, KIND_ANALOG, {MakeTag("a", "D:1:U16"), MakeTag("b", "D:100:U16")});
    // NextBlock groups the pending tags itself, without a BuildReadBlocks call. It also moves the
    // round robin on to the block at 100, which gives the reset checked below something to undo.
    ASSERT_EQ(table.NextBlock()->nStart, 1);
    table.ClearTags();
    EXPECT_TRUE(table.Blocks().empty());
    EXPECT_EQ(table.TagCount(), 0u);
    EXPECT_EQ(table.NextBlock(), nullptr);
    // The round robin starts again from the first block of what comes next.
    Add(table, KIND_ANALOG, {MakeTag("c", "D:5:U16"), MakeTag("d", "D:50:U16")});
    // Without the reset, the position left at 1 would yield the block at 50.
    EXPECT_EQ(table.NextBlock()->nStart, 5);
}

TEST(TagTable, TagsAddedAfterGroupingAreRegroupedWithTheOthers) {
    CTagTable table;
    Add(table, KIND_ANALOG, {MakeTag("a", "D:100:U16"), MakeTag("z", "D:300:U16")});
    ASSERT_EQ(table.NextBlock()->nStart, 100);  // grouped; round robin now at block 1
    // 90 would lie outside every existing block; 105 and a second tag at 100 inside the first.
    Add(table, KIND_ANALOG,
        {MakeTag("b", "D:90:U16"), MakeTag("c", "D:105:U32"), MakeTag("a2", "D:100:U16")});
    // This call regroups before it picks a block. The block opened at 90 can take tags up to word
    // 109, so it gets both tags at 100 and the one at 105, whose second word sets the end to 106.
    const ReadBlock* next = table.NextBlock();
    EXPECT_EQ(Describe(table), "90-106:b,a2,a,c;300-300:z;");
    EXPECT_EQ(next, table.Blocks()[1]);  // the round-robin position survived the regrouping
    // A tag with a word outside its block would have no data in that block's reply, so both ends
    // are checked for each tag.
    for (const ReadBlock* block : table.Blocks()) {
        for (const TagRecord* tag = block->pTags; tag != nullptr; tag = tag->pNext) {
            const int last = tag->nWord + (mewtocol::IsTwoWordType(tag->nType) ? 1 : 0);
            EXPECT_GE(tag->nWord, block->nStart) << tag->szName;
            EXPECT_LE(last, block->nEnd) << tag->szName;
        }
    }
}

TEST(TagTable, ListsLongerThan16BitsAreAddedWhole) {
    // A 16-bit counter would wrap here: 70000 - 65536 leaves 4464.
    std::vector<TagDescriptor> tags(70000, MakeTag("t", "D:1:U16"));
    CTagTable table;
    Add(table, KIND_ANALOG, tags);
    EXPECT_EQ(table.TagCount(), 70000u);
}

// The ordering rule, literally: each tag goes in front of the first tag whose word is not lower.
std::vector<std::string> ReferenceOrder(const std::vector<std::pair<std::string, uint16_t>>& tags) {
    std::list<std::pair<std::string, uint16_t>> list;
    for (const auto& tag : tags) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& other) { return other.second >= tag.second; });
        // If no such tag exists, the iterator is the end and the tag is appended. Tags a, b, c
        // with words 5, 3, 5 end up as b, c, a.
        list.insert(it, tag);
    }
    std::vector<std::string> names;
    for (const auto& tag : list) names.push_back(tag.first);
    return names;
}

TEST(TagTable, OrderMatchesTheInsertionRuleForRandomInput) {
    // The fixed seed produces the same lists on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<std::string, uint16_t>> input;
        std::vector<TagDescriptor> tags;
        const int count = 1 + static_cast<int>(random() % 300);
        for (int i = 0; i < count; ++i) {
            // Few distinct words, so that equal words are common.
            const auto word = static_cast<uint16_t>(random() % 120);
            const std::string name = "t" + std::to_string(i);
            input.emplace_back(name, word);
            tags.push_back(MakeTag(name, "D:" + std::to_string(word) + ":U16"));
        }
        CTagTable table;
        Add(table, KIND_ANALOG, tags);
        table.BuildReadBlocks();
        std::vector<std::string> order;
        // The tags share one area, so joining the blocks in poll order must give a single
        // ascending list, wherever the blocks are split.
        for (const ReadBlock* block : table.Blocks()) {
            for (const TagRecord* tag = block->pTags; tag != nullptr; tag = tag->pNext) {
                order.emplace_back(tag->szName);
            }
        }
        ASSERT_EQ(order, ReferenceOrder(input)) << "round " << round;
    }
}

}  // namespace
