/*
 * Turns the bytes of a CSV tag list into checked tags, or into errors that carry line numbers. The
 * bytes are decoded to UTF-8, the separator is picked from the first row with content, and
 * RecordReader then hands out one record at a time. The first record that isn't empty may set the
 * column map; the others go through ParseRow, which stops at a row's first problem. A bad row
 * leaves the rest to be read, while a decoding error or a header without a name or address column
 * ends the parse. The extra columns are evened out last, when the widest row is known.
 */
#include "hostcore/tag_file.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

#include "abi/host_interface.h"
#include "hostcore/files.h"
#include "hostcore/text.h"
#include "mewtocol/address.h"
#include "mewtocol/notation.h"
#include "platform/utf8.h"

namespace korvelhost {
namespace {

constexpr const char* kExampleRow =
    "(for example \"温度,analog,D:100:U16\" or \"温度,analog,DT100\")";
constexpr const char* kExampleHeader =
    "(for example \"名称,类型,地址,描述\" or \"name,kind,address,description\")";
constexpr const char* kCodePage936 = "code page 936 (GBK)";

// ---- Encoding ----------------------------------------------------------------------------------

int LineAt(std::string_view text, size_t offset) {
    // Lines count from 1, and a newline at `offset` itself still belongs to the line it ends.
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// UTF-16 after its byte-order mark; nothing at an odd length or a lone surrogate.
std::optional<std::string> FromUtf16(std::string_view bytes, bool bigEndian, size_t& bad) {
    std::string out;
    // The bytes go through unsigned char because a plain char above 0x7F may be negative, and its
    // sign bits would spoil the combined value.
    auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // Set before any check, so that on failure it holds the start of the broken unit or pair.
        // It counts from after the byte-order mark, which is why Decode adds 2.
        bad = i;
        if (i + 1 >= bytes.size()) return std::nullopt;
        uint32_t code = unit(i);
        if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return std::nullopt;
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low half; the loop's own step covers the high one.
            i += 2;
        }
        platform::AppendUtf8(out, code);
    }
    return out;
}

// `text` is of use only while `error` is empty. `encoding` stays empty for UTF-8, and TagFileNotes
// then has nothing to tell.
struct Decoded {
    std::string text;      // UTF-8
    std::string encoding;  // as TagFile::encoding
    std::optional<TagFileError> error;
};

// Tries a UTF-16 byte-order mark first, then UTF-8, then code page 936. UTF-8 has to come before
// the code page: its multi-byte text can often be read as GBK pairs too, while Chinese GBK text is
// seldom valid UTF-8.
Decoded Decode(std::string_view bytes) {
    Decoded result;
    const bool littleEndian = bytes.substr(0, 2) == "\xFF\xFE";
    if (littleEndian || bytes.substr(0, 2) == "\xFE\xFF") {
        size_t bad = 0;
        auto text = FromUtf16(bytes.substr(2), !littleEndian, bad);
        if (!text) {
            result.error = TagFileError{1, "broken UTF-16 at byte " + std::to_string(bad + 2) +
                                               "; save the file as \"CSV UTF-8\""};
            return result;
        }
        result.text = std::move(*text);
        result.encoding = "UTF-16";
        return result;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    const size_t nonUtf8 = platform::FirstNonUtf8(bytes);
    // An offset equal to the size means that no bad byte was found. Plain ASCII and an empty file
    // end here as well.
    if (nonUtf8 == bytes.size()) {
        result.text = std::string(bytes);
        return result;
    }
    size_t bad = 0;
    if (auto text = Cp936ToUtf8(bytes, &bad)) {
        result.text = std::move(*text);
        result.encoding = kCodePage936;
        return result;
    }
    // The reading that got further is likely the one the file meant: it fails at the byte to fix.
    const size_t at = std::max(bad, nonUtf8);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[at]));
    result.error = TagFileError{
        LineAt(bytes, at), std::string("byte ") + byte + " (byte " + std::to_string(at + 1) +
                               " of the file) is neither UTF-8 nor " + kCodePage936 +
                               " text; save the file as \"CSV UTF-8\" or plain \"CSV\" in Excel"};
    return result;
}

// ---- Rows --------------------------------------------------------------------------------------

struct Record {
    // The line on which the record starts; a quoted field may carry the record over several more.
    int line = 0;
    std::vector<std::string> fields;
    std::string problem;  // a quote out of place
};

// RFC 4180 records: quoted fields may hold separators, line breaks and doubled quotes; blanks
// around fields are dropped; "#" at the start of a field or after a blank, outside quotes,
// comments out the rest of the line.
class RecordReader {
  public:
    RecordReader(std::string_view text, char separator) : m_text(text), m_separator(separator) {}

    // Returns false only at the end of the text. A record has at least one field, so a blank line
    // comes out as a single empty field, which the caller skips by Empty. A separator at the end
    // of a line adds an empty field: "a,b," gives three.
    bool Next(Record& record) {
        if (m_at >= m_text.size()) return false;
        record = Record{};
        record.line = m_line;
        while (true) {
            record.fields.push_back(Field(record));
            if (At(m_separator)) {
                ++m_at;
                continue;
            }
            if (At('#')) SkipComment();
            if (AtLineEnd()) SkipLineEnd();
            return true;
        }
    }

  private:
    bool At(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    bool AtLineEnd() const { return At('\n') || At('\r'); }
    bool AtFieldEnd() const { return m_at >= m_text.size() || At(m_separator) || AtLineEnd(); }
    // A tab that separates fields is not a blank; otherwise SkipBlanks would swallow empty columns
    // and shift the later ones to the left.
    bool IsBlank(char c) const { return (c == ' ' || c == '\t') && c != m_separator; }
    void SkipBlanks() {
        while (m_at < m_text.size() && IsBlank(m_text[m_at])) ++m_at;
    }
    // "\r\n", a lone "\n" and a lone "\r" each count as one line.
    void SkipLineEnd() {
        if (At('\r') && m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n') ++m_at;
        ++m_at;
        ++m_line;
    }
    void SkipComment() {
        while (m_at < m_text.size() && !AtLineEnd()) ++m_at;
    }

    std::string Field(Record& record) {
        SkipBlanks();
        if (At('"')) return Quoted(record);
        std::string field;
        while (!AtFieldEnd()) {
            const char c = m_text[m_at];
            // "pump#2" stays whole, while "pump #2" ends as "pump". The position is left on the
            // "#", where Next finds it and skips the comment.
            if (c == '#' && (field.empty() || IsBlank(field.back()))) break;
            field += c;
            ++m_at;
        }
        while (!field.empty() && IsBlank(field.back())) field.pop_back();
        return field;
    }

    // Takes the text between the quotes as it stands, blanks included, and turns each doubled
    // quote into one. Faults go into record.problem rather than stopping the reader, and ParseRow
    // refuses the row for them.
    std::string Quoted(Record& record) {
        const int opened = m_line;
        std::string field;
        ++m_at;
        while (true) {
            // An unclosed quote has taken in the rest of the text, so this is the last record. The
            // message names the opening line because that is where the mistake can be found.
            if (m_at >= m_text.size()) {
                record.problem = "the quote opened on line " + std::to_string(opened) +
                                 " is never closed (a quote inside a field is written twice: "
                                 "\"say \"\"on\"\"\")";
                return field;
            }
            const char c = m_text[m_at];
            if (c == '"') {
                if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '"') {
                    field += '"';
                    m_at += 2;
                    continue;
                }
                ++m_at;
                break;
            }
            // In a "\r\n" pair only the "\n" is counted, so that m_line moves by one and later
            // errors keep the right line.
            if (c == '\n' ||
                (c == '\r' && !(m_at + 1 < m_text.size() && m_text[m_at + 1] == '\n'))) {
                ++m_line;
            }
            field += c;
            ++m_at;
        }
        SkipBlanks();
        // The stray text is read up to the next separator or line end, so the following records
        // still start in the right place.
        if (!AtFieldEnd() && !At('#')) {
            if (record.problem.empty()) {
                record.problem =
                    "text after the closing quote of a field (a quote inside a "
                    "field is written twice: \"say \"\"on\"\"\")";
            }
            while (!AtFieldEnd()) field += m_text[m_at++];
        }
        return field;
    }

    // A view, not a copy: the decoded text must outlive the reader, as it does in ParseTagText.
    std::string_view m_text;
    char m_separator;
    size_t m_at = 0;
    int m_line = 1;
};

// ',' unless the first row that holds anything separates more often by ';' or tabs.
char DetectSeparator(std::string_view text) {
    size_t counts[3] = {0, 0, 0};
    const char separators[3] = {',', ';', '\t'};
    bool quoted = false, content = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled quote flips this twice and so leaves it as it was. Separators inside quotes
        // are not counted.
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '#' &&
            (i == 0 || std::string_view(" \t\r\n,;").find(text[i - 1]) != std::string_view::npos)) {
            while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // Rows before the first content, such as blank lines, comment lines or bare
            // separators, have their counts thrown away; the first row with content decides alone.
            if (content) break;
            counts[0] = counts[1] = counts[2] = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) counts[k] += c == separators[k];
        if (c != ' ' && c != '\t' && c != ',' && c != ';') content = true;
    }
    // max_element gives the first of equal counts, so a tie goes to the comma, then to the
    // semicolon. "a;b;c,d" counts 1, 2 and 0 and picks ';'.
    const auto most = std::max_element(std::begin(counts), std::end(counts));
    return *most == 0 ? ',' : separators[most - std::begin(counts)];
}

// ---- Columns -----------------------------------------------------------------------------------

enum class Role { kOther, kName, kKind, kAddress };

// The header is lower-cased before the lookup, so Latin letters in the table's keys must be lower
// case or they would never match.
Role RoleOf(const std::string& header) {
    static const std::map<std::string, Role> kWords = {
        {"name", Role::kName},       {"tag", Role::kName},           {"tag name", Role::kName},
        {"tagname", Role::kName},    {"名称", Role::kName},          {"名字", Role::kName},
        {"标签", Role::kName},       {"标签名", Role::kName},        {"标签名称", Role::kName},
        {"变量名", Role::kName},     {"变量名称", Role::kName},      {"kind", Role::kKind},
        {"type", Role::kKind},       {"类型", Role::kKind},          {"种类", Role::kKind},
        {"address", Role::kAddress}, {"addr", Role::kAddress},       {"地址", Role::kAddress},
        {"plc地址", Role::kAddress}, {"寄存器地址", Role::kAddress},
    };
    auto it = kWords.find(AsciiLower(header));
    return it == kWords.end() ? Role::kOther : it->second;
}

// The defaults are the fixed layout of a file without a header: name, kind, address, then extras.
// Only HeaderColumns stores -1.
struct Columns {
    int name = 0, kind = 1, address = 2;  // -1: no such column
    std::vector<int> extra;               // with a header: the other columns, in order
    bool header = false;
    size_t width = 0;  // with a header: the columns it names (empty names at its end left out)
};

// The column map of a header row, or nothing when `record` is not one: a header names at least
// two of the columns name, kind and address.
std::optional<Columns> HeaderColumns(const Record& record, TagFile& file) {
    Columns columns{-1, -1, -1, {}, true, 0};
    int known = 0;
    for (size_t i = 0; i < record.fields.size(); ++i) {
        const Role role = RoleOf(record.fields[i]);
        int* slot = role == Role::kName      ? &columns.name
                    : role == Role::kKind    ? &columns.kind
                    : role == Role::kAddress ? &columns.address
                                             : nullptr;
        // The first column with a role keeps it. A second "name" column finds the slot taken and
        // becomes an extra column.
        if (slot && *slot < 0) {
            *slot = static_cast<int>(i);
            ++known;
        } else if (!record.fields[i].empty() || i + 1 < record.fields.size()) {
            columns.extra.push_back(static_cast<int>(i));
            file.extraColumns.push_back(record.fields[i]);
        }
    }
    if (known < 2) {
        // The scan has already put this row's fields into the file as column names. They must go
        // again, since the row is data and will be parsed as such.
        file.extraColumns.clear();
        return std::nullopt;
    }
    // Empty column names at the end are cells Excel exports for nothing.
    while (!columns.extra.empty() && file.extraColumns.back().empty()) {
        // Both lists shrink together, because entry i of one names the column held in entry i of
        // the other.
        columns.extra.pop_back();
        file.extraColumns.pop_back();
    }
    // A missing column is -1 and adds 0 here, so it doesn't affect the width; an address in column
    // 2 makes the width at least 3.
    for (int column : {columns.name, columns.kind, columns.address}) {
        columns.width = std::max(columns.width, static_cast<size_t>(column + 1));
    }
    if (!columns.extra.empty()) {
        columns.width = std::max(columns.width, static_cast<size_t>(columns.extra.back() + 1));
    }
    return columns;
}

// ---- One tag -----------------------------------------------------------------------------------

// The kind a file names: 0 for an empty field (the address decides), nothing for no kind.
std::optional<uint16_t> ParseKind(const std::string& text) {
    static const std::map<std::string, uint16_t> kKinds = {
        {"", 0},
        {"analog", korvel::KIND_ANALOG},
        {"a", korvel::KIND_ANALOG},
        {"模拟", korvel::KIND_ANALOG},
        {"模拟量", korvel::KIND_ANALOG},
        {"digital", korvel::KIND_DIGITAL},
        {"d", korvel::KIND_DIGITAL},
        {"数字", korvel::KIND_DIGITAL},
        {"数字量", korvel::KIND_DIGITAL},
        {"开关量", korvel::KIND_DIGITAL},
    };
    auto it = kKinds.find(AsciiLower(text));
    if (it == kKinds.end()) return std::nullopt;
    return it->second;
}

// The right form of an address for the area the user meant, in both notations.
std::string AddressExample(uint16_t kind, const std::string& address) {
    // Order matters in the table: the first entry of a kind is the fallback for an area that has
    // no entry of that kind. An analog tag on area T is therefore shown "D:100:U16".
    struct Example {
        const char* area;
        uint16_t kind;
        const char* driver;
        const char* maker;
    };
    static constexpr uint16_t A = korvel::KIND_ANALOG, B = korvel::KIND_DIGITAL;
    static constexpr Example kExamples[] = {
        {"D", A, "D:100:U16", "DT100"},       {"LD", A, "LD:5:U16", "LD5"},
        {"F", A, "F:10:FLOAT", "FL10 FLOAT"}, {"SV", A, "SV:3:U16", "SV3"},
        {"EV", A, "EV:4:U16", "EV4"},         {"X", A, "X:0:U16", "WX0"},
        {"Y", A, "Y:3:U16", "WY3"},           {"R", A, "R:5:U16", "WR5"},
        {"L", A, "L:2:U16", "WL2"},           {"R", B, "R:10.F:BIT", "R10F"},
        {"X", B, "X:1.A:BIT", "X1A"},         {"Y", B, "Y:0.5:BIT", "Y5"},
        {"L", B, "L:0.3:BIT", "L3"},          {"T", B, "T:5:BIT", "T5"},
        {"C", B, "C:12:BIT", "C12"},
    };
    const std::string area = AddressArea(address);
    const Example* chosen = nullptr;
    for (const Example& e : kExamples) {
        if (e.kind != kind) continue;
        if (!chosen) chosen = &e;  // the first of the kind when the area has none
        if (area == e.area) {
            chosen = &e;
            break;
        }
    }
    return std::string("(for example \"") + chosen->driver + "\" or \"" + chosen->maker + "\")";
}

// Why the name cannot go to the driver, or nothing.
std::optional<std::string> NameProblem(const std::string& name) {
    if (name.empty()) return std::string("empty tag name ") + kExampleRow;
    const std::string example = " (for example \"1号炉出口温度\")";
    // Bytes of multi-byte UTF-8 characters are 0x80 or more, so only ASCII control characters
    // match. Without the cast, a signed char would make those bytes negative and every Chinese
    // name would fail.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return "tag name \"" + name + "\" holds a line break or control character" + example;
    }
    std::optional<std::string> cp936 = Utf8ToCp936(name);
    if (!cp936) {
        return "tag name \"" + name +
               "\" holds a character that code page 936, in which names reach the driver, "
               "does not have" +
               example;
    }
    // The length is measured in code page 936, not in UTF-8: 15 Chinese characters take 30 bytes
    // there but 45 in UTF-8.
    if (cp936->size() > kMaxTagName) {
        return "tag name \"" + name + "\" is longer than 31 bytes in code page 936 (15 Chinese " +
               "characters): " + std::to_string(cp936->size()) + " bytes" + example;
    }
    return std::nullopt;
}

// The tag of a data row, or why not.
struct RowOutcome {
    std::optional<TagEntry> tag;
    std::string problem;
};

std::string TrimBlanks(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A column that doesn't exist and a row too short to reach it both read as an empty field. A file
// without a kind column relies on this, as an empty kind leaves the choice to the address.
std::string FieldAt(const std::vector<std::string>& fields, int column) {
    return column >= 0 && static_cast<size_t>(column) < fields.size() ? fields[column] : "";
}

// Checks in the order quotes, field count, name, kind, address, and reports the first failure
// only. `out.tag` is set at the very end, so a failed row can't hand on a half-filled tag.
RowOutcome ParseRow(const Record& record, const Columns& columns) {
    RowOutcome out;
    auto fail = [&](std::string problem) {
        out.problem = std::move(problem);
        return out;
    };
    if (!record.problem.empty()) return fail(record.problem);
    // Empty fields at the end don't count, but the first three always do when present: "a,analog,"
    // is then told of its empty address, not of a wrong number of fields. With a header the empty
    // ones go altogether, and only a filled field beyond the header's width is refused.
    size_t used = record.fields.size();
    while (used > 3 && record.fields[used - 1].empty()) --used;
    if (columns.header) {
        while (used > 0 && record.fields[used - 1].empty()) --used;
        if (used > columns.width) {
            return fail("field " + std::to_string(used) + " has no column in the header row, " +
                        "which names " + std::to_string(columns.width) +
                        ": name it there or remove it " + kExampleHeader);
        }
    } else if (used < 3) {
        return fail("expected 3 fields (name,kind,address), found " + std::to_string(used) + " " +
                    kExampleRow);
    }
    TagEntry tag;
    tag.line = record.line;
    // Blanks around a name count nowhere else, even inside quotes.
    tag.name = TrimBlanks(FieldAt(record.fields, columns.name));
    tag.written = FieldAt(record.fields, columns.address);
    if (auto problem = NameProblem(tag.name)) return fail(*problem);

    const std::string kindText = FieldAt(record.fields, columns.kind);
    std::optional<uint16_t> kind = ParseKind(kindText);
    if (!kind) {
        return fail("kind \"" + kindText + "\" is neither analog nor digital " +
                    "(for example \"温度,analog,D:100:U16\" or \"泵,digital,R10F\")");
    }
    if (tag.written.empty()) return fail(std::string("empty address ") + kExampleRow);
    const bool maker = mewtocol::TranslateMakerAddress(tag.written).has_value();
    const std::string address = DriverFormOf(tag.written);
    // Text with a colon passes even when it is malformed; CheckPlace below judges it with a more
    // exact message.
    if (!maker && tag.written.find(':') == std::string::npos) {
        return fail("address \"" + tag.written +
                    "\" is neither AREA:WORD:TYPE nor the controller's notation " +
                    AddressExample(*kind != 0 ? *kind : korvel::KIND_ANALOG, address));
    }
    const uint16_t implied = KindForAddress(address);
    // Kind 0 came from an empty field, so the kind the address implies is taken.
    tag.kind = *kind != 0 ? *kind : implied;
    // The controller's notation itself says word or contact, so "analog" with R10F is refused here
    // with both forms explained. Addresses in the driver's form are left to CheckPlace.
    if (maker && implied != tag.kind) {
        const bool word = implied == korvel::KIND_ANALOG;
        return fail("\"" + tag.written + "\" names a " + (word ? "word" : "contact") + " (" +
                    address + "), which is read as " + (word ? "an analog" : "a digital") +
                    " tag; a " + (word ? "digital" : "analog") + " tag names a " +
                    (word ? "contact " : "word ") + AddressExample(tag.kind, address));
    }
    CheckedPlace checked = CheckPlace(tag.kind, address);
    if (checked.problem) return fail(*checked.problem + " " + AddressExample(tag.kind, address));
    // The one parse of the tag's address, kept with it.
    tag.place = checked.place;
    // The address is written anew from the parsed place, so different spellings of one place end
    // up with the same text; `written` keeps what the user typed.
    tag.address = mewtocol::FormatAddress(tag.kind, tag.place.nArea, tag.place.nWord,
                                          tag.place.nBit, tag.place.nType);

    if (columns.header) {
        for (int column : columns.extra) tag.extra.push_back(FieldAt(record.fields, column));
    } else {
        // `used` is at least 3 here, because shorter rows were refused above. The range can't run
        // backwards.
        tag.extra.assign(record.fields.begin() + 3, record.fields.begin() + used);
    }
    out.tag = std::move(tag);
    return out;
}

// A record with a quote problem is not empty even when its fields are: a lone quote mark must
// reach ParseRow to be reported.
bool Empty(const Record& record) {
    return record.problem.empty() && std::all_of(record.fields.begin(), record.fields.end(),
                                                 [](const std::string& f) { return f.empty(); });
}

// Every tag with the same other columns, each with a name. Without a header the rows may carry
// different numbers of them.
void NameTheOtherColumns(TagFile& file, const Columns& columns) {
    // With a header, tags have exactly as many extras as columns.extra has entries, so the width
    // can't exceed that list and the lookup below stays in range. Without one, the longest row
    // sets it.
    size_t width = file.extraColumns.size();
    for (const TagEntry& tag : file.tags) width = std::max(width, tag.extra.size());
    file.extraColumns.resize(width);
    for (size_t i = 0; i < width; ++i) {
        // Positions count from 0 and the made-up names from 1, so the first extra of a file
        // without a header is "column 4".
        const size_t position = columns.header ? static_cast<size_t>(columns.extra[i]) : 3 + i;
        if (file.extraColumns[i].empty()) {
            file.extraColumns[i] = "column " + std::to_string(position + 1);
        }
    }
    for (TagEntry& tag : file.tags) {
        tag.extra.resize(width);
        tag.extraColumns = file.extraColumns;
    }
}

}  // namespace

TagFile ParseTagText(std::string_view bytes) {
    TagFile file;
    Decoded decoded = Decode(bytes);
    file.encoding = decoded.encoding;
    if (decoded.error) {
        file.errors.push_back(*decoded.error);
        return file;
    }
    RecordReader reader(decoded.text, DetectSeparator(decoded.text));
    Columns columns;
    bool first = true;
    std::map<std::string, int> names;  // name -> line
    Record record;
    while (reader.Next(record)) {
        if (Empty(record)) continue;
        // Only the first record that isn't empty can be a header; a similar row further down is
        // read as data.
        if (first) {
            first = false;
            if (std::optional<Columns> header = HeaderColumns(record, file)) {
                columns = *header;
                file.headerLine = record.line;
                // A header names at least two of the three columns, so at most one is missing. A
                // missing kind is no error, since the address can decide it.
                const char* missing = columns.name < 0      ? "name"
                                      : columns.address < 0 ? "address"
                                                            : nullptr;
                if (missing) {
                    file.errors.push_back({record.line, std::string("the header row has no ") +
                                                            missing + " column " + kExampleHeader});
                    return file;
                }
                continue;
            }
        }
        RowOutcome row = ParseRow(record, columns);
        if (!row.tag) {
            file.errors.push_back({record.line, row.problem});
            continue;
        }
        // A name already present keeps its first line, so a third use still points to the first.
        // Refused rows never get here, and their names stay free for a later row.
        auto [it, added] = names.emplace(row.tag->name, record.line);
        if (!added) {
            file.errors.push_back({record.line, "tag name \"" + row.tag->name +
                                                    "\" is used twice (first on line " +
                                                    std::to_string(it->second) + ")"});
            continue;
        }
        file.tags.push_back(std::move(*row.tag));
    }
    NameTheOtherColumns(file, columns);
    return file;
}

// This translates but doesn't check: text that isn't in the controller's notation comes back in
// upper case, valid or not.
std::string DriverFormOf(std::string_view written) {
    return mewtocol::TranslateMakerAddress(written).value_or(AsciiUpper(written));
}

TagFile ParseTagFile(std::istream& in) {
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseTagText(bytes);
}

TagFile ReadTagFile(const std::string& path) {
    std::string bytes;
    if (auto problem = ReadWholeFile(path, bytes)) {
        TagFile file;
        file.fileProblem = *problem;
        return file;
    }
    TagFile file = ParseTagText(bytes);
    // Said only when no row failed either; otherwise the row errors explain the lack of tags. A
    // file with just a header or comments "holds no tags", one of zero bytes "is empty".
    if (file.tags.empty() && file.errors.empty()) {
        file.fileProblem = std::string(bytes.empty() ? "is empty" : "holds no tags") +
                           ": a tag file names one tag a line " + kExampleRow;
    }
    return file;
}

std::vector<std::string> TagFileNotes(const std::string& path, const TagFile& file) {
    std::vector<std::string> notes;
    if (!file.encoding.empty()) notes.push_back(path + ": read as " + file.encoding);
    return notes;
}

}  // namespace korvelhost
