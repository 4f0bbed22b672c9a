// Communication settings: the six values, their one-line text form, the validity test, the
// choice tables the summary and the settings dialog list, and the summary text.
// Pure logic: no I/O, no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace config {

struct CommSettings {
    int32_t nPort = 1;          // serial port number; valid 1 to 255
    uint32_t nBaudRate = 9600;  // valid 300 to 256000
    uint16_t nParity = 0;       // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint16_t nDataBits = 8;
    uint16_t nStopBits = 0;  // 0 one, 1 one and a half, 2 two; valid 0 to 2
    uint8_t nStation = 0;    // controller station number
};

struct SettingChoice {
    int32_t nValue;
    char szName[16];
};

extern const SettingChoice BaudRateTable[14];
extern const SettingChoice DataBitsTable[4];
extern const SettingChoice StopBitsTable[3];
extern const SettingChoice ParityTable[5];

// Name of the first entry with this value, or "" when none matches. Baud rates compare as 32-bit
// values, the other tables as 16-bit values.
const char* BaudRateName(uint32_t value) noexcept;
const char* DataBitsName(uint16_t value) noexcept;
const char* StopBitsName(uint16_t value) noexcept;

// String id of the parity's display text: 3 odd, 4 even, 5 mark, 6 space, 2 for anything else.
unsigned ParityTextId(uint16_t parity) noexcept;

// The port, baud rate and stop-bits code within their ranges (mewtocol/settings_limits.h).
bool IsValid(const CommSettings& settings) noexcept;

// Reads a settings string into `settings`: an empty text changes nothing; otherwise up to six
// white-space separated tokens read like atoi (a missing token is 0), each stored in its field's
// width; invalid values fall back to the defaults except the station. A token is read whole,
// however long, so that a long token can neither overrun anything nor change its value by being
// cut.
void ParseSettings(std::string_view text, CommSettings& settings) noexcept;

// "port baud parity databits stopbits station".
std::string FormatSettings(const CommSettings& settings);

// Fills the summary format (string 1) with the settings; `format` and `parityText` come from the
// string table.
std::string FormatSettingsSummary(const CommSettings& settings, const char* format,
                                  const char* parityText);

}  // namespace config
