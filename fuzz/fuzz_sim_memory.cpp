// Memory files for the simulator: any bytes either load or fail with ConfigError (any other
// exception escapes and counts as a crash). Files made only of plain word lines
// ("AREA WORD = integer", with comments and blanks) are also checked against a model written the
// obvious way: whether they load, and the words they leave.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sim/memory.h"

namespace {

// The result is a view into the caller's text, nothing is copied. '\r' is stripped only at the
// end, which lets files with CRLF line ends read like those with LF.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// What Predict expects of a file. `loads` and `words` mean something only while `plain` holds;
// once it is false the two are not compared with the simulator.
struct Model {
    bool plain = true;  // every line is blank, a comment or a plain word line
    bool loads = true;
    std::map<std::pair<mewsim::Area, size_t>, uint16_t> words;
};

// Takes an optional '-', then decimal or 0x digits, so "-0x10" gives -16. A bare "0x" stays in
// base 10 and fails on the 'x'.
std::optional<long long> Integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Twelve digits are at most 16^12 - 1, about 2.8e14, so the sum below cannot overflow a long
    // long.
    if (text.empty() || text.size() > 12) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                              ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                              : -1;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
    }
    return negative ? -value : value;
}

Model Predict(std::string_view text) {
    Model model;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The comment is cut before trimming, so blanks in front of '#' go too and a line holding
        // only a comment becomes empty.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            model.plain = false;
            continue;
        }
        std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        const mewsim::AreaInfo* area = nullptr;
        for (const mewsim::AreaInfo& info : mewsim::kAreas) {
            if (mewsim::IsContactArea(info.area)) continue;
            // When one area name is a prefix of another, the longer match wins whatever the order
            // of kAreas.
            if (key.starts_with(info.name) &&
                (area == nullptr || info.name.size() > area->name.size())) {
                area = &info;
            }
        }
        if (area == nullptr) {
            model.plain = false;
            continue;
        }
        key.remove_prefix(area->name.size());
        // At most five digits, all decimal, keeps std::stoul below from throwing or overflowing.
        const bool digits = !key.empty() && key.size() <= 5 &&
                            key.find_first_not_of("0123456789") == std::string_view::npos;
        const std::optional<long long> number = Integer(value);
        if (!digits || !number) {
            model.plain = false;
            continue;
        }
        const size_t word = std::stoul(std::string(key));
        // Both signed and unsigned 16-bit spellings fit: -1 and 65535 each store 0xFFFF. The scan
        // goes on after a failure, because a later line that is not plain must still take the
        // whole file out of the comparison.
        if (word >= area->size || *number < -32768 || *number > 65535) {
            model.loads = false;
            continue;
        }
        // A word set twice keeps its last value.
        if (model.loads) model.words[{area->area, word}] = static_cast<uint16_t>(*number);
    }
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mewsim::Memory memory;
    bool loaded = true;
    try {
        memory.Load(text, "fuzz");
    } catch (const mewsim::ConfigError& error) {
        loaded = false;
        // The error text must start with the name handed to Load.
        if (std::string_view(error.what()).substr(0, 5) != "fuzz:") std::abort();
    }
    const Model model = Predict(text);
    if (!model.plain) return 0;
    if (loaded != model.loads) {
        std::fprintf(stderr, "fuzz_sim_memory: loads %d, model %d\n", loaded, model.loads);
        std::abort();
    }
    if (!loaded) return 0;
    // Only words the file sets are compared; the others are not looked at.
    for (const auto& [where, value] : model.words) {
        if (memory.Word(where.first, where.second) != value) {
            std::fprintf(stderr, "fuzz_sim_memory: word %zu holds %u, model %u\n", where.second,
                         unsigned{memory.Word(where.first, where.second)}, unsigned{value});
            std::abort();
        }
    }
    return 0;
}
