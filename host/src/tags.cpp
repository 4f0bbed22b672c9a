#include "host/src/tags.h"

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

}  // namespace korvelhost
