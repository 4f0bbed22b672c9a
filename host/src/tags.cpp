#include "host/src/tags.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "abi/host_interface.h"
#include "mewtocol/address.h"
#include "mewtocol/address_check.h"
#include "mewtocol/areas.h"
#include "mewtocol/codec.h"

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

// The fields as the driver splits them (blanks dropped, ':' a separator), but every separator
// counts, so that "D::1:U16" shows as four fields, one empty, instead of passing for "D:1:U16".
std::vector<std::string> Fields(std::string_view address) {
    std::string normal = mewtocol::NormalizeAddress(address);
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

}  // namespace

std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address, AddressUse use) {
    // The host's own field: the driver reads an address of at most this many characters.
    if (address.size() > kMaxAddress) return "address longer than 255 characters";
    const mewtocol::AddressUse driverUse = use == AddressUse::kWrite ? mewtocol::AddressUse::kWrite
                                           : use == AddressUse::kRead
                                               ? mewtocol::AddressUse::kReadOnce
                                               : mewtocol::AddressUse::kTag;
    const mewtocol::AddressCheck check = mewtocol::CheckAddressFor(kind, address, driverUse);
    if (check.Ok()) return std::nullopt;
    return mewtocol::AddressRefusalText(check, kind, address, driverUse);
}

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
