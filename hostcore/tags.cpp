#include "hostcore/tags.h"

#include <algorithm>
#include <cctype>

#include "abi/host_interface.h"
#include "mewtocol/address.h"
#include "mewtocol/address_check.h"

namespace korvelhost {
namespace {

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

CheckedPlace CheckPlace(uint16_t kind, std::string_view address, AddressUse use) {
    CheckedPlace out;
    // The host's own field: the driver reads an address of at most this many characters.
    if (address.size() > kMaxAddress) {
        out.place.refusal = mewtocol::AddressRefusal::kNotThreeFields;
        out.problem = "address longer than 255 characters";
        return out;
    }
    const mewtocol::AddressUse driverUse = use == AddressUse::kWrite ? mewtocol::AddressUse::kWrite
                                           : use == AddressUse::kRead
                                               ? mewtocol::AddressUse::kReadOnce
                                               : mewtocol::AddressUse::kTag;
    out.place = mewtocol::CheckAddressFor(kind, address, driverUse);
    if (!out.place.Ok())
        out.problem = mewtocol::AddressRefusalText(out.place, kind, address, driverUse);
    return out;
}

std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address, AddressUse use) {
    return CheckPlace(kind, address, use).problem;
}

uint16_t KindForAddress(std::string_view address) {
    std::vector<std::string> fields = Fields(address);
    bool bitForm = fields.size() >= 2 && fields[1].find('.') != std::string::npos;
    bool bitType = fields.size() >= 3 && fields[2] == "BIT";
    return bitForm || bitType ? korvel::KIND_DIGITAL : korvel::KIND_ANALOG;
}

std::string AddressArea(std::string_view address) {
    return Fields(address)[0];
}

void ExtraColumns::Add(int channel, const std::vector<TagEntry>& tags) {
    for (const TagEntry& tag : tags) {
        std::vector<std::string>& values = m_values[{channel, tag.name}];
        for (size_t i = 0; i < tag.extra.size() && i < tag.extraColumns.size(); ++i) {
            // The n-th column of a name is the set's n-th column of that name.
            const std::string& name = tag.extraColumns[i];
            auto nth = std::count(tag.extraColumns.begin(), tag.extraColumns.begin() + i, name);
            size_t at = 0;
            for (; at < m_names.size(); ++at) {
                if (m_names[at] == name && nth-- == 0) break;
            }
            if (at == m_names.size()) m_names.push_back(name);
            if (values.size() <= at) values.resize(at + 1);
            values[at] = tag.extra[i];
        }
    }
}

std::vector<std::string> ExtraColumns::Of(int channel, const std::string& tag) const {
    std::vector<std::string> values;
    auto it = m_values.find({channel, tag});
    if (it != m_values.end()) values = it->second;
    values.resize(m_names.size());
    return values;
}

}  // namespace korvelhost
