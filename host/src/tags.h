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

// Why the driver would never deliver a value for this address, or nothing when it would. The
// driver skips such tags without a word, so the host says it up front. With `mustBeReadable`
// false only the form is checked (areas without a read command pass).
std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address,
                                        bool mustBeReadable = true);

// Kind of a one-shot read or write given only an address: digital for a bit-form or BIT address.
uint16_t KindForAddress(std::string_view address);

// The data-type name of an address ("U16" for "D:100:U16"); empty when there is none.
std::string AddressType(std::string_view address);

}  // namespace korvelhost
