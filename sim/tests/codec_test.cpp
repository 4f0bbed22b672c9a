/*
 * Pins the text format of frames with literal values: check code, word order, strict number fields
 * and the trace form. Encoding and decoding are each compared with fixed text, so matching
 * mistakes in both cannot hide.
 */
#include "sim/codec.h"

#include <gtest/gtest.h>

namespace mewsim {
namespace {

TEST(Codec, BccIsXorFromStartToLastTextCharacter) {
    EXPECT_EQ(ComputeBcc("%01#RDD0010000100"), 0x55);
    // The characters %01$ cancel out to 0, which leaves W (0x57) xor D (0x44) = 0x13.
    EXPECT_EQ(ComputeBcc("%01$WD"), 0x13);
    EXPECT_EQ(SealFrame("%01$WD"), "%01$WD13\r");
}

TEST(Codec, WordsTravelLowByteFirst) {
    struct {
        uint16_t word;
        const char* text;
    } cases[] = {
        {0x1234, "3412"}, {0x00FF, "FF00"}, {0xFF00, "00FF"}, {0, "0000"}, {0xABCD, "CDAB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeWord(c.word), c.text);
        EXPECT_EQ(DecodeWord(c.text), c.word) << c.text;
    }
}

TEST(Codec, DecodeRefusesWhatIsNotFourUppercaseHexDigits) {
    for (const char* bad : {"", "341", "34120", "34G2", "ab00", " 412"}) {
        EXPECT_FALSE(DecodeWord(bad)) << '"' << bad << '"';
    }
}

TEST(Codec, DecimalFieldsAreDigitsOnly) {
    EXPECT_EQ(ParseDecimal("00100"), 100u);
    EXPECT_EQ(ParseDecimal("65535"), 65535u);
    for (const char* bad : {"", "+1", "-1", " 1", "1A", "0x1"}) {
        EXPECT_FALSE(ParseDecimal(bad)) << '"' << bad << '"';
    }
}

TEST(Codec, TraceShowsControlCharacters) {
    EXPECT_EQ(ShowControl("%01$WD13\r"), "%01$WD13<CR>");
    // The length is given because the text ends in a zero byte, which would otherwise be taken for
    // the terminator.
    EXPECT_EQ(ShowControl(std::string("a\nb\x1b\xff\0", 6)), "a<LF>b<0x1B><0xFF><0x00>");
}

}  // namespace
}  // namespace mewsim
