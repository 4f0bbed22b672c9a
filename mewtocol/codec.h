// MEWTOCOL-COM frame codec: number fields, hexadecimal digits, the block check code, command
// frames, data fields and reply validation. Pure functions: no driver state, no I/O.
//
// Command frame                         Reply frame (read)
//   0     '%'                             0     '%'
//   1-2   station, 2 decimal digits       1-2   station
//   3     '#'                             3     '$' ('!' = error reply, then 2-digit code)
//   4..   command text                    4-5   command echo ("RD", "RC", "WC", ...)
//   +2    BCC, 2 uppercase hex digits     6..   data, 4 hex digits per word, low byte first
//   +1    CR                              +2    BCC, +1 CR
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mewtocol/areas.h"

namespace mewtocol {

inline constexpr char FRAME_START = '%';
inline constexpr char FRAME_END = '\r';
inline constexpr size_t FRAME_BUFFER_SIZE = 512;

// Writes exactly `width` characters (no terminator): the value in `radix` (10 or 16), uppercase,
// right-aligned with '0'; when it has more digits than `width`, the most significant ones.
// Width 0 or a null destination writes nothing.
void FormatNumberField(uint16_t value, char* dest, uint16_t width, unsigned radix) noexcept;

// '0'-'9', 'A'-'F' for 0-15; a blank for anything else.
char HexDigitChar(uint8_t value) noexcept;
// 0-15 for '0'-'9', 'A'-'F', 'a'-'f'; 0 for anything else.
uint8_t HexDigitValue(char c) noexcept;
// Exclusive OR of the first `count` characters; a count of 0 or 1 gives the first character.
uint8_t ComputeBcc(const char* chars, uint16_t count) noexcept;

// The highest station the two decimal digits of a frame can name.
inline constexpr uint8_t MAX_FRAME_STATION = 99;

// Writes '%', station, '#', the command text, the BCC and CR into `dest`.
// Returns the frame length, or 0 when it does not fit `capacity` or the station is above
// MAX_FRAME_STATION (nothing useful written): cut to two digits it would name another controller,
// which would carry out the command.
size_t BuildCommandFrame(uint8_t station, std::string_view command, char* dest,
                         size_t capacity) noexcept;

struct DataField {
    char chars[8];
    uint16_t nChars;  // 0, 4 or 8
    uint16_t nWords;  // 0, 1 or 2
};

// The data field of a write. NaN writes 0; infinities and values beyond the 64-bit range
// saturate before the low bits are taken.
DataField EncodeDataField(double value, uint16_t type) noexcept;
// Decodes the 4 (16-bit types) or 8 (32-bit types) characters at `chars`; 0.0 for other types,
// and then no character is read. Non-hexadecimal characters count as 0.
double DecodeDataField(const char* chars, uint16_t type) noexcept;

// Why a reply was refused; kept apart so that traces and tests can say which happened.
enum class ReplyError : uint8_t {
    kNone = 0,
    kNotAFrame,     // does not start with '%' or is shorter than a header
    kWrongStation,  // station digits are not the expected station
    kErrorReply,    // '!' reply from the controller; see ReplyCheck::nErrorCode
    kWrongEcho,     // '$' but not the command's echo
    kBadLength,     // not exactly the expected number of characters
    kNotHex,        // a data character is not a hexadecimal digit
    kNotContact,    // a contact's state is not '0' or '1'
    kBadBcc,        // block check code missing, not hex, or does not match
    kNoTerminator,  // last character is not CR
};

struct ReplyCheck {
    ReplyError error;
    uint8_t nErrorCode;  // the controller's two-digit code for kErrorReply, else 0
    bool Ok() const noexcept { return error == ReplyError::kNone; }
};

// What the data characters of a reply are: hexadecimal digits of words, or one '0' or '1' per
// contact read.
enum class DataForm : uint8_t { kWords = 0, kContacts };

// The strict test: `reply` (exactly the characters received) must be '%', the two decimal station
// digits equal to `station`, '$', the two-letter `echo`, exactly `dataChars` data characters of
// `form`, a matching BCC over everything from '%' to the last data character, and CR as the last
// character.
ReplyCheck ValidateReply(std::string_view reply, uint8_t station, std::string_view echo,
                         size_t dataChars, DataForm form = DataForm::kWords) noexcept;

// The text of one command, without station, check code and CR, and the echo its reply carries.
struct Command {
    char text[48];
    uint16_t nLength;  // 0: no command serves the request
    // Data characters of the expected normal reply, and what they are.
    uint16_t nReplyData;
    DataForm form;

    std::string_view Text() const noexcept { return {text, nLength}; }
    // A reply repeats the first two letters of its command.
    std::string_view Echo() const noexcept { return {text, nLength >= 2 ? 2u : 0u}; }
    bool Exists() const noexcept { return nLength != 0; }
};

// Command texts, byte by byte:
//   block read     letters ("RDD") | start word | end word        (fields of the area's width)
//   word write     letters ("WDD") | start word | end word | data (4 hex digits a word)
//   contact write  "WCS" | contact code | word, 3 digits | bit, 1 hex digit | '1' or '0'
//   contact read   "RCS" | contact
//   contacts read  "RCP" | count, 1 digit | count times: contact
// where a contact is the contact code and, in the relay areas, the word in 3 digits and the bit
// in 1 hex digit, in the timer and counter areas the contact number in 4 digits. A contact write
// names timer and counter contacts in the relay form.
// An area without the command, or a word the command's fields cannot name (beyond their digits,
// or a 32-bit value at word 65535), gives a command that does not exist.
Command ReadBlockCommand(const AreaInfo& area, uint16_t start, uint16_t end) noexcept;
Command WriteWordsCommand(const AreaInfo& area, uint16_t word, uint16_t type,
                          double value) noexcept;
Command WriteContactCommand(const AreaInfo& area, uint16_t word, uint16_t bit, bool on) noexcept;
// A contact: its word and bit in the relay areas, its number (`nWord`) in the timer and counter
// areas.
struct ContactRef {
    uint16_t nWord;
    uint16_t nBit;
};
// Reads `count` (1 to MAX_CONTACTS_PER_READ) contacts of the area in one command, one character
// each in the reply, in the order given; a count of 1 is the single-contact read.
Command ReadContactsCommand(const AreaInfo& area, const ContactRef* contacts,
                            uint8_t count) noexcept;
// Reads the first `count` contacts of word 0 of the area.
Command ReadContactsCommand(const AreaInfo& area, uint8_t count) noexcept;

}  // namespace mewtocol
