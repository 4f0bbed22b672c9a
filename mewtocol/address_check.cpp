/*
 * Decides whether an address string can serve as a tag, a read or a write, and words the reason
 * when it cannot. CheckAddressFor splits the text into three bounded fields, looks up area and
 * type, reads the word, then compares the last word touched with the limit of the command that
 * would carry it. The first failing step sets the refusal, and what earlier steps found stays in
 * the AddressCheck. AddressRefusalText takes that result with the same kind, address and use, and
 * splits the address again to quote it in full. The check allocates nothing; the text half builds
 * strings freely.
 */
#include "mewtocol/address_check.h"

#include <algorithm>
#include <vector>

#include "mewtocol/address.h"
#include "mewtocol/codec.h"

namespace mewtocol {
namespace {

// The driver's parse holds a word field (with its bit) of at most this many characters.
constexpr size_t kMaxWordField = 7;
// Longer area or type fields name nothing in the tables; they are kept only this far.
constexpr size_t kFieldCapacity = 16;

// The blank is absent here because both splitters drop it before they ask, so "D : 1 : U16" reads
// like "D:1:U16".
bool IsSeparator(char c) noexcept {
    return c == ':' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) noexcept {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// One field with the blanks dropped; its length counts on past what is kept.
struct Field {
    // Not zero-terminated: 16 characters may fill it completely, so read it through Kept().
    char chars[kFieldCapacity];
    // Counts every non-blank character, stored or not. A value above kFieldCapacity is how callers
    // learn that the kept text is only a prefix.
    size_t nLength;

    std::string_view Kept() const noexcept { return {chars, std::min(nLength, kFieldCapacity)}; }
};

// Three fields, or false when the address has another number of them or an empty one.
bool SplitFields(std::string_view address, Field (&fields)[3]) noexcept {
    // Expects the fields zeroed by the caller, since lengths are counted up from what is there.
    // Unlike ParseAddress, a run of separators is not merged: "D::1:U16" has four fields and
    // fails.
    size_t current = 0;
    for (const char c : address) {
        if (c == ' ') continue;
        if (IsSeparator(c)) {
            // Leaving at the third separator also keeps current within the three-element array.
            if (++current == 3) return false;
            continue;
        }
        Field& field = fields[current];
        if (field.nLength < kFieldCapacity) field.chars[field.nLength] = c;
        ++field.nLength;
    }
    // "D:100" stops with current at 1; "D:100:" reaches 2 but its last field is empty. Both fail
    // here.
    return current == 2 && std::all_of(std::begin(fields), std::end(fields),
                                       [](const Field& f) { return f.nLength > 0; });
}

// The same split, for texts: blanks dropped, every separator counted.
std::vector<std::string> FieldTexts(std::string_view address) {
    // Starts with one field, so even an empty address gives the caller a valid fields[0].
    std::vector<std::string> fields(1);
    for (const char c : address) {
        if (c == ' ') continue;
        if (IsSeparator(c)) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The word (and bit) of the middle field; the refusal when it is not of the strict form.
AddressRefusal ReadWord(const Field& field, bool bitForm, AddressCheck& check) noexcept {
    // Works on the kept characters and tests the full length last, so a more specific refusal wins
    // over kWordTooLong. For "10.F" in bit form, nBit becomes 15 and nWord 10. The bit is stored
    // before the word is examined, so it can be set in a refused result.
    std::string_view word = field.Kept();
    const size_t dot = word.find('.');
    if (bitForm) {
        if (dot == std::string_view::npos) return AddressRefusal::kBitMissing;
        const std::string_view bit = word.substr(dot + 1);
        if (bit.size() != 1 || !IsHexDigit(bit[0])) return AddressRefusal::kBadBit;
        check.nBit = HexDigitValue(bit[0]);
        word = word.substr(0, dot);
    } else if (dot != std::string_view::npos) {
        return AddressRefusal::kBitNotAllowed;
    }
    // The empty case comes from bit form, where ".F" leaves nothing before the dot. Signs fail
    // here too, although ParseAddress would accept "-1" as 65535.
    if (word.empty() || !std::all_of(word.begin(), word.end(), IsDigit)) {
        return AddressRefusal::kWordNotDecimal;
    }
    uint32_t value = 0;
    for (const char c : word) {
        // Saturates at 65536 instead of wrapping, so a long number cannot come back into range.
        // "700000" goes 7, 70, 700, 7000, 65536, and the last digit gives 655360, capped to 65536
        // again. The product therefore stays far below the 32-bit limit.
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 0x10000);
    }
    if (value > 0xFFFF) return AddressRefusal::kWordAbove65535;
    check.nWord = static_cast<uint16_t>(value);
    // Leading zeros count: "0000100" has 7 characters and passes, "00000100" has 8 and is refused
    // though its value is 100. "65535.F" just fits.
    if (field.nLength > kMaxWordField) return AddressRefusal::kWordTooLong;
    return AddressRefusal::kNone;
}

// The highest word the command serving the use names; 0 with the refusal when none serves it.
AddressRefusal CommandFor(const AreaInfo& area, uint16_t kind, AddressUse use,
                          uint32_t& limit) noexcept {
    // Any use other than kWrite is judged as a read. The limit is assigned only on the paths that
    // return kNone.
    if (use == AddressUse::kWrite) {
        if (kind == KIND_DIGITAL) {
            // Single-contact writes reach the output, internal and link relays, each word in
            // three digits; inputs, timer and counter contacts are the controller's own (error 60).
            if (!area.bBitForm || !area.write.Exists()) return AddressRefusal::kNoWriteCommand;
            limit = MAX_CONTACT_WORD;
            return AddressRefusal::kNone;
        }
        if (!area.write.Exists()) return AddressRefusal::kNoWriteCommand;
        limit = area.write.MaxWord();
        return AddressRefusal::kNone;
    }
    // Contact areas are tested before the read command, because they are read contact by contact
    // and their limit counts contact numbers.
    if (area.bContactRead) {
        if (kind != KIND_DIGITAL) return AddressRefusal::kContactsDigital;
        limit = MAX_CONTACT_NUMBER;
        return AddressRefusal::kNone;
    }
    if (!area.read.Exists()) return AddressRefusal::kNoReadCommand;
    limit = area.read.MaxWord();
    return AddressRefusal::kNone;
}

// Takes the result by value, so the area, type, word and limit found so far travel with the
// refusal to the text.
AddressCheck Refused(AddressCheck check, AddressRefusal refusal) noexcept {
    check.refusal = refusal;
    return check;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// "X Y R L ..." from the area table, "BIT U16 ..." from the type table.
template <typename Row, size_t N, typename Keep>
std::string Names(const Row (&table)[N], Keep keep) {
    std::string out;
    for (const Row& row : table) {
        if (!keep(row)) continue;
        if (!out.empty()) out += ' ';
        out += row.szName;
    }
    return out;
}

// "X, Y, R and L": the areas of a kind of row.
template <typename Keep>
std::string AreaList(Keep keep) {
    // The names are gathered first because the joining word depends on how many there are: the
    // last gets " and ", those between get ", ", and a single name gets neither.
    std::vector<std::string> names;
    for (const AreaInfo& area : AreaCodeTable) {
        if (keep(area)) names.emplace_back(area.szName);
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// The command named in a text about its field: "the read command RDD".
std::string CommandName(const AreaInfo& area, uint16_t kind, AddressUse use) {
    // Branches in the same order as CommandFor, so the text names the command whose limit was
    // applied. Keep the two in step.
    if (use == AddressUse::kWrite) {
        if (kind == KIND_DIGITAL)
            return std::string("the single-contact write WCS") + area.cContact;
        return "the write command " + std::string(area.write.szLetters);
    }
    if (area.bContactRead) return std::string("the contact read RCS") + area.cContact;
    return "the read command " + std::string(area.read.szLetters);
}

std::string BeyondText(const AddressCheck& check, const AreaInfo& area, uint16_t kind,
                       AddressUse use, const std::string& typeName) {
    const bool twoWords = kind == KIND_ANALOG && IsTwoWordType(check.nType);
    // Held in 32 bits, so a two-word value at 65535 ends at 65536 and does not wrap to 0.
    const uint32_t last = uint32_t{check.nWord} + (twoWords ? 1 : 0);
    const std::string limit = std::to_string(check.nLimit) + ", the highest word that " +
                              CommandName(area, kind, use) +
                              (check.nLimit == 65535 ? " can name" : " can name in its field");
    // Only the second word is over the limit here. With a limit of 9999, a two-word type at 9999
    // takes 10000 as well, while one at 10000 gets the plain text below.
    if (last != check.nWord && check.nWord <= check.nLimit) {
        return "a " + typeName + " at word " + std::to_string(check.nWord) + " takes word " +
               std::to_string(last) + " too, above " + limit;
    }
    return "word " + std::to_string(check.nWord) + " is above " + limit;
}

}  // namespace

// The order of the tests decides which refusal is reported when several apply. An analog
// "R:10.F:BIT" is refused for its bit number, not for its type.
AddressCheck CheckAddressFor(uint16_t kind, std::string_view address, AddressUse use) noexcept {
    AddressCheck check;
    if (kind != KIND_ANALOG && kind != KIND_DIGITAL)
        return Refused(check, AddressRefusal::kBadKind);
    if (address.empty()) return Refused(check, AddressRefusal::kEmpty);
    // The braces zero the lengths that SplitFields counts up from.
    Field fields[3] = {};
    if (!SplitFields(address, fields)) return Refused(check, AddressRefusal::kNotThreeFields);

    check.nArea = FindAreaCode(fields[0].Kept());
    // The look-up sees at most 16 characters; the length test stops a longer field from being
    // accepted on its prefix.
    const AreaInfo* area = fields[0].nLength <= kFieldCapacity ? FindArea(check.nArea) : nullptr;
    if (area == nullptr) return Refused(check, AddressRefusal::kUnknownArea);
    check.nType = fields[2].nLength <= kFieldCapacity ? FindDataType(fields[2].Kept()) : TYPE_NONE;
    if (check.nType == TYPE_NONE) return Refused(check, AddressRefusal::kUnknownType);
    // Has to follow the area look-up, since the area code and the kind together decide whether a
    // bit is required or forbidden.
    const AddressRefusal form = ReadWord(fields[1], HasBitField(kind, check.nArea), check);
    if (form != AddressRefusal::kNone) return Refused(check, form);
    if (kind == KIND_DIGITAL && check.nType != TYPE_BIT) {
        return Refused(check, AddressRefusal::kDigitalNotBit);
    }
    if (kind == KIND_ANALOG && check.nType == TYPE_BIT) {
        return Refused(check, AddressRefusal::kAnalogBit);
    }

    // The limit is stored in the result because BeyondText quotes it later.
    const AddressRefusal command = CommandFor(*area, kind, use, check.nLimit);
    if (command != AddressRefusal::kNone) return Refused(check, command);
    const bool twoWords = kind == KIND_ANALOG && IsTwoWordType(check.nType);
    // A two-word analog type also needs the following word within reach of the command, so its
    // highest usable start is one below the limit.
    if (uint32_t{check.nWord} + (twoWords ? 1 : 0) > check.nLimit) {
        return Refused(check, AddressRefusal::kBeyondCommand);
    }
    return check;
}

std::string AddressRefusalText(const AddressCheck& check, uint16_t kind, std::string_view address,
                               AddressUse use) {
    // Split afresh because the check keeps only 16 characters of a field, while the message should
    // quote all of it.
    const std::vector<std::string> fields = FieldTexts(address);
    const std::string areaName = fields[0];
    // The guards matter for refusals made before the split succeeded, when there may be fewer than
    // three fields.
    const std::string word = fields.size() > 1 ? fields[1] : std::string();
    const std::string typeName = fields.size() > 2 ? fields[2] : std::string();
    const AreaInfo* area = FindArea(check.nArea);
    // For "10.F" the dot is at 2, so the text starts at 3: "F". Without a dot, as in "100", the
    // minimum is 2 and the start is 3, the end, giving an empty text; npos + 1 alone would wrap to
    // 0 and return the whole word. An empty word does wrap to 0, which is still a valid start.
    const std::string bitText = word.substr(std::min(word.find('.'), word.size() - 1) + 1);
    const auto all = [](const auto&) { return true; };
    switch (check.refusal) {
        case AddressRefusal::kNone:
            return {};
        case AddressRefusal::kBadKind:
            return "kind " + std::to_string(kind) + " is neither analog nor digital";
        case AddressRefusal::kEmpty:
            return "empty address";
        case AddressRefusal::kNotThreeFields:
            return "address " + Quoted(address) + " is not AREA:WORD:TYPE";
        case AddressRefusal::kUnknownArea:
            return "unknown area " + Quoted(areaName) + " (" + Names(AreaCodeTable, all) + ")";
        case AddressRefusal::kUnknownType:
            return "unknown data type " + Quoted(typeName) + " (" + Names(DataTypeTable, all) + ")";
        case AddressRefusal::kBitMissing:
            return "a digital tag in " + areaName + " needs a bit: " + areaName + ":WORD.BIT:BIT";
        case AddressRefusal::kBadBit:
            return "bit " + Quoted(bitText) + " is not one hexadecimal digit 0 to F";
        case AddressRefusal::kBitNotAllowed:
            return kind == KIND_DIGITAL ? "a bit number is only possible in " +
                                              AreaList([](const AreaInfo& a) { return a.bBitForm; })
                                        : std::string("an analog tag has no bit number");
        case AddressRefusal::kWordNotDecimal:
            // Without a dot, find gives npos and substr keeps the whole field.
            return "word " + Quoted(word.substr(0, word.find('.'))) + " is not a decimal number";
        case AddressRefusal::kWordAbove65535:
            return "word " + word.substr(0, word.find('.')) + " is above 65535";
        case AddressRefusal::kWordTooLong:
            return "word field " + Quoted(word) + " is longer than " +
                   std::to_string(kMaxWordField) + " characters";
        case AddressRefusal::kDigitalNotBit:
            return "a digital tag has type BIT";
        case AddressRefusal::kAnalogBit:
            return "an analog tag needs a numeric type (" +
                   Names(DataTypeTable, [](const TypeInfo& t) { return t.nCode != TYPE_BIT; }) +
                   ")";
        case AddressRefusal::kNoReadCommand:
            // A tag is told the consequence for its value; a single read is told only that no
            // command exists.
            return use == AddressUse::kTag
                       ? "area " + areaName + " cannot be read, so the tag would never get a value"
                       : "area " + areaName + " cannot be read: no command reads it";
        case AddressRefusal::kContactsDigital:
            return "area " + areaName + " holds contacts, which are read as digital tags only";
        case AddressRefusal::kNoWriteCommand:
            // This is a word area, neither bit-form nor contact-read, so the message points to the
            // areas where a single contact can be written.
            if (kind == KIND_DIGITAL && area != nullptr && !area->bBitForm && !area->bContactRead) {
                return "no command writes a digital tag in " + areaName +
                       "; single contacts are written in " +
                       AreaList([](const AreaInfo& a) { return a.bBitForm && a.write.Exists(); });
            }
            // The areas with a known physical reason are matched by name first. Of the rest, a
            // zero cContact means the driver lacks the command, and otherwise the controller's
            // error 60 is given.
            return "the controller takes no writes to " + areaName + ": " +
                   (areaName == "X"                      ? "X holds input contacts, set by the wiring"
                    : areaName == "T" || areaName == "C" ? areaName +
                                                               " contacts are set by the "
                                                               "controller's timers and counters"
                    : area != nullptr && area->cContact == 0
                        ? "the driver has no write command for " + areaName
                        : std::string("it refuses them with error 60"));
        case AddressRefusal::kBeyondCommand:
            return area != nullptr ? BeyondText(check, *area, kind, use, typeName) : std::string();
    }
    return "address " + Quoted(address) + " is not served";
}

}  // namespace mewtocol
