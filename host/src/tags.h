// Tag files: one tag per line, "name,kind,address" (kind analog or digital); "#" starts a comment
// line; blank lines are skipped.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelhost {

inline constexpr size_t kMaxTagName = 31;
inline constexpr size_t kMaxAddress = 255;

struct TagEntry {
    std::string name;
    uint16_t kind = 0;  // korvel::KIND_ANALOG or KIND_DIGITAL
    std::string address;
    int line = 0;  // where it came from; 0 when not from a file
};

struct TagFileError {
    int line;
    std::string reason;
};

struct TagFile {
    std::vector<TagEntry> tags;        // the good lines
    std::vector<TagFileError> errors;  // the bad ones, in file order
};

TagFile ParseTagFile(std::istream& in);

// What an address is for (mewtocol::AddressUse, in the host's words).
enum class AddressUse {
    kPoll,   // a polled tag
    kRead,   // a one-shot read
    kWrite,  // a one-shot write
};

// Why the driver would not serve this address for the use, or nothing when it would: the
// driver's own check (mewtocol/address_check.h), so that the host accepts exactly what the
// driver serves, and says up front what the driver would only skip.
std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address,
                                        AddressUse use = AddressUse::kPoll);

// Kind of a one-shot read or write given only an address: digital for a bit-form or BIT address.
uint16_t KindForAddress(std::string_view address);

// The data-type name of an address ("U16" for "D:100:U16"); empty when there is none.
std::string AddressType(std::string_view address);

// The name of the address's area ("D" for "D:100:U16"); empty when there is none.
std::string AddressArea(std::string_view address);

}  // namespace korvelhost
