/*
 * Checks how the six communication settings are read from a blank-separated text, written back and
 * turned into display texts. Each parsing case runs ParseSettings on a structure filled beforehand
 * and then compares the six fields with its table row. The other tests pass settings or single
 * codes to the formatting and naming functions and compare whole strings or text ids, so a change
 * in order or spacing fails too.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <string>
#include "tests/support/case_name.h"

namespace {

using config::CommSettings;

// The text to parse, followed by the values the structure must hold afterwards.
struct SettingsCase {
    const char* name;
    std::string text;
    int32_t port;
    uint32_t baud;
    uint16_t parity;
    uint16_t dataBits;
    uint16_t stopBits;
    uint8_t station;
};
using testing_support::PrintTo;

class SettingsParse : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsParse, StoresFieldsOrFallsBackToDefaults) {
    const SettingsCase& c = GetParam();
    // Start from values that differ from the defaults, so that a fallback is visible.
    CommSettings s{7, 4800, 3, 7, 2, 9};
    config::ParseSettings(c.text, s);
    EXPECT_EQ(s.nPort, c.port);
    EXPECT_EQ(s.nBaudRate, c.baud);
    EXPECT_EQ(s.nParity, c.parity);
    EXPECT_EQ(s.nDataBits, c.dataBits);
    EXPECT_EQ(s.nStopBits, c.stopBits);
    EXPECT_EQ(s.nStation, c.station);
}

// Port, baud rate and stop bits are range-checked, and one bad value resets the first five fields
// while the station still comes from the text: "0 9600 1 7 1 5" gives 1, 9600, 0, 8, 0 and station
// 5. Missing tokens count as 0, so blanks alone fail on port 0, whereas an empty text leaves the
// structure untouched. Narrow fields keep the low bits: station 256 becomes 0, and stop bits 65538
// become 2, which passes the check.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsParse,
    ::testing::Values(
        SettingsCase{"Empty", "", 7, 4800, 3, 7, 2, 9},
        SettingsCase{"Typical", "2 19200 1 8 0 1", 2, 19200, 1, 8, 0, 1},
        SettingsCase{"PortZero", "0 9600 1 7 1 5", 1, 9600, 0, 8, 0, 5},
        SettingsCase{"Port256", "256 9600 1 7 1 5", 1, 9600, 0, 8, 0, 5},
        SettingsCase{"Port255", "255 300 0 8 0 0", 255, 300, 0, 8, 0, 0},
        SettingsCase{"Baud299", "2 299 1 7 1 5", 1, 9600, 0, 8, 0, 5},
        SettingsCase{"Baud256001", "2 256001 1 7 1 5", 1, 9600, 0, 8, 0, 5},
        SettingsCase{"Baud256000", "2 256000 1 7 1 5", 2, 256000, 1, 7, 1, 5},
        SettingsCase{"NegativeBaud", "2 -9600 1 7 1 5", 1, 9600, 0, 8, 0, 5},
        SettingsCase{"StopBits3", "2 9600 1 7 3 5", 1, 9600, 0, 8, 0, 5},
        SettingsCase{"OffTableBaud", "2 12345 1 8 0 1", 2, 12345, 1, 8, 0, 1},
        SettingsCase{"UncheckedFields", "2 9600 7 9 0 1", 2, 9600, 7, 9, 0, 1},
        SettingsCase{"TwoTokens", "3 4800", 3, 4800, 0, 0, 0, 0},
        SettingsCase{"BlanksOnly", "   ", 1, 9600, 0, 8, 0, 0},
        SettingsCase{"ExtraTokensAndTabs", " 2\t\t19200  1 8 0 1 99 100", 2, 19200, 1, 8, 0, 1},
        SettingsCase{"Station256Wraps", "2 9600 0 8 0 256", 2, 9600, 0, 8, 0, 0},
        SettingsCase{"StopBitsLowBits", "2 9600 0 8 65538 1", 2, 9600, 0, 8, 2, 1},
        SettingsCase{"AtoiPrefix", "2x 9600abc +1 8 0 -1", 2, 9600, 1, 8, 0, 255},
        SettingsCase{"NonNumericPort", "COM1 9600 0 8 0 1", 1, 9600, 0, 8, 0, 1},
        // A token longer than eight characters is read whole: leading zeros do not let a cut
        // change its value.
        SettingsCase{"LongBaudToken", "1 00000019200 0 8 0 1", 1, 19200, 0, 8, 0, 1},
        SettingsCase{"LongValueStaysOutOfRange", "1 00000300123 0 8 0 1", 1, 9600, 0, 8, 0, 1},
        SettingsCase{"HugePortSaturates", std::string(200, '9') + " 9600 0 8 0 1", 1, 9600, 0, 8, 0,
                     1}),
    testing_support::CaseName{});

TEST(SettingsFormat, WritesSixNumbersWithSingleBlanks) {
    EXPECT_EQ(config::FormatSettings(CommSettings{}), "1 9600 0 8 0 0");
    EXPECT_EQ(config::FormatSettings(CommSettings{2, 19200, 1, 8, 0, 1}), "2 19200 1 8 0 1");
    // Formatting does no range check, so the negative port is written as it stands.
    EXPECT_EQ(config::FormatSettings(CommSettings{-5, 115200, 65535, 7, 2, 255}),
              "-5 115200 65535 7 2 255");
}

TEST(SettingsChoices, NamesAndParityTextIds) {
    EXPECT_STREQ(config::BaudRateName(115200), "115200");
    EXPECT_STREQ(config::BaudRateName(12345), "");
    EXPECT_STREQ(config::DataBitsName(5), "5");
    EXPECT_STREQ(config::DataBitsName(9), "");
    EXPECT_STREQ(config::StopBitsName(1), "1.5");
    EXPECT_STREQ(config::StopBitsName(0), "1");
    EXPECT_STREQ(config::StopBitsName(3), "");
    // expected[i] belongs to codes[i]; codes 5 and 65535 get the same id as code 0.
    const unsigned expected[] = {2, 3, 4, 5, 6, 2, 2};
    const uint16_t codes[] = {0, 1, 2, 3, 4, 5, 65535};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(config::ParityTextId(codes[i]), expected[i]) << codes[i];
}

TEST(SettingsSummary, FillsTheFormatAndLeavesUnknownValuesBlank) {
    // The placeholders follow the field order, and the last argument supplies the parity text.
    const char* format = "P%d B%s Y%s D%s S%s N%s";
    EXPECT_EQ(config::FormatSettingsSummary(CommSettings{}, format, "none"),
              "P1 B9600 Ynone D8 S1 N0");
    EXPECT_EQ(config::FormatSettingsSummary(CommSettings{3, 12345, 9, 9, 1, 200}, format, "x"),
              "P3 B Yx D S1.5 N200");
}

}  // namespace
