#include "mewtocol/address.h"

#include <cstdio>

#include "mewtocol/codec.h"

namespace mewtocol {

namespace {

template <typename Entry, size_t N>
uint16_t FindCode(const Entry (&table)[N], std::string_view name) noexcept {
    if (name.empty()) return 0;  // no entry has an empty name
    for (const Entry& entry : table) {
        // The first character rejects almost every entry without measuring its name.
        if (name[0] == entry.szName[0] && name == entry.szName) return entry.nCode;
    }
    return 0;
}

// After normalising, fields are split at white space as the C library's isspace sees it in the
// "C" locale. Tested by value, so that 8-bit characters are plain data.
bool IsFieldSeparator(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Optional sign, digits up to the first other character, low 16 bits ("-1" is 65535). Reduced
// as it goes, so no run of digits can overflow.
uint16_t ReadDecimal(std::string_view text) noexcept {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value * 10 + static_cast<uint32_t>(text[i] - '0')) & 0xFFFF;
    }
    return static_cast<uint16_t>(negative ? (0x10000 - value) & 0xFFFF : value);
}

}  // namespace

uint16_t FindAreaCode(std::string_view name) noexcept {
    return FindCode(AreaCodeTable, name);
}
uint16_t FindDataType(std::string_view name) noexcept {
    return FindCode(DataTypeTable, name);
}
const char* GetAreaName(uint16_t code) noexcept {
    const AreaInfo* area = FindArea(code);
    return area != nullptr ? area->szName : nullptr;
}
const char* GetDataTypeName(uint16_t code) noexcept {
    const TypeInfo* type = FindType(code);
    return type != nullptr ? type->szName : nullptr;
}

std::string NormalizeAddress(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == ' ') continue;
        result.push_back(c == ':' ? ' ' : c);
    }
    return result;
}

bool ParseAddress(uint16_t kind, const char* address, uint16_t* area, uint16_t* word, uint16_t* bit,
                  uint16_t* type) noexcept {
    if (address == nullptr) return false;

    // Normalising and splitting in one pass over the zero-terminated text, into fixed buffers:
    // blanks vanish, ':' and other white space end a field, anything after the third field is
    // never looked at. The input itself may be of any length.
    constexpr size_t kLimits[3] = {31, 7, 7};  // area, word (with its bit), data type
    char fields[3][32];
    size_t lengths[3] = {0, 0, 0};
    size_t current = 0;  // field being filled
    bool inField = false;
    for (const char* p = address; *p != '\0' && current < 3; ++p) {
        const char c = *p;
        if (c == ' ') continue;
        if (c == ':' || IsFieldSeparator(c)) {
            if (inField) {
                ++current;
                inField = false;
            }
            continue;
        }
        inField = true;
        if (lengths[current] == kLimits[current])
            return false;  // field too long: no output written
        fields[current][lengths[current]++] = c;
    }
    if (lengths[0] == 0 || lengths[1] == 0 || lengths[2] == 0) return false;  // no output written
    const std::string_view areaName(fields[0], lengths[0]);
    const std::string_view wordField(fields[1], lengths[1]);
    const std::string_view typeName(fields[2], lengths[2]);

    const uint16_t areaCode = FindAreaCode(areaName);
    if (area != nullptr) *area = areaCode;
    if (areaCode == 0) return false;  // only the area output (0) written

    if (HasBitField(kind, areaCode)) {
        const size_t dot = wordField.find('.');
        if (dot == std::string_view::npos || dot == 0 || dot == wordField.size() - 1) {
            return false;  // only the area output written
        }
        if (word != nullptr) *word = ReadDecimal(wordField.substr(0, dot));
        if (bit != nullptr) *bit = HexDigitValue(wordField[dot + 1]);
    } else {
        if (word != nullptr) *word = ReadDecimal(wordField);  // the bit output is left alone
    }

    // An unknown data-type name does not fail the parse; the caller sees type 0.
    if (type != nullptr) *type = FindDataType(typeName);
    return true;
}

std::string FormatAddress(uint16_t kind, uint16_t area, uint16_t word, uint16_t bit,
                          uint16_t type) {
    const char* areaName = GetAreaName(area);
    if (areaName == nullptr) return std::string();
    const char* typeName = GetDataTypeName(type);
    if (typeName == nullptr) typeName = "";

    // Longest: 7-character area, 5 word digits, 4 bit digits, 7-character type, separators.
    char text[40];
    int length = 0;
    if (HasBitField(kind, area)) {
        length = std::snprintf(text, sizeof text, "%s:%u.%X:%s", areaName, unsigned{word},
                               unsigned{bit}, typeName);
    } else {
        length = std::snprintf(text, sizeof text, "%s:%u:%s", areaName, unsigned{word}, typeName);
    }
    if (length < 0) return std::string();
    return std::string(text, static_cast<size_t>(length) < sizeof text ? length : sizeof text - 1);
}

}  // namespace mewtocol
