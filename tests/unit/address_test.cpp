/*
 * Pins down how an address such as "D:100:U16" becomes area, word, bit and type codes, and how
 * such codes become text again. The name tables are fixed first, then the lookups that search
 * them, then the normalising that prepares a text for splitting; the parser and the formatter are
 * tested on top of these. Parser cases form one table run through a single body, with outputs
 * preset to a marker so that an untouched output can be told from a written one. A closing sweep
 * formats and reparses many combinations, which holds the two directions together.
 */
#include "mewtocol/address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "abi/host_interface.h"
#include "tests/support/case_name.h"

namespace mewtocol {
namespace {

using testing_support::CaseName;

// The kind decides about the bit: a digital address in X, Y, R or L carries one, while an analog
// address leaves the bit output alone even in those areas.
constexpr uint16_t kAnalog = korvel::KIND_ANALOG;
constexpr uint16_t kDigital = korvel::KIND_DIGITAL;

// The expected values are literals rather than the AREA_ and TYPE_ constants, so renumbering a
// constant together with its table entry still fails here.
TEST(Address, TablesInTheirFixedOrder) {
    struct Entry {
        const char* szName;
        uint16_t nCode;
    };
    // The position is not the code minus one throughout: T stands before C but has code 6, and C
    // has code 5. Code that indexes the table by area code would swap the two.
    const Entry areas[13] = {{"X", 1},  {"Y", 2},   {"R", 3},  {"L", 4},  {"T", 6},
                             {"C", 5},  {"LD", 7},  {"F", 8},  {"IX", 9}, {"IY", 10},
                             {"D", 11}, {"SV", 12}, {"EV", 13}};
    const Entry types[6] = {{"BIT", 1}, {"U16", 2}, {"I16", 3},
                            {"U32", 4}, {"I32", 5}, {"FLOAT", 6}};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_STREQ(AreaCodeTable[i].szName, areas[i].szName) << "entry " << i;
        EXPECT_EQ(AreaCodeTable[i].nCode, areas[i].nCode) << "entry " << i;
    }
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(DataTypeTable[i].szName, types[i].szName) << "entry " << i;
        EXPECT_EQ(DataTypeTable[i].nCode, types[i].nCode) << "entry " << i;
    }
}

TEST(Address, LookupsAreExactBothWays) {
    // Each entry must be found by name and by code, so a name or code that occurs twice fails for
    // one of its entries, because a lookup gives a single answer.
    for (const AreaInfo& e : AreaCodeTable) {
        EXPECT_EQ(FindAreaCode(e.szName), e.nCode);
        EXPECT_STREQ(GetAreaName(e.nCode), e.szName);
    }
    for (const TypeInfo& e : DataTypeTable) {
        EXPECT_EQ(FindDataType(e.szName), e.nCode);
        EXPECT_STREQ(GetDataTypeName(e.nCode), e.szName);
    }
    // A missed name gives 0, which no entry uses as its code. The misses sit close to real names:
    // "ld" differs in case, "LDX" has a tail, "D " ends in a blank.
    for (const char* miss : {"", "d", "ld", "LDX", "D ", "XY"}) EXPECT_EQ(FindAreaCode(miss), 0);
    EXPECT_EQ(FindAreaCode(std::string_view("D\0", 2)), 0);  // the terminator is not a match
    for (const char* miss : {"", "u16", "FLOA", "FLOATS", "BIT "}) EXPECT_EQ(FindDataType(miss), 0);
    // Codes run from 1 to 13 and from 1 to 6, so 0 and the first code past the end are the nearest
    // misses on both sides.
    EXPECT_EQ(GetAreaName(0), nullptr);
    EXPECT_EQ(GetAreaName(14), nullptr);
    EXPECT_EQ(GetDataTypeName(0), nullptr);
    EXPECT_EQ(GetDataTypeName(7), nullptr);
}

// Blanks in the input vanish and each colon becomes one blank, so a blank in the result marks a
// separator. Doing the colons first would lose them along with the other blanks. Runs are kept
// here ("::" gives two blanks) and are left to the splitting.
TEST(Address, NormalizeAddress) {
    struct Case {
        std::string_view text;
        const char* expected;
    };
    const Case cases[] = {
        {"D : 1 0 0 : U16", "D 100 U16"},
        {"R:10.F:BIT", "R 10.F BIT"},
        {"D\t100:\xB5U16", "D\t100 \xB5U16"},  // tabs and 8-bit characters stay
        {"::", "  "},
        {"   ", ""},
        {"", ""},
        {std::string_view(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeAddress(c.text), c.expected) << c.text;
}

// ---------------------------------------------------------------------------------------------
constexpr uint16_t U = 0xBEEF;  // an output the parse must not touch

struct ParseCase {
    const char* name;
    uint16_t kind;
    // Owned text, because some cases are joined at run time from runs of 31, 32 or 300 characters.
    std::string address;
    int result;
    // No expected code or word in the table equals the marker, which would be word 48879, so a
    // match with it means that nothing was written.
    uint16_t area, word, bit, type;
};
using testing_support::PrintTo;

class ParseAddressTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAddressTest, WritesOnlyItsOutputs) {
    const ParseCase& c = GetParam();
    uint16_t area = U, word = U, bit = U, type = U;
    EXPECT_EQ(ParseAddress(c.kind, c.address.c_str(), &area, &word, &bit, &type), c.result != 0);
    EXPECT_EQ(area, c.area);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(bit, c.bit);
    EXPECT_EQ(type, c.type);
}

// Objects at namespace scope in one file are initialised in order of definition, so this must stay
// above the suite that uses it.
const std::string k300Blanks(300, ' ');

// The outputs that stay at U show the order of the work. Field count and field lengths come first,
// so their failures write nothing. The area is looked up and written next, even as 0 for an
// unknown name, and only then can a missing bit fail: digital "X:10:BIT" leaves area 1 and nothing
// else. Word and type follow. The word keeps its low 16 bits, so 70000 gives 70000 - 65536 = 4464
// and -1 gives 65535.
INSTANTIATE_TEST_SUITE_P(
    Address, ParseAddressTest,
    ::testing::Values(
        // The general and the bit form.
        ParseCase{"Analog", kAnalog, "D:100:U16", 1, 11, 100, U, 2},
        ParseCase{"DigitalRelayBit", kDigital, "R:10.F:BIT", 1, 3, 10, 15, 1},
        ParseCase{"BlanksIgnored", kDigital, "X : 1 0 . 3 : BIT", 1, 1, 10, 3, 1},
        ParseCase{"AnalogRelayHasNoBit", kAnalog, "X:10.3:BIT", 1, 1, 10, U, 1},
        ParseCase{"DigitalTimerHasNoBit", kDigital, "T:5:BIT", 1, 6, 5, U, 1},
        ParseCase{"DigitalCounterHasNoBit", kDigital, "C:5:BIT", 1, 5, 5, U, 1},
        ParseCase{"DigitalRegisterHasNoBit", kDigital, "D:7.2:BIT", 1, 11, 7, U, 1},
        ParseCase{"LowercaseBitDigit", kDigital, "Y:1.a:BIT", 1, 2, 1, 10, 1},
        ParseCase{"NonHexBitIsZero", kDigital, "X:10.G:BIT", 1, 1, 10, 0, 1},
        ParseCase{"OnlyFirstBitCharacter", kDigital, "X:10.12:BIT", 1, 1, 10, 1, 1},
        ParseCase{"FirstDotCounts", kDigital, "L:1.2.3:BIT", 1, 4, 1, 2, 1},
        // Failures in the bit form keep the area output.
        ParseCase{"DigitalRelayWithoutBit", kDigital, "X:10:BIT", 0, 1, U, U, U},
        ParseCase{"DotFirst", kDigital, "X:.3:BIT", 0, 1, U, U, U},
        ParseCase{"DotLast", kDigital, "X:10.:BIT", 0, 1, U, U, U},
        // Names are exact; an unknown type still parses.
        ParseCase{"UnknownTypeIsZero", kAnalog, "D:100:u16", 1, 11, 100, U, 0},
        ParseCase{"LowercaseAreaFails", kAnalog, "d:100:U16", 0, 0, U, U, U},
        ParseCase{"UnknownAreaFails", kAnalog, "Q:1:U16", 0, 0, U, U, U},
        // Field splitting.
        ParseCase{"TwoFieldsWriteNothing", kAnalog, "D:100", 0, U, U, U, U},
        ParseCase{"EmptyWritesNothing", kAnalog, "", 0, U, U, U, U},
        ParseCase{"OneFieldWritesNothing", kAnalog, "D100U16", 0, U, U, U, U},
        ParseCase{"FourthFieldIgnored", kAnalog, "D:100:U16:9", 1, 11, 100, U, 2},
        ParseCase{"SeparatorRunsCountOnce", kAnalog, "::D::100::U16::", 1, 11, 100, U, 2},
        ParseCase{"TabsAndLineEndsSeparate", kAnalog, "\tD\t100\r\nU16\n", 1, 11, 100, U, 2},
        // The word's decimal reading: sign, digits to the first other character, low 16 bits.
        ParseCase{"StopsAtDot", kAnalog, "D:10.3:U16", 1, 11, 10, U, 2},
        ParseCase{"MinusOneWraps", kAnalog, "D:-1:U16", 1, 11, 65535, U, 2},
        ParseCase{"LowSixteenBits", kAnalog, "D:70000:U16", 1, 11, 4464, U, 2},
        ParseCase{"SevenDigits", kAnalog, "D:9999999:U16", 1, 11, 38527, U, 2},
        ParseCase{"NoDigitsIsZero", kAnalog, "D:abc:U16", 1, 11, 0, U, 2},
        ParseCase{"PlusSign", kAnalog, "D:+7:U16", 1, 11, 7, U, 2},
        ParseCase{"SignAlone", kAnalog, "D:-:U16", 1, 11, 0, U, 2},
        ParseCase{"MinusWrapsToZero", kAnalog, "D:-65536:U16", 1, 11, 0, U, 2},
        ParseCase{"NegativeRelayWord", kDigital, "X:-1.0:BIT", 1, 1, 65535, 0, 1},
        // Field limits after normalising: area 31, word with its bit 7, data type 7. Beyond a
        // limit nothing is written.
        ParseCase{"AreaOf31IsLookedUp", kAnalog, std::string(31, 'A') + ":1:U16", 0, 0, U, U, U},
        ParseCase{"AreaOf32Fails", kAnalog, std::string(32, 'A') + ":1:U16", 0, U, U, U, U},
        ParseCase{"WordOf7", kAnalog, "D:0000100:U16", 1, 11, 100, U, 2},
        ParseCase{"WordOf8Fails", kAnalog, "D:00000100:U16", 0, U, U, U, U},
        ParseCase{"WordWithBitOf7", kDigital, "R:00010.F:BIT", 1, 3, 10, 15, 1},
        ParseCase{"WordWithBitOf8Fails", kDigital, "R:000010.F:BIT", 0, U, U, U, U},
        ParseCase{"TypeOf7", kAnalog, "D:1:FLOAT12", 1, 11, 1, U, 0},
        ParseCase{"TypeOf8Fails", kAnalog, "D:1:FLOAT123", 0, U, U, U, U},
        ParseCase{"BlanksDoNotCount", kAnalog, "D:0 0 0 0 1 0 0:U16", 1, 11, 100, U, 2},
        ParseCase{"LongInputOfBlanks", kAnalog, k300Blanks + "LD:5:FLOAT" + k300Blanks, 1, 7, 5, U,
                  6},
        ParseCase{"LongTextAfterThirdField", kAnalog, "D:1:U16:" + std::string(300, 'x'), 1, 11, 1,
                  U, 2},
        ParseCase{"LongFourthFieldIsNotLimited", kAnalog, "D:1:U16\t" + std::string(300, '9'), 1,
                  11, 1, U, 2},
        ParseCase{"BlankJoinsRatherThanSeparates", kAnalog, "D:1:U16 9", 1, 11, 1, U, 0}),
    CaseName{});

// Null is tested apart from the table because ParseCase holds a std::string, which cannot
// represent it.
TEST(Address, ParseNullAddressWritesNothing) {
    uint16_t area = U, word = U, bit = U, type = U;
    EXPECT_FALSE(ParseAddress(kAnalog, nullptr, &area, &word, &bit, &type));
    EXPECT_EQ(area, U);
    EXPECT_EQ(word, U);
    EXPECT_EQ(bit, U);
    EXPECT_EQ(type, U);
}

// ---------------------------------------------------------------------------------------------
TEST(Address, FormatAddress) {
    struct Case {
        uint16_t kind, area, word, bit, type;
        const char* expected;
    };
    // An unknown area empties the whole text, while an unknown type only leaves the last field
    // empty. "D:1:" then has just two fields, too few for ParseAddress, so the sweep below takes
    // its types from the table.
    const Case cases[] = {
        {kDigital, AREA_R, 10, 15, TYPE_BIT, "R:10.F:BIT"},
        {kAnalog, AREA_R, 10, 15, TYPE_U16, "R:10:U16"},
        {kDigital, AREA_T, 5, 0, TYPE_BIT, "T:5:BIT"},
        {kDigital, AREA_D, 7, 2, TYPE_BIT, "D:7:BIT"},
        {kDigital, AREA_X, 0, 0, TYPE_BIT, "X:0.0:BIT"},
        {kDigital, AREA_Y, 65535, 15, TYPE_FLOAT, "Y:65535.F:FLOAT"},
        {kDigital, AREA_L, 1, 0xFFFF, TYPE_BIT, "L:1.FFFF:BIT"},  // unsigned, uppercase
        {kAnalog, AREA_D, 65535, 0, TYPE_U16, "D:65535:U16"},
        {kAnalog, AREA_LD, 5, 0, TYPE_FLOAT, "LD:5:FLOAT"},
        {kAnalog, AREA_D, 1, 0, TYPE_NONE, "D:1:"},  // no data type chosen
        {kAnalog, AREA_D, 1, 0, 7, "D:1:"},
        {kAnalog, AREA_NONE, 1, 0, TYPE_U16, ""},
        {kAnalog, 14, 1, 0, TYPE_U16, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatAddress(c.kind, c.area, c.word, c.bit, c.type), c.expected) << c.expected;
    }
}

TEST(Address, FormatThenParseGivesTheSameLocation) {
    // The words lie on both sides of each change in digit count and of the signed 16-bit limit.
    // "65535.F" has seven characters, exactly the longest word field that the parser accepts.
    const uint16_t words[] = {0,    1,    9,     10,    99,    100,   999,
                              1000, 9999, 10000, 32767, 32768, 65534, 65535};
    for (const uint16_t kind : {kAnalog, kDigital}) {
        for (const AreaInfo& a : AreaCodeTable) {
            // This range test relies on X, Y, R and L having the consecutive codes 1 to 4.
            const bool hasBit = kind == kDigital && a.nCode >= AREA_X && a.nCode <= AREA_L;
            for (const TypeInfo& t : DataTypeTable) {
                for (uint16_t bitIn = 0; bitIn < 16; ++bitIn) {
                    for (const uint16_t wordIn : words) {
                        const std::string text =
                            FormatAddress(kind, a.nCode, wordIn, bitIn, t.nCode);
                        uint16_t area = U, word = U, bit = U, type = U;
                        // ASSERT leaves the test at the first mismatch; with 13 areas and 6 types
                        // the loops make 34944 round trips, each of which could otherwise report.
                        ASSERT_TRUE(ParseAddress(kind, text.c_str(), &area, &word, &bit, &type))
                            << text;
                        ASSERT_EQ(area, a.nCode) << text;
                        ASSERT_EQ(word, wordIn) << text;
                        ASSERT_EQ(type, t.nCode) << text;
                        ASSERT_EQ(bit, hasBit ? bitIn : U) << text;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace mewtocol
