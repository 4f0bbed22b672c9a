/*
 * Converts the six communication settings to and from text, tests them and gives display names for
 * their codes. ParseSettings reads the fields in the order FormatSettings writes them and uses
 * IsValid to decide whether the result stands or falls back to defaults. FormatSettingsSummary
 * takes its names from the constant tables through the lookup functions, while the parity text
 * comes from the caller. Nothing here keeps state between calls.
 */
#include "config/settings.h"

#include <array>
#include <climits>
#include <cstdio>

#include "mewtocol/settings_limits.h"

namespace config {

const SettingChoice BaudRateTable[14] = {
    {300, "300"},     {600, "600"},       {1200, "1200"},     {2400, "2400"},     {4800, "4800"},
    {9600, "9600"},   {14400, "14400"},   {19200, "19200"},   {38400, "38400"},   {56000, "56000"},
    {57600, "57600"}, {115200, "115200"}, {128000, "128000"}, {256000, "256000"},
};
const SettingChoice DataBitsTable[4] = {{8, "8"}, {7, "7"}, {6, "6"}, {5, "5"}};
// The code is not the number of stop bits: code 0 shows as "1", code 1 as "1.5", code 2 as "2".
const SettingChoice StopBitsTable[3] = {{0, "1"}, {1, "1.5"}, {2, "2"}};
const SettingChoice ParityTable[5] = {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}};

namespace {

// The result points into the constant table or to a literal, so it is never null and stays valid
// for the whole run.
template <size_t N>
const char* Lookup16(const SettingChoice (&table)[N], uint16_t value) noexcept {
    for (const SettingChoice& entry : table) {
        if (static_cast<uint16_t>(entry.nValue) == value) return entry.szName;
    }
    return "";
}

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi over the whole token: optional sign, digits up to the first other character. Saturates at
// the int range instead of overflowing, so that a huge number stays out of every valid range.
int ReadInt(std::string_view token) noexcept {
    size_t i = 0;
    while (i < token.size() && IsSpace(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    // The magnitude is held at 2147483648 after each digit, so the next multiplication cannot
    // overflow. That is one above INT_MAX, which lets "-2147483648" come out exactly, while
    // "3000000000" ends as 2147483647.
    long long value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

}  // namespace

const char* BaudRateName(uint32_t value) noexcept {
    for (const SettingChoice& entry : BaudRateTable) {
        if (static_cast<uint32_t>(entry.nValue) == value) return entry.szName;
    }
    return "";
}
const char* DataBitsName(uint16_t value) noexcept {
    return Lookup16(DataBitsTable, value);
}
const char* StopBitsName(uint16_t value) noexcept {
    return Lookup16(StopBitsTable, value);
}

// Codes 1 to 4 map to the code plus 2; 0 and unknown codes share id 2, so there is an id for every
// value.
unsigned ParityTextId(uint16_t parity) noexcept {
    switch (parity) {
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
            return 5;
        case 4:
            return 6;
        default:
            return 2;
    }
}

// Parity, data bits and station are not tested: nine data bits pass here, and DataBitsName then
// gives "" for them.
bool IsValid(const CommSettings& settings) noexcept {
    return mewtocol::PORT_RANGE.Holds(settings.nPort) &&
           mewtocol::BAUD_RANGE.Holds(settings.nBaudRate) &&
           mewtocol::STOP_BITS_RANGE.Holds(settings.nStopBits);
}

// A text of spaces alone is not empty: its six tokens read as 0, port 0 is out of range, and the
// defaults come in.
void ParseSettings(std::string_view text, CommSettings& settings) noexcept {
    if (text.empty()) return;
    std::array<std::string_view, 6> tokens{};
    size_t pos = 0;
    // Tokens after the sixth are ignored. Once the text runs out, start equals its size and the
    // token is empty.
    for (std::string_view& token : tokens) {
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !IsSpace(text[pos])) ++pos;
        token = text.substr(start, pos - start);
    }
    // Every field keeps the low bits its width holds, as the host's own records do.
    settings.nPort = ReadInt(tokens[0]);
    // Narrowing comes before the range test, so IsValid sees the stored values: baud -1 becomes
    // 4294967295 and is refused, while station 257 is stored as 1.
    settings.nBaudRate = static_cast<uint32_t>(ReadInt(tokens[1]));
    settings.nParity = static_cast<uint16_t>(ReadInt(tokens[2]));
    settings.nDataBits = static_cast<uint16_t>(ReadInt(tokens[3]));
    settings.nStopBits = static_cast<uint16_t>(ReadInt(tokens[4]));
    settings.nStation = static_cast<uint8_t>(ReadInt(tokens[5]));
    // One bad value resets port, baud rate, parity, data bits and stop bits together. "0 9600 2 7
    // 0 7" gives port 1, parity 0, 8 data bits and station 7. The station has to be saved before
    // the assignment overwrites it.
    if (!IsValid(settings)) {
        const uint8_t station = settings.nStation;
        settings = CommSettings{};
        settings.nStation = station;
    }
}

std::string FormatSettings(const CommSettings& settings) {
    char text[80];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d", settings.nPort,
                  static_cast<int>(settings.nBaudRate), settings.nParity, settings.nDataBits,
                  settings.nStopBits, settings.nStation);
    return text;
}

// The format must take an int and then five strings, in the order port, baud, parity, data bits,
// stop bits, station; the compiler cannot check this.
std::string FormatSettingsSummary(const CommSettings& settings, const char* format,
                                  const char* parityText) {
    if (format == nullptr) return {};
    // Room for three digits and the terminator, enough for 255.
    char station[4];
    std::snprintf(station, sizeof station, "%u", static_cast<unsigned>(settings.nStation));
    const char* parity = parityText != nullptr ? parityText : "";
    const char* baud = BaudRateName(settings.nBaudRate);
    const char* dataBits = DataBitsName(settings.nDataBits);
    const char* stopBits = StopBitsName(settings.nStopBits);
    // The format is the plug-in's own string 1, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(nullptr, 0, format, settings.nPort, baud, parity, dataBits,
                                     stopBits, station);
    if (length < 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    // The first call only measured. The extra byte is the string's own terminator, which snprintf
    // overwrites with another zero.
    std::snprintf(text.data(), text.size() + 1, format, settings.nPort, baud, parity, dataBits,
                  stopBits, station);
#pragma GCC diagnostic pop
    return text;
}

}  // namespace config
