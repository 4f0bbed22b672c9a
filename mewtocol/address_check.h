// Whether the driver serves an address for a use, and if not, why: one check for the tag table,
// the engine's one-shot reads and writes and korvel-host's tag files and verbs, so that what the
// host accepts is exactly what the driver serves. Pure: no I/O, no allocation in the check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mewtocol/areas.h"

namespace mewtocol {

enum class AddressUse : uint8_t {
    kTag,       // a tag read by polls: its area's read command must read it
    kReadOnce,  // a one-shot read: a command must read it
    kWrite,     // a one-shot write: a command must write it
};

// The first rule an address breaks, in the order they are checked.
enum class AddressRefusal : uint8_t {
    kNone = 0,
    kBadKind,          // neither KIND_ANALOG nor KIND_DIGITAL
    kEmpty,            // no address at all
    kNotThreeFields,   // not AREA:WORD:TYPE (every ':' counts, so "D::1:U16" is four fields)
    kUnknownArea,      // no row of the area table has the name
    kUnknownType,      // no row of the type table has the name
    kBitMissing,       // a digital address in X, Y, R or L without ".BIT"
    kBadBit,           // the bit is not one hexadecimal digit
    kBitNotAllowed,    // a bit number where the area or kind has none
    kWordNotDecimal,   // the word is not decimal digits
    kWordTooLong,      // the word field (with its bit) is longer than the driver's 7 characters
    kWordAbove65535,   // beyond any word of the controller
    kDigitalNotBit,    // a digital tag whose type is not BIT
    kAnalogBit,        // an analog tag of type BIT
    kNoReadCommand,    // no command reads the area (IX, IY)
    kContactsDigital,  // the area holds contacts (T, C), read as digital tags only
    kNoWriteCommand,   // no command writes it (X, T, C, IX, IY, a digital tag in a word area)
    kBeyondCommand,    // the word, or the second word of a 32-bit value, is above the command's
                       // field (nLimit)
};

struct AddressCheck {
    AddressRefusal refusal = AddressRefusal::kNone;
    // As far as the check got: the area, word, bit and type (all four when refusal is kNone).
    uint16_t nArea = AREA_NONE;
    uint16_t nWord = 0;
    uint16_t nBit = 0;
    uint16_t nType = TYPE_NONE;
    // kBeyondCommand: the highest word the command can name.
    uint32_t nLimit = 0;

    bool Ok() const noexcept { return refusal == AddressRefusal::kNone; }
};

// The strict form: blanks are dropped anywhere, ':' and other white space separate exactly three
// non-empty fields; the area and type names exactly as in the tables; the word decimal (leading
// zeros allowed), at most 65535; in X, Y, R and L a digital address carries ".BIT", one
// hexadecimal digit; digital tags have type BIT, analog ones a numeric type. Then the use: a
// command must read (kTag, kReadOnce) or write (kWrite) the address, and its fields must name
// every word the value occupies.
AddressCheck CheckAddressFor(uint16_t kind, std::string_view address, AddressUse use) noexcept;

// Why in English, naming what is wrong and what would be right: "word 70000 is above 65535",
// "area IX cannot be read, so the tag would never get a value". Empty when the check passed.
std::string AddressRefusalText(const AddressCheck& check, uint16_t kind, std::string_view address,
                               AddressUse use);

}  // namespace mewtocol
