/*
 * Checks the frame codec from its smallest pieces upwards: number fields and hex digits, the
 * checksum, whole command frames, data fields in both directions, and finally the judging of
 * replies. Most expected texts are literals; the other replies get their checksum from WithBcc, so
 * a mistake in ComputeBcc cannot confirm itself. Characters to be decoded or judged are copied
 * into blocks of their exact size, which makes reading too far visible. The larger groups are
 * tables with one test body each, and the last two tests damage a good reply step by step to show
 * that it is refused.
 */
#include "mewtocol/codec.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "mewtocol/codes.h"
#include "tests/support/case_name.h"

namespace mewtocol {
namespace {

using testing_support::CaseName;

// The test's own BCC, independent of ComputeBcc: '%' ... last text character, XOR, two uppercase
// hex digits, then CR.
std::string WithBcc(const std::string& body) {
    // The cast to unsigned char matters where char is signed: a character above 127 would
    // otherwise set the high bits of the XOR and push the index bcc >> 4 past the sixteen digits.
    unsigned bcc = 0;
    for (const char c : body) bcc ^= static_cast<unsigned char>(c);
    const char* digits = "0123456789ABCDEF";
    return body + digits[bcc >> 4] + digits[bcc & 0xF] + '\r';
}

// A copy of `text` in a heap block of exactly its size, so that a read past the end is caught by
// AddressSanitizer (preset asan).
std::unique_ptr<char[]> ExactCopy(const std::string& text) {
    // No terminator is copied, so code that looks for one reads outside the block. An empty text
    // gives a block of size zero, from which nothing at all may be read.
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return copy;
}

// ---------------------------------------------------------------------------------------------
struct NumberFieldCase {
    const char* name;
    uint16_t value;
    uint16_t width;
    unsigned radix;
    // Its length is also the number of characters the call may write, which need not equal the
    // digits of the value.
    const char* expected;  // exactly the characters written
};
using testing_support::PrintTo;

class NumberFieldTest : public ::testing::TestWithParam<NumberFieldCase> {};

TEST_P(NumberFieldTest, WritesExactlyWidthCharacters) {
    const NumberFieldCase& c = GetParam();
    char buffer[16];
    // The filler exposes writes beyond the field. An appended terminator would replace a '#' as
    // well, so the field must come without one.
    std::memset(buffer, '#', sizeof buffer);
    FormatNumberField(c.value, buffer, c.width, c.radix);
    const size_t n = std::strlen(c.expected);
    EXPECT_EQ(std::string(buffer, n), c.expected);
    for (size_t i = n; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "wrote past " << n;
}

// Short numbers are filled with zeros on the left and long ones lose their last digits: 12345 in
// width 4 gives "1234". For a station this would be a different valid number, 123 becoming "12",
// so BuildCommandFrame has to refuse it beforehand.
INSTANTIATE_TEST_SUITE_P(
    Codec, NumberFieldTest,
    ::testing::Values(NumberFieldCase{"StationPadded", 5, 2, 10, "05"},
                      NumberFieldCase{"ZeroPadded", 0, 4, 10, "0000"},
                      NumberFieldCase{"HexUppercasePadded", 0xABC, 4, 16, "0ABC"},
                      NumberFieldCase{"TooLongKeepsMostSignificant", 12345, 4, 10, "1234"},
                      NumberFieldCase{"StationAbove99KeepsFirstTwo", 123, 2, 10, "12"},
                      NumberFieldCase{"MaxDecimal", 65535, 5, 10, "65535"},
                      NumberFieldCase{"MaxHex", 65535, 4, 16, "FFFF"},
                      NumberFieldCase{"WiderThanNeeded", 100, 6, 10, "000100"},
                      NumberFieldCase{"WidthZeroWritesNothing", 42, 0, 10, ""}),
    CaseName{});

TEST(Codec, NumberFieldWithoutDestinationIsHarmless) {
    FormatNumberField(5, nullptr, 2, 10);  // must simply return
}

// ---------------------------------------------------------------------------------------------
TEST(Codec, HexDigitCharOverItsWholeDomain) {
    // The counter is wider than the uint8_t argument; a uint8_t counter would wrap from 255 to 0
    // and the loop would not end.
    for (unsigned v = 0; v < 256; ++v) {
        const char expected = v < 10   ? static_cast<char>('0' + v)
                              : v < 16 ? static_cast<char>('A' + v - 10)
                                       : ' ';
        EXPECT_EQ(HexDigitChar(static_cast<uint8_t>(v)), expected) << "value " << v;
    }
}

TEST(Codec, HexDigitValueOverItsWholeDomain) {
    for (int i = 0; i < 256; ++i) {
        // Where char is signed, codes from 128 up arrive as negative values, so the loop also
        // covers an implementation that uses the character as an index.
        const char c = static_cast<char>(i);
        // A character that is no hex digit gives 0, the same as '0', so this function cannot
        // report bad input. Refusing such data is left to ValidateReply with kNotHex.
        uint8_t expected = 0;
        if (c >= '0' && c <= '9') expected = static_cast<uint8_t>(c - '0');
        if (c >= 'A' && c <= 'F') expected = static_cast<uint8_t>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') expected = static_cast<uint8_t>(c - 'a' + 10);
        EXPECT_EQ(HexDigitValue(c), expected) << "character " << i;
    }
}

// ---------------------------------------------------------------------------------------------
TEST(Codec, ComputeBcc) {
    struct Case {
        const char* text;
        uint16_t count;
        uint8_t expected;
    };
    // The BCC is the XOR of the characters from '%' on. For "%01$WD" the running value goes 25,
    // 15, 24, 00, 57, 13 in hex, which is the expected 0x13. The count covers the text only, not
    // the BCC digits or the CR.
    const Case cases[] = {
        {"%01#RDD0010000100", 17, 0x55},
        {"%01$WD", 6, 0x13},
        {"%01$RD05000A00", 14, 0x62},  // the manual's reply "...0062": its BCC is right
        {"%01$WDxyz", 6, 0x13},        // only `count` characters
        {"%", 1, '%'},
        {"%0", 0, '%'},  // 0 counts as the first character alone
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeBcc(c.text, c.count), c.expected) << c.text;
}

// ---------------------------------------------------------------------------------------------
TEST(Codec, BuildCommandFrame) {
    struct Case {
        uint8_t station;
        const char* command;
        std::string expected;
    };
    // With an empty command the frame is still complete: "%05#" XORs to 0x03, so "03" and CR
    // follow. A refused station gives length 0, which appears here as an empty string.
    const Case cases[] = {
        {1, "RDD0010000100", "%01#RDD001000010055\r"},
        {0, "RDD0000000001", "%00#RDD000000000155\r"},
        // Cut to "12" it would reach station 12, which would carry it out.
        {123, "RDD0010000100", ""},
        {5, "", "%05#03\r"},
    };
    for (const Case& c : cases) {
        char buffer[FRAME_BUFFER_SIZE];
        const size_t length = BuildCommandFrame(c.station, c.command, buffer, sizeof buffer);
        // The buffer is not initialised, so only the returned length may decide how much of it is
        // read.
        EXPECT_EQ(std::string(buffer, length), c.expected) << c.command;
    }
}

// The 20 characters are '%', two station digits, '#', the 13 of the command, two BCC digits and
// CR. A capacity of exactly 20 is enough, since no terminator is added.
TEST(Codec, BuildCommandFrameRefusesWhatDoesNotFit) {
    const std::string command = "RDD0010000100";  // frame of 20 characters
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(BuildCommandFrame(1, command, buffer, 19), 0u);
    // A refusal must come before the first write, so that no partial frame is left in the buffer.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    EXPECT_EQ(BuildCommandFrame(1, command, nullptr, 512), 0u);
    EXPECT_EQ(BuildCommandFrame(1, command, buffer, 20), 20u);
}

// ---------------------------------------------------------------------------------------------
struct EncodeCase {
    const char* name;
    double value;
    uint16_t type;
    const char* expected;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesDataField) {
    const EncodeCase& c = GetParam();
    const DataField field = EncodeDataField(c.value, c.type);
    const size_t n = std::strlen(c.expected);
    EXPECT_EQ(field.nChars, n);
    // Four hex characters make one 16-bit word, so the 16-bit types take one word, the 32-bit
    // types and FLOAT two, and a type without a data field none.
    EXPECT_EQ(field.nWords, n / 4);
    EXPECT_EQ(std::string(field.chars, field.nChars), c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Floats next to this value lie 2^104 apart. Adding 2^102 as a double therefore rounds back down
// to it, while adding 2^103 lands exactly half way and rounds to infinity.
constexpr double kFloatMax = FLT_MAX;

// Bytes go out low byte first, each as two hex digits: 4660 is 0x1234 and becomes "3412". Integer
// types first drop the fraction towards zero and then keep the low bits: 70000 is 0x11170, of
// which U16 keeps 0x1170, written "7011". A negative value therefore gives the same characters for
// the signed and the unsigned type of one width.
INSTANTIATE_TEST_SUITE_P(
    Codec, EncodeTest,
    ::testing::Values(
        EncodeCase{"U16", 4660, TYPE_U16, "3412"}, EncodeCase{"U16Hundred", 100, TYPE_U16, "6400"},
        EncodeCase{"I16MinusOne", -1, TYPE_I16, "FFFF"},
        EncodeCase{"U16MinusOne", -1, TYPE_U16, "FFFF"},
        EncodeCase{"U16Truncates", 2.9, TYPE_U16, "0200"},
        EncodeCase{"I16TruncatesTowardZero", -1.9, TYPE_I16, "FFFF"},
        EncodeCase{"I16Min", -32768, TYPE_I16, "0080"},
        EncodeCase{"U16KeepsLowBits", 70000, TYPE_U16, "7011"},
        EncodeCase{"U32", 305419896, TYPE_U32, "78563412"},
        EncodeCase{"I32MinusTwo", -2, TYPE_I32, "FEFFFFFF"},
        EncodeCase{"U32MinusTwo", -2, TYPE_U32, "FEFFFFFF"},
        EncodeCase{"U32Large", 3000000000.0, TYPE_U32, "005ED0B2"},
        EncodeCase{"U32KeepsLowBits", 4294967296.0 + 5, TYPE_U32, "05000000"},
        EncodeCase{"U32In64BitRange", 9.2e18, TYPE_U32, "0000989D"},
        EncodeCase{"FloatOne", 1.0, TYPE_FLOAT, "0000803F"},
        EncodeCase{"FloatTenth", 0.1, TYPE_FLOAT, "CDCCCC3D"},
        EncodeCase{"FloatNegativeZero", -0.0, TYPE_FLOAT, "00000080"},
        EncodeCase{"FloatUnderflowsToZero", 1e-50, TYPE_FLOAT, "00000000"},
        // No number: 0 in every type.
        EncodeCase{"NaNU16", kNaN, TYPE_U16, "0000"},
        EncodeCase{"NaNI32", kNaN, TYPE_I32, "00000000"},
        EncodeCase{"NaNFloat", kNaN, TYPE_FLOAT, "00000000"},
        // Beyond 64 bits: saturated to INT64_MAX / INT64_MIN, then the low bits.
        EncodeCase{"InfU16", kInf, TYPE_U16, "FFFF"},
        EncodeCase{"MinusInfI16", -kInf, TYPE_I16, "0000"},
        EncodeCase{"HugeU32", 1e19, TYPE_U32, "FFFFFFFF"},
        EncodeCase{"TwoPow63Saturates", 9223372036854775808.0, TYPE_I32, "FFFFFFFF"},
        EncodeCase{"MinusTwoPow63IsExact", -9223372036854775808.0, TYPE_I32, "00000000"},
        EncodeCase{"MinusHugeI32", -1e300, TYPE_I32, "00000000"},
        // Single precision: the largest finite, rounding down to it, and overflow to infinity.
        EncodeCase{"FloatMax", kFloatMax, TYPE_FLOAT, "FFFF7F7F"},
        EncodeCase{"FloatJustAboveMaxRoundsDown", kFloatMax + 0x1p102, TYPE_FLOAT, "FFFF7F7F"},
        EncodeCase{"FloatHalfUlpAboveMaxIsInf", kFloatMax + 0x1p103, TYPE_FLOAT, "0000807F"},
        EncodeCase{"FloatHugeIsInf", 1e39, TYPE_FLOAT, "0000807F"},
        EncodeCase{"FloatMinusHugeIsMinusInf", -1e300, TYPE_FLOAT, "000080FF"},
        EncodeCase{"FloatInf", kInf, TYPE_FLOAT, "0000807F"},
        // No data field.
        EncodeCase{"Bit", 1, TYPE_BIT, ""}, EncodeCase{"NoType", 1, TYPE_NONE, ""},
        EncodeCase{"UnknownType", 1, 7, ""}),
    CaseName{});

// ---------------------------------------------------------------------------------------------
struct DecodeCase {
    const char* name;
    const char* chars;  // exactly what the type reads
    uint16_t type;
    double expected;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReadsExactlyItsCharacters) {
    const DecodeCase& c = GetParam();
    // The type alone tells the decoder how much to read: four characters for the 16-bit types,
    // eight for the 32-bit types and FLOAT, none for the others. There is no length argument to
    // stop it.
    const auto chars = ExactCopy(c.chars);
    const double value = DecodeDataField(chars.get(), c.type);
    // NaN is unequal even to itself, so it needs a check of its own.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(value));
    } else {
        EXPECT_EQ(value, c.expected);
        // Needed for negative zero, since -0.0 == 0.0 holds and a lost sign would pass the
        // comparison above.
        EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
    }
}

// A character that is no hex digit costs only its own four bits: in "3G12" the low byte reads as
// 0x30 and the high byte as 0x12, giving 0x1230.
INSTANTIATE_TEST_SUITE_P(
    Codec, DecodeTest,
    ::testing::Values(DecodeCase{"U16", "3412", TYPE_U16, 4660},
                      DecodeCase{"U16Max", "FFFF", TYPE_U16, 65535},
                      DecodeCase{"I16MinusOne", "FFFF", TYPE_I16, -1},
                      DecodeCase{"I16Min", "0080", TYPE_I16, -32768},
                      DecodeCase{"I16Max", "FF7F", TYPE_I16, 32767},
                      DecodeCase{"LowercaseDigits", "ffff", TYPE_I16, -1},
                      DecodeCase{"NonHexCountsZero", "00G0", TYPE_U16, 0},
                      DecodeCase{"NonHexOnlyThatDigit", "3G12", TYPE_U16, 0x1230},
                      DecodeCase{"U32", "78563412", TYPE_U32, 305419896},
                      DecodeCase{"U32Max", "FFFFFFFF", TYPE_U32, 4294967295.0},
                      DecodeCase{"I32MinusOne", "FFFFFFFF", TYPE_I32, -1},
                      DecodeCase{"I32Min", "00000080", TYPE_I32, -2147483648.0},
                      DecodeCase{"I32Max", "FFFFFF7F", TYPE_I32, 2147483647.0},
                      DecodeCase{"FloatOne", "0000803F", TYPE_FLOAT, 1.0},
                      DecodeCase{"FloatTenthWidened", "CDCCCC3D", TYPE_FLOAT,
                                 static_cast<double>(0.1f)},
                      DecodeCase{"FloatNegativeZero", "00000080", TYPE_FLOAT, -0.0},
                      DecodeCase{"FloatInf", "0000807F", TYPE_FLOAT, kInf},
                      DecodeCase{"FloatNaN", "0000C07F", TYPE_FLOAT, kNaN},
                      DecodeCase{"BitReadsNothing", "", TYPE_BIT, 0.0},
                      DecodeCase{"UnknownTypeReadsNothing", "", 7, 0.0}),
    CaseName{});

TEST(Codec, EncodeThenDecodeGivesTheValue) {
    struct Case {
        uint16_t type;
        double values[6];
    };
    // The values are the limits of each type and points near a byte or word boundary, all exactly
    // representable in it. For FLOAT that means 0.1f, because the double 0.1 would come back
    // rounded. NaN is absent because it encodes as 0.
    const Case cases[] = {
        {TYPE_U16, {0, 1, 255, 256, 32768, 65535}},
        {TYPE_I16, {-32768, -256, -1, 0, 1, 32767}},
        {TYPE_U32, {0, 65535, 65536, 305419896, 2147483648.0, 4294967295.0}},
        {TYPE_I32, {-2147483648.0, -65536, -1, 0, 65536, 2147483647}},
        {TYPE_FLOAT, {0, 1, -1.5, static_cast<double>(0.1f), kFloatMax, -kInf}},
    };
    for (const Case& c : cases) {
        for (const double value : c.values) {
            const DataField field = EncodeDataField(value, c.type);
            const auto chars = ExactCopy(std::string(field.chars, field.nChars));
            EXPECT_EQ(DecodeDataField(chars.get(), c.type), value) << "type " << c.type;
        }
    }
}

// ---------------------------------------------------------------------------------------------
struct ReplyCase {
    const char* name;
    std::string reply;
    uint8_t station;
    const char* echo;
    // Hex characters expected between the echo and the BCC, four for each word asked for, and 0
    // for the acknowledgement of a write.
    size_t dataChars;
    ReplyError expected;
    // Stays 0 for every verdict except kErrorReply, and there too when the code is not two decimal
    // digits.
    uint8_t errorCode;
};

class ValidateReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ValidateReplyTest, Judges) {
    const ReplyCase& c = GetParam();
    const auto copy = ExactCopy(c.reply);
    const ReplyCheck check =
        ValidateReply(std::string_view(copy.get(), c.reply.size()), c.station, c.echo, c.dataChars);
    EXPECT_EQ(check.error, c.expected);
    EXPECT_EQ(check.nErrorCode, c.errorCode);
    EXPECT_EQ(check.Ok(), c.expected == ReplyError::kNone);
}

using E = ReplyError;
// The length is 6 + 8 + 2 + 1 = 17: header with echo, data, BCC and CR. The data is low byte
// first, so "0500" is 5 and "0A00" is 10.
const std::string kManual = "%01$RD05000A0062\r";  // DT0 = 5, DT1 = 10, as a manual prints it

// Some replies have two faults, and the verdict shows which check comes first. WrongEcho is also
// too short, so the echo is judged before the length; ExtraByteAfterCr does not end in CR, so the
// length comes before the terminator; GarbledDataFailsBcc holds an 'X', so the BCC comes before
// the hex digits. An error reply, marked '!' instead of '$', has its own fixed length of 9 and is
// recognised whatever echo and data length were expected.
INSTANTIATE_TEST_SUITE_P(
    Codec, ValidateReplyTest,
    ::testing::Values(
        // Accepted.
        ReplyCase{"ManualExample", kManual, 1, "RD", 8, E::kNone, 0},
        ReplyCase{"LowercaseData", WithBcc("%01$RD05000a00"), 1, "RD", 8, E::kNone, 0},
        ReplyCase{"LowercaseBcc", "%01$RD00801e\r", 1, "RD", 4, E::kNone, 0},
        ReplyCase{"WriteAckWithoutData", "%01$WD13\r", 1, "WD", 0, E::kNone, 0},
        ReplyCase{"StationZero", WithBcc("%00$RD0500"), 0, "RD", 4, E::kNone, 0},
        ReplyCase{"StationTwelve", WithBcc("%12$RC0100"), 12, "RC", 4, E::kNone, 0},
        // Not a reply at all.
        ReplyCase{"Empty", "", 1, "RD", 8, E::kNotAFrame, 0},
        ReplyCase{"ShorterThanHeader", "%01", 1, "RD", 8, E::kNotAFrame, 0},
        ReplyCase{"NoStartCharacter", "X01$RD05000A0062\r", 1, "RD", 8, E::kNotAFrame, 0},
        ReplyCase{"OwnCommandHeardBack", "%01#RDD0000000001**\r", 1, "RD", 8, E::kNotAFrame, 0},
        // Someone else's reply, or a reply to something else.
        ReplyCase{"WrongStation", WithBcc("%02$RD05000A00"), 1, "RD", 8, E::kWrongStation, 0},
        ReplyCase{"HexStationDigit", WithBcc("%0A$RD05000A00"), 10, "RD", 8, E::kWrongStation, 0},
        ReplyCase{"Station100NeverMatches", WithBcc("%10$RD05000A00"), 100, "RD", 8,
                  E::kWrongStation, 0},
        ReplyCase{"WrongEcho", "%01$WD13\r", 1, "RD", 8, E::kWrongEcho, 0},
        ReplyCase{"LateReplyOfContactRead", WithBcc("%01$RC0100"), 1, "RD", 4, E::kWrongEcho, 0},
        ReplyCase{"LateReplyOfShorterRead", WithBcc("%01$RD0500"), 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"TwoRepliesRunTogether", kManual + kManual, 1, "RD", 8, E::kBadLength, 0},
        // Cut short or too long.
        ReplyCase{"CutInEcho", "%01$R", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"CutInData", "%01$RD05000A", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"CutBeforeBcc", "%01$RD05000A00", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"CutBeforeCr", "%01$RD05000A0062", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"ExtraByteAfterCr", kManual + "\n", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"MoreWordsThanAsked", WithBcc("%01$RD05000A000100"), 1, "RD", 8, E::kBadLength,
                  0},
        ReplyCase{"AbsurdDataLength", kManual, 1, "RD", static_cast<size_t>(-1), E::kBadLength, 0},
        // Damaged.
        ReplyCase{"LastCharacterNotCr", "%01$RD05000A0062\n", 1, "RD", 8, E::kNoTerminator, 0},
        ReplyCase{"BccMismatch", "%01$RD05000A0063\r", 1, "RD", 8, E::kBadBcc, 0},
        ReplyCase{"StarBccInReply", "%01$RD05000A00**\r", 1, "RD", 8, E::kBadBcc, 0},
        ReplyCase{"GarbledDataFailsBcc", "%01$RD05X00A0062\r", 1, "RD", 8, E::kBadBcc, 0},
        ReplyCase{"NonHexDataWithGoodBcc", WithBcc("%01$RD05G00A00"), 1, "RD", 8, E::kNotHex, 0},
        // The controller's error reply.
        ReplyCase{"ErrorReply", WithBcc("%01!40"), 1, "RD", 8, E::kErrorReply, 40},
        ReplyCase{"ErrorReplyDataError", WithBcc("%01!61"), 1, "WD", 0, E::kErrorReply, 61},
        ReplyCase{"ErrorReplyNonDecimalCode", WithBcc("%01!4A"), 1, "RD", 8, E::kErrorReply, 0},
        ReplyCase{"ErrorReplyBadBccGivesNoCode", "%01!4000\r", 1, "RD", 8, E::kBadBcc, 0},
        ReplyCase{"ErrorReplyCutShort", "%01!40", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"ErrorReplyExtraByte", WithBcc("%01!40") + "X", 1, "RD", 8, E::kBadLength, 0},
        ReplyCase{"ErrorReplyWrongStation", WithBcc("%02!40"), 1, "RD", 8, E::kWrongStation, 0}),
    CaseName{});

TEST(Codec, EveryCutOfAGoodReplyIsALengthFault) {
    for (size_t n = 0; n < kManual.size(); ++n) {
        const ReplyCheck check = ValidateReply(std::string_view(kManual).substr(0, n), 1, "RD", 8);
        // Below four characters the header "%01$" is incomplete and the text does not count as a
        // frame. Cuts from 4 to 16 keep the header, so the missing rest is a wrong length, even
        // when the cut falls inside the echo.
        EXPECT_EQ(check.error, n < 4 ? E::kNotAFrame : E::kBadLength) << "cut at " << n;
    }
}

// A single damaged character never passes; the only harmless change is the case of a BCC letter.
TEST(Codec, EverySingleCharacterChangeIsRefused) {
    // The XOR comes to 0x6F, so the reply ends in "6F" and CR. The 'F' at position 15 is the one
    // character whose case may change.
    const std::string good = WithBcc("%01$RD0080FF7F");  // BCC with letters in it
    // Without this check a reply that was bad from the start would make the refusals below
    // meaningless.
    ASSERT_TRUE(ValidateReply(good, 1, "RD", 8).Ok());
    // Two BCC digits and the CR close the reply, so the first digit is at 17 - 3 = 14.
    const size_t bccAt = good.size() - 3;
    for (size_t i = 0; i < good.size(); ++i) {
        // The masks flip the lowest bit, the bit that separates upper from lower case, the top bit
        // that leaves ASCII, and all bits at once.
        for (const unsigned mask : {0x01u, 0x20u, 0x80u, 0xFFu}) {
            std::string bad = good;
            bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ mask);
            // Changing the case of a data letter does not count as harmless: 'f' decodes like 'F',
            // but it alters the XOR by 0x20 and the BCC no longer matches. The BCC digits are not
            // part of that sum, so there only their value matters.
            const bool caseOfBccLetter =
                mask == 0x20u && (i == bccAt || i == bccAt + 1) && good[i] >= 'A' && good[i] <= 'F';
            EXPECT_EQ(ValidateReply(bad, 1, "RD", 8).Ok(), caseOfBccLetter)
                << "position " << i << " mask " << mask;
        }
    }
}

}  // namespace
}  // namespace mewtocol
