/*
 * Checks tag addresses before the driver sees them, answers small questions about an address, and
 * merges the extra columns of tag files. Fields() does the splitting for the address functions.
 * CheckAddress() first parses the address itself, then compares its result with the driver's own
 * parser, and last applies the limits of the command that would carry the request. ExtraColumns
 * collects values through Add() and hands them out through Of(), both relying on one shared column
 * list whose positions never change.
 */
#include "host/src/tags.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "abi/host_interface.h"
#include "mewtocol/address.h"
#include "mewtocol/areas.h"
#include "mewtocol/codec.h"

namespace korvelhost {
namespace {

// The fields as the driver splits them (blanks dropped, ':' a separator), but every separator
// counts, so that "D::1:U16" shows as four fields, one empty, instead of passing for "D:1:U16".
std::vector<std::string> Fields(std::string_view address) {
    std::string normal = mewtocol::NormalizeAddress(address);
    // Starting with one empty field means the result is never empty, which AddressArea() relies on
    // when it takes element 0.
    std::vector<std::string> fields(1);
    for (char c : normal) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// "X Y R L ..." from the area table, "BIT U16 ..." from the type table.
template <typename Row, size_t N, typename Keep>
std::string Names(const Row (&table)[N], const char* separator, Keep keep) {
    std::string out;
    for (const Row& row : table) {
        if (!keep(row)) continue;
        if (!out.empty()) out += separator;
        out += row.szName;
    }
    return out;
}

// "X, Y, R and L": the areas whose digital addresses name a bit.
std::string BitFormAreas() {
    std::vector<std::string> names;
    for (const mewtocol::AreaInfo& area : mewtocol::AreaCodeTable) {
        if (area.bBitForm) names.push_back(area.szName);
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // Four names give "X, Y, R and L"; two are joined by " and " alone.
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// Why the last word a command names is above the `highest` its decimal field holds, or nothing.
std::optional<std::string> FieldProblem(uint32_t word, bool twoWords, const std::string& type,
                                        uint32_t highest, const std::string& command) {
    // The sum is 32 bits wide, so a two-word value at word 65535 ends at 65536 and is refused
    // rather than wrapping to 0.
    const uint32_t last = word + (twoWords ? 1 : 0);
    if (last <= highest) return std::nullopt;
    const std::string limit = std::to_string(highest) + ", the highest word that " + command +
                              (highest == 65535 ? " can name" : " can name in its field");
    // The start fits and only the second word does not: with a highest word of 9999, a U32 at 9999
    // needs word 10000 too. A start that is itself too high gets the simpler message below.
    if (last != word && word <= highest) {
        return "a " + type + " at word " + std::to_string(word) + " takes word " +
               std::to_string(last) + " too, above " + limit;
    }
    return "word " + std::to_string(word) + " is above " + limit;
}

}  // namespace

// Returns the first problem found, so the order of the checks decides which message the user sees.
// Syntax comes first, then the driver's parse, then whether area, kind and type go together, and
// finally the word range of the command that the use calls for.
std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address, AddressUse use) {
    if (address.empty()) return "empty address";
    if (address.size() > kMaxAddress) return "address longer than 255 characters";
    std::vector<std::string> fields = Fields(address);
    if (fields.size() != 3 ||
        std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); })) {
        return "address \"" + std::string(address) + "\" is not AREA:WORD:TYPE";
    }
    const std::string& areaName = fields[0];
    const std::string& typeName = fields[2];
    const uint16_t area = mewtocol::FindAreaCode(areaName);
    if (area == mewtocol::AREA_NONE) {
        return "unknown area \"" + areaName + "\" (" +
               Names(mewtocol::AreaCodeTable, " ", [](const auto&) { return true; }) + ")";
    }
    const uint16_t type = mewtocol::FindDataType(typeName);
    if (type == mewtocol::TYPE_NONE) {
        return "unknown data type \"" + typeName + "\" (" +
               Names(mewtocol::DataTypeTable, " ", [](const auto&) { return true; }) + ")";
    }
    // The AREA_NONE return above must stay ahead of this dereference, which counts on a known area
    // code.
    const mewtocol::AreaInfo& info = *mewtocol::FindArea(area);
    // Depends on the kind as well as the area, so the same area can require a bit for a digital
    // tag and refuse one for an analog tag.
    const bool bitForm = mewtocol::HasBitField(kind, area);
    std::string word = fields[1];
    uint16_t bit = 0;
    size_t dot = word.find('.');
    if (bitForm) {
        if (dot == std::string::npos) {
            return "a digital tag in " + areaName + " needs a bit: " + areaName + ":WORD.BIT:BIT";
        }
        std::string bitText = word.substr(dot + 1);
        if (bitText.size() != 1 || !std::isxdigit(static_cast<unsigned char>(bitText[0]))) {
            return "bit \"" + bitText + "\" is not one hexadecimal digit 0 to F";
        }
        bit = mewtocol::HexDigitValue(bitText[0]);
        // Only the part before the dot stays, so that the decimal check below sees "10" for
        // "10.F".
        word.resize(dot);
    } else if (dot != std::string::npos) {
        return kind == korvel::KIND_DIGITAL ? "a bit number is only possible in " + BitFormAreas()
                                            : std::string("an analog tag has no bit number");
    }
    if (!AllDigits(word)) return "word \"" + word + "\" is not a decimal number";
    // Leading zeros are dropped so that they do not count towards the five-digit limit: "000100"
    // becomes "100". For an all-zero word the search returns npos, which std::min clamps to the
    // length; the result is empty and stands for word 0.
    const std::string significant = word.substr(std::min(word.find_first_not_of('0'), word.size()));
    // The length test comes first and keeps std::stoul from throwing on a very long number.
    // "65536" passes it and is caught by value.
    if (significant.size() > 5 || (!significant.empty() && std::stoul(significant) > 65535)) {
        return "word " + word + " is above 65535";
    }
    const auto wordValue = static_cast<uint16_t>(significant.empty() ? 0 : std::stoul(significant));

    // The driver's own parse must find the same place; it refuses a word field longer than it
    // holds.
    uint16_t parsedArea = 0, parsedWord = 0, parsedBit = 0, parsedType = 0;
    // A string_view need not end in a NUL, and the parser takes a C string, hence the copy.
    const std::string text(address);
    if (!mewtocol::ParseAddress(kind, text.c_str(), &parsedArea, &parsedWord, &parsedBit,
                                &parsedType)) {
        return "word field \"" + fields[1] + "\" is longer than 7 characters";
    }
    // The bit is compared only in bit form; otherwise the local `bit` was never read from the
    // address.
    if (parsedArea != area || parsedWord != wordValue || parsedType != type ||
        (bitForm && parsedBit != bit)) {
        return "the driver reads \"" + text + "\" as " +
               mewtocol::FormatAddress(kind, parsedArea, parsedWord, parsedBit, parsedType);
    }

    // Applies to polling alone; a one-shot read passes here and meets the read limits further
    // down.
    if (use == AddressUse::kPoll && !mewtocol::ReadsTagsOf(info, kind)) {
        if (info.bContactRead) {
            return "area " + areaName + " holds contacts, which are read as digital tags only";
        }
        return "area " + areaName + " cannot be read, so the tag would never get a value";
    }
    if (kind == korvel::KIND_DIGITAL && type != mewtocol::TYPE_BIT) {
        return "a digital tag has type BIT";
    }
    if (kind == korvel::KIND_ANALOG && type == mewtocol::TYPE_BIT) {
        return "an analog tag needs a numeric type (" +
               Names(mewtocol::DataTypeTable, " ",
                     [](const mewtocol::TypeInfo& t) { return t.nCode != mewtocol::TYPE_BIT; }) +
               ")";
    }

    // A digital tag never counts as two words, whatever its type.
    const bool twoWords = kind == korvel::KIND_ANALOG && mewtocol::IsTwoWordType(type);
    if (use != AddressUse::kWrite) {
        // Digital tags in contact areas are limited by the contact number, not by the word field
        // of the area's read command.
        if (info.bContactRead && kind == korvel::KIND_DIGITAL) {
            return FieldProblem(wordValue, false, typeName, mewtocol::MAX_CONTACT_NUMBER,
                                "the contact read RCS" + std::string(1, info.cContact));
        }
        if (!info.read.Exists()) return std::nullopt;  // nothing will be sent
        return FieldProblem(wordValue, twoWords, typeName, info.read.MaxWord(),
                            "the read command " + std::string(info.read.szLetters));
    }
    if (kind == korvel::KIND_DIGITAL) {
        if (info.cContact == 0) return std::nullopt;  // the driver refuses it
        // A single-contact write names the word in three digits, whatever the area.
        return FieldProblem(wordValue, false, typeName, mewtocol::MAX_CONTACT_WORD,
                            std::string("the single-contact write WCS") + info.cContact);
    }
    if (!info.write.Exists()) return std::nullopt;  // the driver refuses it
    return FieldProblem(wordValue, twoWords, typeName, info.write.MaxWord(),
                        "the write command " + std::string(info.write.szLetters));
}

// Does not validate, so it also gives an answer for incomplete addresses. A dot in the second
// field is enough for digital ("R:10.F"), and so is the type BIT without a dot ("T:5:BIT");
// everything else is analog.
uint16_t KindForAddress(std::string_view address) {
    std::vector<std::string> fields = Fields(address);
    bool bitForm = fields.size() >= 2 && fields[1].find('.') != std::string::npos;
    bool bitType = fields.size() >= 3 && fields[2] == "BIT";
    return bitForm || bitType ? korvel::KIND_DIGITAL : korvel::KIND_ANALOG;
}

std::string AddressType(std::string_view address) {
    std::vector<std::string> fields = Fields(address);
    return fields.size() >= 3 ? fields[2] : std::string();
}

std::string AddressArea(std::string_view address) {
    return Fields(address)[0];
}

// Maps each column of a tag to a position in m_names, adding the column when the set lacks it, and
// stores the value there. Positions already given out stay valid because names are only appended.
// A second tag with the same channel and name writes over the values at the positions it shares.
void ExtraColumns::Add(int channel, const std::vector<TagEntry>& tags) {
    for (const TagEntry& tag : tags) {
        std::vector<std::string>& values = m_values[{channel, tag.name}];
        for (size_t i = 0; i < tag.extra.size() && i < tag.extraColumns.size(); ++i) {
            // The n-th column of a name is the set's n-th column of that name.
            const std::string& name = tag.extraColumns[i];
            // Counts the same name to the left of column i. For the columns "unit", "note",
            // "unit", the last one gets 1, so the search below skips the first "unit" in m_names
            // and stops at the second, or appends one.
            auto nth = std::count(tag.extraColumns.begin(), tag.extraColumns.begin() + i, name);
            size_t at = 0;
            for (; at < m_names.size(); ++at) {
                // The short circuit matters: `nth` goes down only where the name matches.
                if (m_names[at] == name && nth-- == 0) break;
            }
            if (at == m_names.size()) m_names.push_back(name);
            // Positions the tag has no value for are filled with empty strings.
            if (values.size() <= at) values.resize(at + 1);
            values[at] = tag.extra[i];
        }
    }
}

std::vector<std::string> ExtraColumns::Of(int channel, const std::string& tag) const {
    std::vector<std::string> values;
    auto it = m_values.find({channel, tag});
    if (it != m_values.end()) values = it->second;
    // Later Add() calls may have lengthened m_names after this row was stored, so the row is
    // padded to the current width. An unknown tag gives a row of empty strings, and every row
    // lines up with the names.
    values.resize(m_names.size());
    return values;
}

}  // namespace korvelhost
