// Tag files for the host: any bytes parse into good tags and reasons without a crash. Every good
// tag has a name of 1 to 31 bytes in code page 936 without surrounding blanks or control
// characters and used once, kind analog or digital, an address in the driver's form that the
// driver formats back the same, one value for each other column, and a line within the file, in
// file order. The host vouches that the driver will serve each good tag, so the driver's tag table
// must take it, and wherever the host accepts an address the driver's own parser must find the
// place the check found. The maker's notation always becomes a three-field address of the
// driver's letters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "abi/host_interface.h"
#include "hostcore/tag_file.h"
#include "hostcore/text.h"
#include "mewtocol/address.h"
#include "mewtocol/address_check.h"
#include "mewtocol/notation.h"
#include "mewtocol/tag_table.h"

namespace {

void Require(bool condition, const char* what, const std::string& detail) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_host_tags: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

// The lenient parse of the driver finds what the strict check found.
void RequireSamePlace(uint16_t kind, const std::string& address, mewtocol::AddressUse use) {
    const mewtocol::AddressCheck check = mewtocol::CheckAddressFor(kind, address, use);
    uint16_t area = 0, word = 0, bit = 0, type = 0;
    Require(mewtocol::ParseAddress(kind, address.c_str(), &area, &word, &bit, &type),
            "the driver does not parse an address the host accepts", address);
    Require(area == check.nArea && word == check.nWord && type == check.nType &&
                (!mewtocol::HasBitField(kind, area) || bit == check.nBit),
            "the driver parses another place than the check", address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const korvelhost::TagFile file = korvelhost::ParseTagFile(in);

    // Line ends as the reader counts them ("\r\n", "\n" or a lone "\r"); counted on the raw bytes,
    // which is an upper bound for UTF-16 and exact otherwise.
    int lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        lines +=
            text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    }

    std::set<std::string> names;
    int previous = 0;
    for (const korvelhost::TagEntry& tag : file.tags) {
        const auto cp936 = korvelhost::Utf8ToCp936(tag.name);
        Require(!tag.name.empty() && cp936 && cp936->size() <= korvelhost::kMaxTagName,
                "name length in code page 936", tag.name);
        Require(tag.name.front() != ' ' && tag.name.back() != ' ', "name blanks", tag.name);
        for (const char c : tag.name) {
            Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "control character",
                    tag.name);
        }
        Require(tag.extra.size() == file.extraColumns.size(), "other columns", tag.name);
        Require(names.insert(tag.name).second, "name used twice", tag.name);
        Require(tag.kind == korvel::KIND_ANALOG || tag.kind == korvel::KIND_DIGITAL, "kind",
                tag.name);
        Require(tag.address.size() <= korvelhost::kMaxAddress, "address length", tag.address);
        Require(tag.line > previous && tag.line <= lines, "line number", tag.name);
        previous = tag.line;

        uint16_t area = 0, word = 0, bit = 0, type = 0;
        Require(mewtocol::ParseAddress(tag.kind, tag.address.c_str(), &area, &word, &bit, &type),
                "the driver does not parse a tag the host accepts", tag.address);
        RequireSamePlace(tag.kind, tag.address, mewtocol::AddressUse::kTag);
        Require(tag.place.Ok() && tag.place.nArea == area && tag.place.nWord == word &&
                    tag.place.nType == type,
                "the tag's own parse is not the driver's", tag.address);
        mewtocol::CTagTable table;
        Require(table.AddTag(tag.kind, "t", 1, tag.address.c_str()),
                "the driver's tag table refuses a tag the host accepts", tag.address);
        Require(!korvelhost::CheckAddress(tag.kind, tag.address).has_value(),
                "a good tag fails the address check", tag.address);
        Require(mewtocol::FormatAddress(tag.kind, area, word, bit, type) == tag.address,
                "a good tag's address is not in the driver's form", tag.address);
    }
    for (const korvelhost::TagFileError& error : file.errors) {
        Require(error.line >= 1 && error.line <= lines && !error.reason.empty(), "error line",
                error.reason);
    }

    // The address helpers on every line as it stands.
    std::istringstream again(text);
    std::string line;
    while (std::getline(again, line)) {
        (void)korvelhost::KindForAddress(line);
        if (const auto driver = mewtocol::TranslateMakerAddress(line)) {
            Require(std::count(driver->begin(), driver->end(), ':') == 2 &&
                        driver->find_first_of(" abcdefghijklmnopqrstuvwxyz") == std::string::npos,
                    "the maker's notation gives no address of the driver's form", line);
        }
        for (const uint16_t kind : {korvel::KIND_ANALOG, korvel::KIND_DIGITAL}) {
            for (const korvelhost::AddressUse use :
                 {korvelhost::AddressUse::kPoll, korvelhost::AddressUse::kRead,
                  korvelhost::AddressUse::kWrite}) {
                if (korvelhost::CheckAddress(kind, line, use)) continue;
                RequireSamePlace(
                    kind, line,
                    use == korvelhost::AddressUse::kWrite  ? mewtocol::AddressUse::kWrite
                    : use == korvelhost::AddressUse::kRead ? mewtocol::AddressUse::kReadOnce
                                                           : mewtocol::AddressUse::kTag);
            }
        }
    }
    return 0;
}
