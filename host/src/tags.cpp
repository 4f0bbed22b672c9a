#include "host/src/tags.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "abi/host_interface.h"

namespace korvelhost {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Blanks do not count in addresses, as in the driver.
std::string WithoutBlanks(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ') out += c;
    }
    return out;
}

std::vector<std::string> SplitColons(const std::string& s) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t colon = s.find(':', start);
        fields.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return fields;
}

bool IsRelayArea(std::string_view area) {
    return area == "X" || area == "Y" || area == "R" || area == "L";
}

constexpr std::array<std::string_view, 13> kAreas = {"X", "Y",  "R",  "L", "T",  "C", "LD",
                                                     "F", "IX", "IY", "D", "SV", "EV"};
constexpr std::array<std::string_view, 6> kTypes = {"BIT", "U16", "I16", "U32", "I32", "FLOAT"};

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

}  // namespace

std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address,
                                        bool mustBeReadable) {
    if (address.empty()) return "empty address";
    if (address.size() > kMaxAddress) return "address longer than 255 characters";
    std::string text = WithoutBlanks(address);
    auto fields = SplitColons(text);
    if (fields.size() != 3) return "address \"" + std::string(address) + "\" is not AREA:WORD:TYPE";
    const std::string& area = fields[0];
    std::string word = fields[1];
    const std::string& type = fields[2];
    if (std::find(kAreas.begin(), kAreas.end(), area) == kAreas.end()) {
        return "unknown area \"" + area + "\" (X Y R L T C LD F IX IY D SV EV)";
    }
    if (std::find(kTypes.begin(), kTypes.end(), type) == kTypes.end()) {
        return "unknown data type \"" + type + "\" (BIT U16 I16 U32 I32 FLOAT)";
    }
    size_t dot = word.find('.');
    if (kind == korvel::KIND_DIGITAL && IsRelayArea(area)) {
        if (dot == std::string::npos) {
            return "a digital tag in " + area + " needs a bit: " + area + ":WORD.BIT:BIT";
        }
        std::string bit = word.substr(dot + 1);
        if (bit.size() != 1 || !std::isxdigit(static_cast<unsigned char>(bit[0]))) {
            return "bit \"" + bit + "\" is not one hexadecimal digit 0 to F";
        }
        word.resize(dot);
    } else if (dot != std::string::npos) {
        return kind == korvel::KIND_DIGITAL ? "a bit number is only possible in X, Y, R and L"
                                            : "an analog tag has no bit number";
    }
    if (!AllDigits(word)) return "word \"" + word + "\" is not a decimal number";
    if (word.size() > 5 || std::stoul(word) > 65535) return "word " + word + " is above 65535";
    if (mustBeReadable && (area == "T" || area == "C" || area == "IX" || area == "IY")) {
        return "area " + area + " cannot be read, so the tag would never get a value";
    }
    if (kind == korvel::KIND_DIGITAL && type != "BIT") return "a digital tag has type BIT";
    if (kind == korvel::KIND_ANALOG && type == "BIT") {
        return "an analog tag needs a numeric type (U16 I16 U32 I32 FLOAT)";
    }
    return std::nullopt;
}

uint16_t KindForAddress(std::string_view address) {
    std::string text = WithoutBlanks(address);
    auto fields = SplitColons(text);
    bool bitForm = fields.size() >= 2 && fields[1].find('.') != std::string::npos;
    bool bitType = fields.size() >= 3 && fields[2] == "BIT";
    return bitForm || bitType ? korvel::KIND_DIGITAL : korvel::KIND_ANALOG;
}

std::string AddressType(std::string_view address) {
    auto fields = SplitColons(WithoutBlanks(address));
    return fields.size() >= 3 ? fields[2] : std::string();
}

TagFile ParseTagFile(std::istream& in) {
    TagFile file;
    std::set<std::string> names;
    std::string raw;
    int lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        auto fail = [&](std::string reason) {
            file.errors.push_back({lineNumber, std::move(reason)});
        };
        std::vector<std::string_view> fields;
        size_t start = 0;
        while (true) {
            size_t comma = line.find(',', start);
            fields.push_back(Trim(line.substr(start, comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (fields.size() != 3) {
            fail("expected 3 fields (name,kind,address), found " + std::to_string(fields.size()));
            continue;
        }
        TagEntry tag;
        tag.name = std::string(fields[0]);
        tag.address = std::string(fields[2]);
        tag.line = lineNumber;
        std::string kind = Lower(fields[1]);
        if (tag.name.empty()) {
            fail("empty tag name");
            continue;
        }
        if (tag.name.size() > kMaxTagName) {
            fail("tag name \"" + tag.name + "\" is longer than 31 characters");
            continue;
        }
        if (kind == "analog") {
            tag.kind = korvel::KIND_ANALOG;
        } else if (kind == "digital") {
            tag.kind = korvel::KIND_DIGITAL;
        } else {
            fail("kind \"" + std::string(fields[1]) + "\" is neither analog nor digital");
            continue;
        }
        if (auto problem = CheckAddress(tag.kind, tag.address)) {
            fail(*problem);
            continue;
        }
        if (!names.insert(tag.name).second) {
            fail("tag name \"" + tag.name + "\" is used twice");
            continue;
        }
        file.tags.push_back(std::move(tag));
    }
    return file;
}

}  // namespace korvelhost
