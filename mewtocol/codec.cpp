#include "mewtocol/codec.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mewtocol/codes.h"

namespace mewtocol {

namespace {

struct HexDigit {
    char c;
    uint8_t value;
};

// Searched from the start, first match wins: values become uppercase digits, while digits of
// either case are read.
constexpr HexDigit HexDigitTable[22] = {
    {'0', 0},  {'1', 1},  {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7},
    {'8', 8},  {'9', 9},  {'A', 10}, {'B', 11}, {'C', 12}, {'D', 13}, {'E', 14}, {'F', 15},
    {'a', 10}, {'b', 11}, {'c', 12}, {'d', 13}, {'e', 14}, {'f', 15},
};

// The table by character, for reading every data character of every reply without a search:
// -1 for a character that is no digit.
struct HexLookup {
    int8_t value[256];
};
constexpr HexLookup MakeHexLookup() noexcept {
    HexLookup lookup{};
    for (int8_t& v : lookup.value) v = -1;
    for (const HexDigit& entry : HexDigitTable) {
        int8_t& v = lookup.value[static_cast<uint8_t>(entry.c)];
        if (v < 0) v = static_cast<int8_t>(entry.value);
    }
    return lookup;
}
constexpr HexLookup kHexLookup = MakeHexLookup();

bool IsHexDigit(char c) noexcept {
    return kHexLookup.value[static_cast<uint8_t>(c)] >= 0;
}

bool IsDecimalDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Truncation toward zero, saturated to the 64-bit signed range; NaN gives 0. Converting a double
// outside the target range is undefined, so the range is tested first.
int64_t SaturatingTruncate(double value) noexcept {
    constexpr double kTwoPow63 = 9223372036854775808.0;
    if (std::isnan(value)) return 0;
    if (value >= kTwoPow63) return INT64_MAX;
    if (value < -kTwoPow63) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Round to nearest single precision. Doubles at or above FLT_MAX + half an ulp round to infinity
// (the tie goes to the even neighbour, which is 2^128); between FLT_MAX and that they round down
// to FLT_MAX. Decided here because converting an out-of-range double to float is undefined.
uint32_t FloatBits(double value) noexcept {
    constexpr double kOverflowThreshold = 0x1p128 - 0x1p103;
    static_assert(kOverflowThreshold == static_cast<double>(FLT_MAX) + 0x1p103);
    float f = 0.0f;
    if (std::isnan(value)) {
        f = 0.0f;  // a NaN is never sent: it would be a wrong value in the controller
    } else if (std::fabs(value) >= kOverflowThreshold) {
        f = std::signbit(value) ? -INFINITY : INFINITY;
    } else if (std::fabs(value) > static_cast<double>(FLT_MAX)) {
        f = std::signbit(value) ? -FLT_MAX : FLT_MAX;
    } else {
        f = static_cast<float>(value);
    }
    return std::bit_cast<uint32_t>(f);
}

// One data word: four hex digits, low byte first ("ABCD" on the wire for 0xCDAB).
void WriteDataWord(uint16_t word, char* dest) noexcept {
    char digits[4];
    FormatNumberField(word, digits, 4, 16);
    dest[0] = digits[2];
    dest[1] = digits[3];
    dest[2] = digits[0];
    dest[3] = digits[1];
}

uint16_t ReadDataWord(const char* chars) noexcept {
    return static_cast<uint16_t>(HexDigitValue(chars[2]) * 4096 + HexDigitValue(chars[3]) * 256 +
                                 HexDigitValue(chars[0]) * 16 + HexDigitValue(chars[1]));
}

}  // namespace

void FormatNumberField(uint16_t value, char* dest, uint16_t width, unsigned radix) noexcept {
    if (width == 0 || dest == nullptr) return;
    if (radix < 2 || radix > 16) radix = 10;  // only 10 and 16 are used; keep the loop finite

    char digits[16];  // 65535 in binary has 16 digits
    unsigned count = 0;
    unsigned rest = value;
    do {
        digits[count++] = HexDigitChar(static_cast<uint8_t>(rest % radix));
        rest /= radix;
    } while (rest != 0);
    // digits[] holds the number least significant digit first.

    if (count <= width) {
        const unsigned pad = width - count;
        for (unsigned i = 0; i < pad; ++i) dest[i] = '0';
        for (unsigned i = 0; i < count; ++i) dest[pad + i] = digits[count - 1 - i];
    } else {
        // Too many digits: keep the most significant ones.
        for (unsigned i = 0; i < width; ++i) dest[i] = digits[count - 1 - i];
    }
}

char HexDigitChar(uint8_t value) noexcept {
    // The first entry of each value is its uppercase digit.
    return value < 16 ? HexDigitTable[value].c : ' ';
}

uint8_t HexDigitValue(char c) noexcept {
    const int8_t value = kHexLookup.value[static_cast<uint8_t>(c)];
    return value < 0 ? 0 : static_cast<uint8_t>(value);
}

uint8_t ComputeBcc(const char* chars, uint16_t count) noexcept {
    if (chars == nullptr) return 0;
    auto bcc = static_cast<uint8_t>(chars[0]);
    for (uint16_t i = 1; i < count; ++i) bcc ^= static_cast<uint8_t>(chars[i]);
    return bcc;
}

// | 0 '%' | 1-2 station | 3 '#' | 4.. command | +2 BCC | +1 CR |  = command + 7 characters
size_t BuildCommandFrame(uint8_t station, std::string_view command, char* dest,
                         size_t capacity) noexcept {
    const size_t checked = 4 + command.size();  // characters covered by the BCC
    const size_t length = checked + 3;
    if (dest == nullptr || length > capacity || checked > UINT16_MAX) return 0;
    if (station > MAX_FRAME_STATION) return 0;

    dest[0] = FRAME_START;
    FormatNumberField(station, dest + 1, 2, 10);
    dest[3] = '#';
    for (size_t i = 0; i < command.size(); ++i) dest[4 + i] = command[i];
    const uint8_t bcc = ComputeBcc(dest, static_cast<uint16_t>(checked));
    dest[checked] = HexDigitChar(static_cast<uint8_t>(bcc >> 4));
    dest[checked + 1] = HexDigitChar(static_cast<uint8_t>(bcc & 0x0F));
    dest[checked + 2] = FRAME_END;
    return length;
}

DataField EncodeDataField(double value, uint16_t type) noexcept {
    DataField field{};
    switch (type) {
        case TYPE_U16:
        case TYPE_I16: {
            const auto bits = static_cast<uint64_t>(SaturatingTruncate(value));
            WriteDataWord(static_cast<uint16_t>(bits), field.chars);
            field.nChars = 4;
            field.nWords = 1;
            break;
        }
        case TYPE_U32:
        case TYPE_I32:
        case TYPE_FLOAT: {
            const uint32_t bits =
                type == TYPE_FLOAT
                    ? FloatBits(value)
                    : static_cast<uint32_t>(static_cast<uint64_t>(SaturatingTruncate(value)));
            WriteDataWord(static_cast<uint16_t>(bits), field.chars);
            WriteDataWord(static_cast<uint16_t>(bits >> 16), field.chars + 4);
            field.nChars = 8;
            field.nWords = 2;
            break;
        }
        default:
            break;  // bits and unknown types have no data field
    }
    return field;
}

double DecodeDataField(const char* chars, uint16_t type) noexcept {
    if (chars == nullptr) return 0.0;
    switch (type) {
        case TYPE_U16:
            return ReadDataWord(chars);
        case TYPE_I16: {
            const int32_t word = ReadDataWord(chars);
            return word >= 0x8000 ? word - 0x10000 : word;
        }
        case TYPE_U32:
        case TYPE_I32:
        case TYPE_FLOAT: {
            const uint32_t bits = ReadDataWord(chars) | (uint32_t{ReadDataWord(chars + 4)} << 16);
            if (type == TYPE_U32) return bits;
            if (type == TYPE_I32) {
                const int64_t wide = bits;
                return static_cast<double>(wide >= 0x80000000LL ? wide - 0x100000000LL : wide);
            }
            return std::bit_cast<float>(bits);
        }
        default:
            return 0.0;
    }
}

// Acknowledging reply:  | 0 '%' | 1-2 station | 3 '$' | 4.. echo | data | +2 BCC | +1 CR |
// Error reply:          | 0 '%' | 1-2 station | 3 '!' | 4-5 code (decimal) | 6-7 BCC | 8 CR |
//
// Checks run from "whose reply, to what" over "complete" to "intact" and "content": station and
// echo first (a stale reply or another station's is named as such, its BCC is usually fine),
// then the length (a reply cut short is kBadLength, not a BCC fault), the CR, the BCC and last
// the data digits. With the BCC checked before the digits, kNotHex means the controller really
// sent a non-hexadecimal character; damage on the line shows as kBadBcc.
//
// An error reply is reported as kErrorReply only when it is a whole 9-character frame with a
// matching BCC. A damaged one reports its framing fault and no code: a '$' that noise turned
// into '!' must not show up as a controller error with a made-up code.
ReplyCheck ValidateReply(std::string_view reply, uint8_t station, std::string_view echo,
                         size_t dataChars, DataForm form) noexcept {
    auto fail = [](ReplyError error) { return ReplyCheck{error, 0}; };

    if (reply.size() < 4 || reply[0] != FRAME_START) return fail(ReplyError::kNotAFrame);
    if (reply[3] != '$' && reply[3] != '!') return fail(ReplyError::kNotAFrame);
    if (!IsDecimalDigit(reply[1]) || !IsDecimalDigit(reply[2]) ||
        (reply[1] - '0') * 10 + (reply[2] - '0') != station) {
        return fail(ReplyError::kWrongStation);  // a station of 100 or more never matches
    }

    // Both kinds end in BCC and CR; `checked` characters precede the BCC.
    auto checkTail = [&](size_t checked) -> ReplyError {
        if (reply.size() != checked + 3) return ReplyError::kBadLength;
        if (reply[checked + 2] != FRAME_END) return ReplyError::kNoTerminator;
        const char high = reply[checked];
        const char low = reply[checked + 1];
        if (!IsHexDigit(high) || !IsHexDigit(low)) return ReplyError::kBadBcc;  // "**" too
        uint8_t bcc = 0;
        for (size_t i = 0; i < checked; ++i) bcc ^= static_cast<uint8_t>(reply[i]);
        if (bcc != HexDigitValue(high) * 16 + HexDigitValue(low)) return ReplyError::kBadBcc;
        return ReplyError::kNone;
    };

    if (reply[3] == '!') {
        if (const ReplyError error = checkTail(6); error != ReplyError::kNone) return fail(error);
        // The frame is intact; a code that is not two decimal digits is reported as code 0,
        // which no controller uses.
        uint8_t code = 0;
        if (IsDecimalDigit(reply[4]) && IsDecimalDigit(reply[5])) {
            code = static_cast<uint8_t>((reply[4] - '0') * 10 + (reply[5] - '0'));
        }
        return ReplyCheck{ReplyError::kErrorReply, code};
    }

    // Compare as much of the echo as arrived: a mismatch in it says more than the length.
    for (size_t i = 0; i < echo.size(); ++i) {
        if (4 + i >= reply.size()) return fail(ReplyError::kBadLength);
        if (reply[4 + i] != echo[i]) return fail(ReplyError::kWrongEcho);
    }
    const size_t dataStart = 4 + echo.size();
    if (dataChars > reply.size()) return fail(ReplyError::kBadLength);  // no overflow below
    if (const ReplyError error = checkTail(dataStart + dataChars); error != ReplyError::kNone) {
        return fail(error);
    }
    for (size_t i = 0; i < dataChars; ++i) {
        const char c = reply[dataStart + i];
        if (form == DataForm::kContacts) {
            if (c != '0' && c != '1') return fail(ReplyError::kNotContact);
        } else if (!IsHexDigit(c)) {
            return fail(ReplyError::kNotHex);
        }
    }
    return ReplyCheck{ReplyError::kNone, 0};
}

namespace {

// Letters, then start and end word as fixed-width decimal fields.
Command FormatWordCommand(const mewtocol::WordCommand& letters, uint16_t start,
                          uint16_t end) noexcept {
    Command command{};
    if (!letters.Exists()) return command;
    // A word beyond the fields' digits, or a range that wraps past 65535, names no register of
    // this command: no command rather than one for another register.
    if (start > letters.MaxWord() || end > letters.MaxWord() || end < start) return command;
    size_t length = 0;
    for (const char* p = letters.szLetters; *p != '\0' && length < 4; ++p)
        command.text[length++] = *p;
    FormatNumberField(start, command.text + length, letters.nFieldWidth, 10);
    length += letters.nFieldWidth;
    FormatNumberField(end, command.text + length, letters.nFieldWidth, 10);
    length += letters.nFieldWidth;
    command.nLength = static_cast<uint16_t>(length);
    return command;
}

// One contact as contact commands name it: contact code and word in 3 digits and bit in 1 hex
// digit, or (`byNumber`) contact code and number in 4 digits. The caller has checked that the
// area has a contact code and the number fits.
void AppendContact(Command& command, const AreaInfo& area, ContactRef contact,
                   bool byNumber) noexcept {
    char* dest = command.text + command.nLength;
    dest[0] = area.cContact;
    if (byNumber) {
        FormatNumberField(contact.nWord, dest + 1, 4, 10);
    } else {
        FormatNumberField(contact.nWord, dest + 1, 3, 10);
        dest[4] = HexDigitChar(static_cast<uint8_t>(contact.nBit));
    }
    command.nLength = static_cast<uint16_t>(command.nLength + 5);
}

bool ContactFits(const AreaInfo& area, ContactRef contact, bool byNumber) noexcept {
    return area.cContact != 0 &&
           contact.nWord <= (byNumber ? MAX_CONTACT_NUMBER : MAX_CONTACT_WORD);
}

}  // namespace

Command ReadBlockCommand(const AreaInfo& area, uint16_t start, uint16_t end) noexcept {
    Command command = FormatWordCommand(area.read, start, end);
    const auto words = static_cast<uint16_t>(static_cast<uint16_t>(end - start) + 1);
    if (command.Exists()) command.nReplyData = static_cast<uint16_t>(4u * words);
    return command;
}

Command WriteWordsCommand(const AreaInfo& area, uint16_t word, uint16_t type,
                          double value) noexcept {
    const auto end = static_cast<uint16_t>(word + (IsTwoWordType(type) ? 1 : 0));
    Command command = FormatWordCommand(area.write, word, end);
    if (!command.Exists()) return command;
    const DataField data = EncodeDataField(value, type);
    for (uint16_t i = 0; i < data.nChars; ++i) command.text[command.nLength++] = data.chars[i];
    return command;
}

Command WriteContactCommand(const AreaInfo& area, uint16_t word, uint16_t bit, bool on) noexcept {
    Command command{};
    const ContactRef contact{word, bit};
    if (!ContactFits(area, contact, false)) return command;
    std::memcpy(command.text, "WCS", 3);
    command.nLength = 3;
    AppendContact(command, area, contact, false);
    command.text[command.nLength++] = on ? '1' : '0';
    return command;
}

Command ReadContactsCommand(const AreaInfo& area, const ContactRef* contacts,
                            uint8_t count) noexcept {
    Command command{};
    if (contacts == nullptr || count == 0 || count > MAX_CONTACTS_PER_READ) return command;
    const bool byNumber = area.bContactRead;
    for (uint8_t i = 0; i < count; ++i) {
        if (!ContactFits(area, contacts[i], byNumber)) return command;
    }
    command.text[0] = 'R';
    command.text[1] = 'C';
    if (count == 1) {
        command.text[2] = 'S';
        command.nLength = 3;
    } else {
        command.text[2] = 'P';
        command.text[3] = static_cast<char>('0' + count);
        command.nLength = 4;
    }
    for (uint8_t i = 0; i < count; ++i) AppendContact(command, area, contacts[i], byNumber);
    command.nReplyData = count;
    command.form = DataForm::kContacts;
    return command;
}

Command ReadContactsCommand(const AreaInfo& area, uint8_t count) noexcept {
    ContactRef contacts[MAX_CONTACTS_PER_READ] = {};
    for (uint8_t i = 0; i < count && i < MAX_CONTACTS_PER_READ; ++i) contacts[i].nBit = i;
    return ReadContactsCommand(area, contacts, count);
}

}  // namespace mewtocol
