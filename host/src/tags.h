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

// What an address is for: each use adds its own demands to the form.
enum class AddressUse {
    kPoll,   // a polled tag: its area must have a read command, else it never gets a value
    kRead,   // a one-shot read: an area without a read command passes (nothing is then sent)
    kWrite,  // a one-shot write: an area without a write command passes (the driver refuses it)
};

// Why the driver would not serve this address as written, or nothing when it would. The driver
// parses leniently ("70000" is word 4464, "U8" no type at all) and skips what it cannot serve
// without a word, so the host says it up front. Beyond the form, a word must fit the number field
// of the command that reads (or writes) it: the driver would cut a longer number and name
// another word.
std::optional<std::string> CheckAddress(uint16_t kind, std::string_view address,
                                        AddressUse use = AddressUse::kPoll);

// Kind of a one-shot read or write given only an address: digital for a bit-form or BIT address.
uint16_t KindForAddress(std::string_view address);

// The data-type name of an address ("U16" for "D:100:U16"); empty when there is none.
std::string AddressType(std::string_view address);

// The name of the address's area ("D" for "D:100:U16"); empty when there is none.
std::string AddressArea(std::string_view address);

}  // namespace korvelhost
