// Arbitrary bytes as an address string, for both tag kinds: ParseAddress must agree with a plain
// model built on NormalizeAddress, and what it parsed must survive FormatAddress and a second
// parse unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mewtocol/address.h"
#include "mewtocol/codec.h"
#include "abi/host_interface.h"

using namespace mewtocol;

namespace {

constexpr uint16_t kUntouched = 0xBEEF;

struct Parsed {
    int result = 0;
    uint16_t area = kUntouched, word = kUntouched, bit = kUntouched, type = kUntouched;
    bool operator==(const Parsed&) const = default;
};

void Require(bool condition, const char* what, const std::string& text) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_address: %s for \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

Parsed Parse(uint16_t kind, const std::string& text) {
    Parsed p;
    p.result = ParseAddress(kind, text.c_str(), &p.area, &p.word, &p.bit, &p.type);
    return p;
}

// The address rules written the obvious way, with allocation and the C library's strtol.
Parsed Model(uint16_t kind, const std::string& text) {
    Parsed p;
    const std::string normal = NormalizeAddress(text);
    std::vector<std::string> fields;
    std::string field;
    for (const char c : normal + ' ') {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    if (fields.size() < 3) return p;
    if (fields[0].size() > 31 || fields[1].size() > 7 || fields[2].size() > 7) return p;
    p.area = FindAreaCode(fields[0]);
    if (p.area == 0) return p;
    const std::string& w = fields[1];
    if (kind == korvel::KIND_DIGITAL && p.area >= AREA_X && p.area <= AREA_L) {
        const size_t dot = w.find('.');
        if (dot == std::string::npos || dot == 0 || dot == w.size() - 1) return p;
        p.word = static_cast<uint16_t>(std::strtol(w.substr(0, dot).c_str(), nullptr, 10));
        p.bit = HexDigitValue(w[dot + 1]);
    } else {
        p.word = static_cast<uint16_t>(std::strtol(w.c_str(), nullptr, 10));
    }
    p.type = FindDataType(fields[2]);
    p.result = 1;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The parser reads up to the terminator, like the zero-terminated strings it gets.
    const std::string text(reinterpret_cast<const char*>(bytes),
                           strnlen(reinterpret_cast<const char*>(bytes), size));

    for (const uint16_t kind : {korvel::KIND_ANALOG, korvel::KIND_DIGITAL}) {
        const Parsed p = Parse(kind, text);
        Require(p == Model(kind, text), "parse differs from the model", text);
        if (p.result != 1) continue;
        Require(GetAreaName(p.area) != nullptr, "parsed an unknown area", text);

        const bool hasBit = kind == korvel::KIND_DIGITAL && p.area >= AREA_X && p.area <= AREA_L;
        const std::string again = FormatAddress(kind, p.area, p.word, hasBit ? p.bit : 0, p.type);
        const Parsed q = Parse(kind, again);
        if (p.type == 0) {
            // No data type: formatted with an empty type part, which does not parse.
            Require(q.result == 0, "typeless address parsed again", again);
            continue;
        }
        Require(q.result == 1, "formatted address does not parse", again);
        Require(q.area == p.area && q.word == p.word && q.type == p.type, "round trip", again);
        Require(q.bit == (hasBit ? p.bit : kUntouched), "round trip of the bit", again);
    }
    (void)ParseAddress(korvel::KIND_DIGITAL, text.c_str(), nullptr, nullptr, nullptr, nullptr);
    return 0;
}
