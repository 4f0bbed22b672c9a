// A tag as the host keeps it, and the host's up-front address check. Tag files are read in
// tag_file.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mewtocol/address_check.h"

namespace korvelhost {

// Bytes of a name in code page 936, the form in which it crosses the binary interface: 31, or 15
// Chinese characters.
inline constexpr size_t kMaxTagName = 31;
inline constexpr size_t kMaxAddress = 255;

struct TagEntry {
    TagEntry() = default;
    // A tag made in code, as it would come from a file line.
    TagEntry(std::string tagName, uint16_t tagKind, std::string tagAddress, int fileLine = 0)
        : name(std::move(tagName)),
          kind(tagKind),
          address(std::move(tagAddress)),
          line(fileLine),
          written(address),
          place(mewtocol::CheckAddressFor(kind, address, mewtocol::AddressUse::kTag)) {}

    std::string name;     // UTF-8; the channel hands it to the driver in code page 936
    uint16_t kind = 0;    // korvel::KIND_ANALOG or KIND_DIGITAL
    std::string address;  // the driver's form ("D:100:U16")
    int line = 0;         // where it came from; 0 when not from a file
    std::string written;  // the address as the file wrote it ("DT100", "d:100:u16")
    // The engine's parse of `address` (area, word, bit, type), made once when the tag was read;
    // nothing splits the address string again.
    mewtocol::AddressCheck place;
    // The file's other columns (description, unit...): their names (from the header row, else
    // "column 4"...) and this tag's values, one each, the same names for every tag of a file.
    std::vector<std::string> extraColumns;
    std::vector<std::string> extra;
};

// The extra columns of several tag lists (one per channel) as one set of columns, for outputs
// that show all channels alike: the names in the order first seen, a name that one list repeats
// kept as often as it repeats it, and each tag's values in that order, empty where its list has
// no such column.
class ExtraColumns {
  public:
    void Add(int channel, const std::vector<TagEntry>& tags);
    const std::vector<std::string>& Names() const noexcept { return m_names; }
    // One value per name; all empty for a tag that was not added.
    std::vector<std::string> Of(int channel, const std::string& tag) const;

  private:
    std::vector<std::string> m_names;
    std::map<std::pair<int, std::string>, std::vector<std::string>> m_values;
};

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

// The same check, with the parse it made: where the address lies as far as the check got, and
// why it is refused (nothing when it is served).
struct CheckedPlace {
    mewtocol::AddressCheck place;
    std::optional<std::string> problem;
};
CheckedPlace CheckPlace(uint16_t kind, std::string_view address,
                        AddressUse use = AddressUse::kPoll);

// Kind of a one-shot read or write given only an address: digital for a bit-form or BIT address.
uint16_t KindForAddress(std::string_view address);

// The name of the address's area ("D" for "D:100:U16"); empty when there is none.
std::string AddressArea(std::string_view address);

}  // namespace korvelhost
