// Tag files for the host: any bytes parse into good tags and reasons without a crash. Every good
// tag has a name of 1 to 31 characters without surrounding blanks and used once, kind analog or
// digital, an address of at most 255 characters, and a line within the file, in file order. The
// host vouches that the driver will serve each good tag, so the driver's own address parser must
// take its address for its kind, in an area the driver reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "abi/host_interface.h"
#include "host/src/tag_file.h"
#include "mewtocol/address.h"
#include "mewtocol/areas.h"

namespace {

void Require(bool condition, const char* what, const std::string& detail) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_host_tags: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const korvelhost::TagFile file = korvelhost::ParseTagFile(in);

    int lines = 0;
    for (const char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;

    std::set<std::string> names;
    int previous = 0;
    for (const korvelhost::TagEntry& tag : file.tags) {
        Require(!tag.name.empty() && tag.name.size() <= korvelhost::kMaxTagName, "name length",
                tag.name);
        Require(tag.name.front() != ' ' && tag.name.back() != ' ', "name blanks", tag.name);
        Require(names.insert(tag.name).second, "name used twice", tag.name);
        Require(tag.kind == korvel::KIND_ANALOG || tag.kind == korvel::KIND_DIGITAL, "kind",
                tag.name);
        Require(tag.address.size() <= korvelhost::kMaxAddress, "address length", tag.address);
        Require(tag.line > previous && tag.line <= lines, "line number", tag.name);
        previous = tag.line;

        uint16_t area = 0, word = 0, bit = 0, type = 0;
        Require(mewtocol::ParseAddress(tag.kind, tag.address.c_str(), &area, &word, &bit, &type),
                "the driver does not parse a tag the host accepts", tag.address);
        const mewtocol::AreaInfo* info = mewtocol::FindArea(area);
        Require(info != nullptr && info->read.Exists(), "the driver cannot read a tag's area",
                tag.address);
        Require(!korvelhost::CheckAddress(tag.kind, tag.address).has_value(),
                "a good tag fails the address check", tag.address);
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
        (void)korvelhost::AddressType(line);
        for (const uint16_t kind : {korvel::KIND_ANALOG, korvel::KIND_DIGITAL}) {
            for (const korvelhost::AddressUse use :
                 {korvelhost::AddressUse::kPoll, korvelhost::AddressUse::kRead,
                  korvelhost::AddressUse::kWrite}) {
                if (korvelhost::CheckAddress(kind, line, use)) continue;
                uint16_t area = 0, word = 0, bit = 0, type = 0;
                Require(mewtocol::ParseAddress(kind, line.c_str(), &area, &word, &bit, &type),
                        "the driver does not parse an address the host accepts", line);
            }
        }
    }
    return 0;
}
