/*
 * Checks how text typed into a number box becomes a value: ParseUnsignedText against an upper
 * limit given by each row, ParseSignedText against the fixed limits of a signed 16-bit word. Each
 * half has a row type, a parameterised fixture and a table; the test body makes one call and
 * compares the result with the row's optional, where nullopt stands for refusal. A further rule
 * needs only another row, not another test body.
 */
#include "config/form_controls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/case_name.h"

namespace config {
namespace {

using testing_support::CaseName;

// `expected` empty: the text is refused.
struct UnsignedCase {
    const char* name;
    std::string text;
    // The largest value still accepted: against 255, "255" passes and "256" is refused.
    uint32_t max;
    std::optional<uint32_t> expected;
};
using testing_support::PrintTo;

class UnsignedBoxText : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(UnsignedBoxText, ReadsAsDialogDataExchangeDoes) {
    const UnsignedCase& c = GetParam();
    EXPECT_EQ(ParseUnsignedText(c.text, c.max), c.expected) << '"' << c.text << '"';
}

constexpr uint32_t kU32 = UINT32_MAX;

// The limit applies to the value, not to the number of digits: forty zeros and a 5 give 5, while
// 4294967296 must be refused and not wrap to 0. Blanks and tabs are allowed around the number but
// not after its sign, and a minus is refused even in "-0".
INSTANTIATE_TEST_SUITE_P(
    Table, UnsignedBoxText,
    ::testing::Values(UnsignedCase{"Zero", "0", kU32, 0u}, UnsignedCase{"Plain", "42", kU32, 42u},
                      UnsignedCase{"BlanksAround", " \t42 \t", kU32, 42u},
                      UnsignedCase{"LeadingZeros", "007", kU32, 7u},
                      UnsignedCase{"PlusSign", "+7", kU32, 7u},
                      UnsignedCase{"Largest", "4294967295", kU32, 4294967295u},
                      UnsignedCase{"OneOverLargest", "4294967296", kU32, std::nullopt},
                      UnsignedCase{"HugeRunOfDigits", std::string(40, '9'), kU32, std::nullopt},
                      UnsignedCase{"ManyLeadingZeros", std::string(40, '0') + "5", kU32, 5u},
                      UnsignedCase{"StationLimit", "255", 255, 255u},
                      UnsignedCase{"OverStationLimit", "256", 255, std::nullopt},
                      UnsignedCase{"MinusSign", "-1", kU32, std::nullopt},
                      UnsignedCase{"MinusZero", "-0", kU32, std::nullopt},
                      UnsignedCase{"Empty", "", kU32, std::nullopt},
                      UnsignedCase{"BlanksOnly", "  ", kU32, std::nullopt},
                      UnsignedCase{"SignOnly", "+", kU32, std::nullopt},
                      UnsignedCase{"Letters", "COM1", kU32, std::nullopt},
                      UnsignedCase{"TrailingLetter", "12a", kU32, std::nullopt},
                      UnsignedCase{"Hex", "0x10", kU32, std::nullopt},
                      UnsignedCase{"TwoNumbers", "1 2", kU32, std::nullopt},
                      UnsignedCase{"BlankAfterSign", "+ 1", kU32, std::nullopt},
                      UnsignedCase{"Fraction", "1.5", kU32, std::nullopt}),
    CaseName{});

// Has no limit of its own, as the test body passes the same two for each row.
struct SignedCase {
    const char* name;
    std::string text;
    std::optional<int32_t> expected;
};

class SignedBoxText : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedBoxText, ReadsSixteenBitWords) {
    const SignedCase& c = GetParam();
    EXPECT_EQ(ParseSignedText(c.text, INT16_MIN, INT16_MAX), c.expected) << '"' << c.text << '"';
}

// 32768 must be refused and not wrap to -32768, and thirty nines must not overflow into something
// acceptable. Unlike in the unsigned box, "-0" is accepted and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SignedBoxText,
    ::testing::Values(
        SignedCase{"Zero", "0", 0}, SignedCase{"Lowest", "-32768", -32768},
        SignedCase{"Highest", "32767", 32767}, SignedCase{"OneOverHighest", "32768", std::nullopt},
        SignedCase{"OneUnderLowest", "-32769", std::nullopt}, SignedCase{"MinusOne", " -1\t", -1},
        SignedCase{"PlusSign", "+12", 12}, SignedCase{"MinusZero", "-0", 0},
        SignedCase{"HugeNegative", "-" + std::string(30, '9'), std::nullopt},
        SignedCase{"DoubleSign", "--5", std::nullopt},
        SignedCase{"BlankAfterSign", "- 5", std::nullopt},
        SignedCase{"SignOnly", "-", std::nullopt}, SignedCase{"Empty", "", std::nullopt},
        SignedCase{"Letters", "abc", std::nullopt},
        SignedCase{"TrailingLetter", "100x", std::nullopt}),
    CaseName{});

}  // namespace
}  // namespace config
