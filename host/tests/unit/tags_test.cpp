// Tag files and the host's up-front address check.
#include <gtest/gtest.h>

#include <sstream>

#include "host/src/tags.h"
#include "abi/host_interface.h"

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
        {"Done,digital,T:3:BIT", "cannot be read"},
        {"Count,analog,C:3:U16", "cannot be read"},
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

TEST(Address, UnreadableAreasPassWhenOnlyTheFormCounts) {
    EXPECT_FALSE(CheckAddress(korvel::KIND_DIGITAL, "T:3:BIT", false));
    EXPECT_FALSE(CheckAddress(korvel::KIND_ANALOG, "X:5:U16", false));
    EXPECT_TRUE(CheckAddress(korvel::KIND_DIGITAL, "T:3:BIT", true));
}

}  // namespace
}  // namespace korvelhost
