// The memory areas and data types of the controller, one row each with everything the driver
// knows of them: names and codes for address strings, the commands that read and write them,
// the contact code, whether digital addresses carry a bit, and the string ids of the address
// dialog's entries. Parsing, formatting, transactions, the host's tag checks and the address
// dialog all read these rows, so that none of them can offer an area another cannot serve.
#pragma once

#include <cstdint>

#include "mewtocol/codes.h"

namespace mewtocol {

// A block read or word write: command letters and the width of its start and end word fields.
// Null letters: no such command serves the area.
struct WordCommand {
    const char* szLetters;
    uint16_t nFieldWidth;

    constexpr bool Exists() const noexcept { return szLetters != nullptr; }
    // The highest word its decimal fields can name: a larger one would be cut to other digits
    // and name another register.
    constexpr uint32_t MaxWord() const noexcept {
        uint32_t limit = 1;
        for (uint16_t i = 0; i < nFieldWidth; ++i) limit *= 10;
        return limit - 1 < 0xFFFF ? limit - 1 : 0xFFFF;
    }
};

// Contact commands name a relay contact by its word in three decimal digits and its bit in one
// hexadecimal digit, a timer or counter contact by its number in four decimal digits; one
// contacts read names at most MAX_CONTACTS_PER_READ of them.
inline constexpr uint16_t MAX_CONTACT_WORD = 999;
inline constexpr uint16_t MAX_CONTACT_NUMBER = 9999;
inline constexpr uint8_t MAX_CONTACTS_PER_READ = 8;

struct AreaInfo {
    char szName[8];
    uint16_t nCode;
    WordCommand read;   // block read ("RDD" + start + end)
    WordCommand write;  // word write ("WDD" + start + end + data)
    char cContact;      // contact code of single-contact commands ("WCSR..."); 0: none
    bool bBitForm;      // digital addresses name a bit: "R:10.F:BIT"
    // Digital tags are read contact by contact ("RCS", "RCP"), each contact by its number:
    // timer and counter contacts, which no word command reads.
    bool bContactRead;
    // String ids of the address dialog's entries for analog and digital tags; 0: not offered.
    uint16_t nAnalogLabel;
    uint16_t nDigitalLabel;
};

struct TypeInfo {
    char szName[8];
    uint16_t nCode;
    uint16_t nAnalogLabel;  // string id of the address dialog's entry; 0: not offered
    uint16_t nDigitalLabel;
};

// In their fixed order: "T" stands before "C" although its code is the larger. The address
// dialog lists the areas of a kind in the order of their label ids.
inline constexpr AreaInfo AreaCodeTable[13] = {
    {"X", AREA_X, {"RCCX", 4}, {}, 'X', true, false, 7, 16},
    {"Y", AREA_Y, {"RCCY", 4}, {"WCCY", 4}, 'Y', true, false, 8, 17},
    {"R", AREA_R, {"RCCR", 4}, {"WCCR", 4}, 'R', true, false, 9, 18},
    {"L", AREA_L, {"RCCL", 4}, {"WCCL", 4}, 'L', true, false, 10, 19},
    {"T", AREA_T, {}, {}, 'T', false, true, 0, 20},
    {"C", AREA_C, {}, {}, 'C', false, true, 0, 21},
    {"LD", AREA_LD, {"RDL", 5}, {"WDL", 5}, 0, false, false, 12, 0},
    {"F", AREA_F, {"RDF", 5}, {"WDF", 5}, 0, false, false, 13, 0},
    {"IX", AREA_IX, {}, {}, 0, false, false, 0, 0},
    {"IY", AREA_IY, {}, {}, 0, false, false, 0, 0},
    {"D", AREA_D, {"RDD", 5}, {"WDD", 5}, 0, false, false, 11, 0},
    {"SV", AREA_SV, {"RS", 4}, {"WS", 4}, 0, false, false, 14, 0},
    {"EV", AREA_EV, {"RK", 4}, {"WK", 4}, 0, false, false, 15, 0},
};

inline constexpr TypeInfo DataTypeTable[6] = {
    {"BIT", TYPE_BIT, 0, 22}, {"U16", TYPE_U16, 24, 0}, {"I16", TYPE_I16, 23, 0},
    {"U32", TYPE_U32, 27, 0}, {"I32", TYPE_I32, 26, 0}, {"FLOAT", TYPE_FLOAT, 29, 0},
};

namespace detail {
// Rows by code, so that every transaction finds its area without a search.
struct AreaIndex {
    const AreaInfo* rows[16];
};
constexpr AreaIndex MakeAreaIndex() noexcept {
    AreaIndex index{};
    for (const AreaInfo& area : AreaCodeTable) {
        if (area.nCode < 16 && index.rows[area.nCode] == nullptr) index.rows[area.nCode] = &area;
    }
    return index;
}
inline constexpr AreaIndex kAreaIndex = MakeAreaIndex();
}  // namespace detail

// The row of an area or data-type code; null when no row has it.
constexpr const AreaInfo* FindArea(uint16_t code) noexcept {
    return code < 16 ? detail::kAreaIndex.rows[code] : nullptr;
}
constexpr const TypeInfo* FindType(uint16_t code) noexcept {
    for (const TypeInfo& type : DataTypeTable) {
        if (type.nCode == code) return &type;
    }
    return nullptr;
}

// Digital tags in the relay areas address a single bit of a word.
constexpr bool HasBitField(uint16_t kind, uint16_t area) noexcept {
    const AreaInfo* info = FindArea(area);
    return kind == KIND_DIGITAL && info != nullptr && info->bBitForm;
}

// The dialog label of an area or type for a kind of tag; 0 when it is not offered for it.
constexpr uint16_t LabelFor(const AreaInfo& area, uint16_t kind) noexcept {
    return kind == KIND_DIGITAL ? area.nDigitalLabel : area.nAnalogLabel;
}
constexpr uint16_t LabelFor(const TypeInfo& type, uint16_t kind) noexcept {
    return kind == KIND_DIGITAL ? type.nDigitalLabel : type.nAnalogLabel;
}

}  // namespace mewtocol
