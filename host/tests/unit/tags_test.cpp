// Tag files and the host's up-front address check.
#include <gtest/gtest.h>

#include <sstream>

#include "abi/host_interface.h"
#include "host/src/tags.h"
#include "mewtocol/address.h"
#include "mewtocol/codec.h"
#include "mewtocol/tag_table.h"

namespace korvelhost {
namespace {

TEST(TagFile, ReadsGoodLinesAndSkipsCommentsAndBlanks) {
    std::istringstream in(
        "# plant A\n"
        "\n"
        "Level, analog , D:100:U16\r\n"
        "  # indented comment\n"
        "Pump,DIGITAL,R : 10 . F : BIT\n");
    TagFile file = ParseTagFile(in);
    ASSERT_TRUE(file.errors.empty()) << file.errors[0].reason;
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_EQ(file.tags[0].name, "Level");
    EXPECT_EQ(file.tags[0].kind, korvel::KIND_ANALOG);
    EXPECT_EQ(file.tags[0].address, "D:100:U16");
    EXPECT_EQ(file.tags[0].line, 3);
    EXPECT_EQ(file.tags[1].kind, korvel::KIND_DIGITAL);
    EXPECT_EQ(file.tags[1].address, "R : 10 . F : BIT");  // the driver ignores the blanks
    EXPECT_EQ(file.tags[1].line, 5);
}

TEST(TagFile, ReportsEachBadLineWithItsNumberAndReason) {
    struct Case {
        const char* line;
        const char* reason;  // a part of the message
    } cases[] = {
        {"Level,analog", "expected 3 fields"},
        {"Level,analog,D:1:U16,extra", "expected 3 fields"},
        {",analog,D:1:U16", "empty tag name"},
        {"abcdefghijabcdefghijabcdefghij12,analog,D:1:U16", "longer than 31"},
        {"Level,number,D:1:U16", "neither analog nor digital"},
        {"Level,analog,", "empty address"},
        {"Level,analog,Q:1:U16", "unknown area"},
        {"Level,analog,d:1:U16", "unknown area"},
        {"Level,analog,D:1:U8", "unknown data type"},
        {"Level,analog,D:1", "not AREA:WORD:TYPE"},
        {"Level,analog,D:x1:U16", "not a decimal number"},
        {"Level,analog,D:65536:U16", "above 65535"},
        {"Level,analog,D:1.2:U16", "no bit number"},
        {"Level,analog,D:1:BIT", "numeric type"},
        {"Pump,digital,R:10:BIT", "needs a bit"},
        {"Pump,digital,R:10.G:BIT", "hexadecimal digit"},
        {"Pump,digital,R:10.12:BIT", "hexadecimal digit"},
        {"Pump,digital,D:10.1:BIT", "only possible in X, Y, R and L"},
        {"Pump,digital,R:10.1:U16", "type BIT"},
        {"Done,digital,IX:3:BIT", "cannot be read"},
        {"Count,analog,C:3:U16", "read as digital tags only"},
        {"Done,digital,T:10000:BIT", "above 9999"},
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string("Good,analog,D:0:U16\n") + c.line + "\n");
        TagFile file = ParseTagFile(in);
        ASSERT_EQ(file.errors.size(), 1u) << c.line;
        EXPECT_EQ(file.errors[0].line, 2) << c.line;
        EXPECT_NE(file.errors[0].reason.find(c.reason), std::string::npos)
            << c.line << " -> " << file.errors[0].reason;
        ASSERT_EQ(file.tags.size(), 1u) << "the good line must survive: " << c.line;
    }
}

TEST(TagFile, RejectsADuplicateNameAndKeepsTheFirst) {
    std::istringstream in("A,analog,D:1:U16\nB,analog,D:2:U16\nA,digital,R:1.0:BIT\n");
    TagFile file = ParseTagFile(in);
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0].line, 3);
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_EQ(file.tags[0].address, "D:1:U16");
}

TEST(TagFile, AcceptsTheLongestNameAndAddress) {
    std::string name(31, 'n');
    std::string address = "D:1:U16" + std::string(248, ' ');  // 255 characters
    std::istringstream in(name + ",analog," + address + "x\n" + name + ",analog,D:1:U16\n");
    TagFile file = ParseTagFile(in);
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_NE(file.errors[0].reason.find("255"), std::string::npos) << file.errors[0].reason;
    ASSERT_EQ(file.tags.size(), 1u);
    EXPECT_EQ(file.tags[0].name, name);
}

TEST(Address, KindAndTypeOfABareAddress) {
    struct Case {
        const char* address;
        uint16_t kind;
        const char* type;
    } cases[] = {
        {"D:100:U16", korvel::KIND_ANALOG, "U16"},
        {"R:10.F:BIT", korvel::KIND_DIGITAL, "BIT"},
        {"T:3:BIT", korvel::KIND_DIGITAL, "BIT"},
        {"LD:5:FLOAT", korvel::KIND_ANALOG, "FLOAT"},
        {"X : 1 . 3 : BIT", korvel::KIND_DIGITAL, "BIT"},
        {"D:1", korvel::KIND_ANALOG, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KindForAddress(c.address), c.kind) << c.address;
        EXPECT_EQ(AddressType(c.address), c.type) << c.address;
    }
}

// A word must fit the field of the command that reads or writes it: the driver would cut a longer
// number to its leading digits and name another word.
TEST(Address, EachUseAddsItsOwnDemandsToTheForm) {
    constexpr uint16_t A = korvel::KIND_ANALOG, B = korvel::KIND_DIGITAL;
    struct Case {
        uint16_t kind;
        const char* address;
        AddressUse use;
        const char* problem;  // a part of the message; empty: none
    } cases[] = {
        {B, "T:9999:BIT", AddressUse::kPoll, ""},
        {B, "C:10000:BIT", AddressUse::kRead, "above 9999"},
        {A, "T:3:U16", AddressUse::kRead, "read as digital tags only"},
        {A, "X:5:U16", AddressUse::kWrite, "refuses writes to it (error 60)"},
        {A, "IY:0:U16", AddressUse::kWrite, "no command writes it"},
        {B, "D:11:BIT", AddressUse::kWrite, "single contacts are written in Y, R and L"},
        {A, "D:0000100:U16", AddressUse::kPoll, ""},
        {A, "D:00000100:U16", AddressUse::kPoll, "longer than 7 characters"},
        {A, "D:65535:U16", AddressUse::kWrite, ""},
        {A, "D:65535:FLOAT", AddressUse::kRead, "takes word 65536 too"},
        {A, "D:65535:U32", AddressUse::kWrite, "takes word 65536 too"},
        {A, "SV:9999:U16", AddressUse::kRead, ""},
        {A, "SV:10000:U16", AddressUse::kRead, "above 9999"},
        {A, "R:9999:U32", AddressUse::kWrite, "a U32 at word 9999 takes word 10000 too"},
        {B, "R:1000.0:BIT", AddressUse::kPoll, ""},
        {B, "R:10000.0:BIT", AddressUse::kPoll, "above 9999"},
        {B, "R:999.F:BIT", AddressUse::kWrite, ""},
        {B, "R:1000.0:BIT", AddressUse::kWrite, "above 999"},
        {A, "D::100:U16", AddressUse::kRead, "not AREA:WORD:TYPE"},
        {A, "D:100:U16:9", AddressUse::kRead, "not AREA:WORD:TYPE"},
    };
    for (const auto& c : cases) {
        auto problem = CheckAddress(c.kind, c.address, c.use);
        if (*c.problem == '\0') {
            EXPECT_FALSE(problem) << c.address << ": " << *problem;
        } else {
            ASSERT_TRUE(problem) << c.address;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.address << ": " << *problem;
        }
    }
}

// What korvel-host accepts is exactly what the driver serves: a polled tag the driver's tag table
// takes and reads with a command, a one-shot read or write a command serves. A host that accepted
// more would show a tag that never gets a value or a write that cannot reach the controller; one
// that accepted less would turn away a good tag file.
TEST(Address, TheHostAcceptsExactlyWhatTheDriverServes) {
    constexpr uint16_t A = korvel::KIND_ANALOG, B = korvel::KIND_DIGITAL;
    constexpr AddressUse P = AddressUse::kPoll, R = AddressUse::kRead, W = AddressUse::kWrite;
    struct Case {
        uint16_t kind;
        const char* address;
        AddressUse use;
        bool served;
    } cases[] = {
        {A, "D:100:U16", P, true},      {A, "D:65534:U32", P, true},
        {A, "D:65535:U32", P, false},   {A, "F:32767:I32", P, true},
        {A, "SV:9999:U16", P, true},    {A, "SV:10000:U16", P, false},
        {A, "EV:9998:FLOAT", P, true},  {A, "EV:9999:FLOAT", P, false},
        {A, "R:10:U16", P, true},       {B, "R:9999.F:BIT", P, true},
        {B, "R:10000.0:BIT", P, false}, {B, "X:3.A:BIT", P, true},
        {B, "T:9999:BIT", P, true},     {B, "T:10000:BIT", P, false},
        {A, "C:5:U16", P, false},       {A, "IX:0:U16", P, false},
        {A, "IY:0:U32", P, false},      {B, "IX:0:BIT", P, false},
        {B, "D:11:BIT", P, true},       {A, "D:00000100:U16", P, false},
        {A, "D:70000:U16", P, false},   {A, "D::1:U16", P, false},
        {A, "D:1:U8", P, false},        {A, "D:0:BIT", P, false},
        {A, "T:3:U16", R, false},       {B, "T:3:BIT", R, true},
        {A, "IX:1:U16", R, false},      {A, "D:65535:FLOAT", R, false},
        {A, "D:65535:U16", R, true},    {B, "C:9999:BIT", R, true},
        {A, "D:65535:U16", W, true},    {A, "D:65535:U32", W, false},
        {A, "X:5:U16", W, false},       {B, "X:1.0:BIT", W, false},
        {B, "Y:999.F:BIT", W, true},    {B, "Y:1000.0:BIT", W, false},
        {A, "R:9999:U32", W, false},    {A, "R:9998:U32", W, true},
        {B, "T:3:BIT", W, false},       {B, "C:3:BIT", W, false},
        {A, "IX:0:U16", W, false},      {B, "D:11:BIT", W, false},
        {A, "SV:9999:U16", W, true},    {A, "L:0:I16", W, true},
        {A, "LD:0:FLOAT", W, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.address) + (c.use == P   ? " polled"
                                                           : c.use == R ? " read"
                                                                        : " written");
        EXPECT_EQ(!CheckAddress(c.kind, c.address, c.use), c.served) << what;
        if (c.use == P) {
            mewtocol::CTagTable table;
            EXPECT_EQ(table.AddTag(c.kind, "t", 1, c.address), c.served) << what;
        }
        if (!c.served) continue;
        // The command the engine builds for it: a tag's block, or the one-shot's.
        uint16_t area = 0, word = 0, bit = 0, type = 0;
        ASSERT_TRUE(mewtocol::ParseAddress(c.kind, c.address, &area, &word, &bit, &type)) << what;
        const mewtocol::AreaInfo& info = *mewtocol::FindArea(area);
        const auto last = static_cast<uint16_t>(word + (mewtocol::IsTwoWordType(type) ? 1 : 0));
        const mewtocol::ContactRef contact{word, 0};
        const mewtocol::Command command =
            c.use == W ? (c.kind == B ? mewtocol::WriteContactCommand(info, word, bit, true)
                                      : mewtocol::WriteWordsCommand(info, word, type, 1.0))
            : info.bContactRead ? mewtocol::ReadContactsCommand(info, &contact, 1)
                                : mewtocol::ReadBlockCommand(info, word, last);
        EXPECT_TRUE(command.Exists()) << what;
    }
}

}  // namespace
}  // namespace korvelhost
