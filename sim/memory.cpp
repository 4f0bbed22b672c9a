/*
 * Keeps the simulated areas as one vector of 16-bit words each, except that T and C share a single
 * vector of packed bits. Typed access goes through Store, which picks the vector, and then through
 * a bounds-checked at(). Load walks the text line by line, takes the area name, an optional F and
 * an optional bit off the key, checks the range and the value, and writes through the public
 * setters. Lines take effect as they are read, so a bad line throws with the earlier ones already
 * in memory.
 */
#include "sim/memory.h"

#include "sim/codec.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mewsim {

// Indexes by the enum's value, so the rows of kAreas must stay in the order of Area.
const AreaInfo& Info(Area area) {
    return kAreas[static_cast<size_t>(area)];
}

// The 1024 contacts pack into 64 words. The m_words slots of T and C stay empty, so those two
// areas can be reached only through Store.
Memory::Memory() : m_timerContacts(Info(Area::T).size / 16) {
    for (const auto& info : kAreas) {
        if (!IsContactArea(info.area)) m_words[static_cast<size_t>(info.area)].resize(info.size);
    }
}

std::vector<uint16_t>& Memory::Store(Area area) {
    return IsContactArea(area) ? m_timerContacts : m_words[static_cast<size_t>(area)];
}

const std::vector<uint16_t>& Memory::Store(Area area) const {
    return IsContactArea(area) ? m_timerContacts : m_words[static_cast<size_t>(area)];
}

uint16_t Memory::Word(Area area, size_t word) const {
    return Store(area).at(word);
}

void Memory::SetWord(Area area, size_t word, uint16_t value) {
    Store(area).at(word) = value;
}

bool Memory::Bit(Area area, size_t word, unsigned bit) const {
    // For contacts the number alone selects the bit and the bit argument is ignored: T37 is bit 5
    // of word 2.
    if (IsContactArea(area)) return Store(area).at(word / 16) >> (word % 16) & 1;
    return Store(area).at(word) >> (bit & 15) & 1;
}

void Memory::SetBit(Area area, size_t word, unsigned bit, bool value) {
    if (IsContactArea(area)) {
        bit = static_cast<unsigned>(word % 16);
        word /= 16;
    }
    uint16_t& w = Store(area).at(word);
    auto mask = static_cast<uint16_t>(1u << (bit & 15));
    w = value ? static_cast<uint16_t>(w | mask) : static_cast<uint16_t>(w & ~mask);
}

float Memory::Float(Area area, size_t word) const {
    // 1.5 is 0x3FC00000, so it is read from 0x0000 at word and 0x3FC0 at word + 1.
    uint32_t bits = Word(area, word) | static_cast<uint32_t>(Word(area, word + 1)) << 16;
    return std::bit_cast<float>(bits);
}

void Memory::SetFloat(Area area, size_t word, float value) {
    (void)Word(area, word + 1);  // both words in range, or neither is written
    auto bits = std::bit_cast<uint32_t>(value);
    SetWord(area, word, static_cast<uint16_t>(bits));
    SetWord(area, word + 1, static_cast<uint16_t>(bits >> 16));
}

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Longest names first, so that "LD" is not read as "L" and "SV" never as something shorter.
std::optional<Area> TakeArea(std::string_view& key) {
    for (auto name : {"LD", "SV", "EV", "X", "Y", "R", "L", "T", "C", "D", "F"}) {
        std::string_view n(name);
        // Only the name is taken off, so "DF10" gives D and leaves "F10" for the caller, while
        // "F2" gives the area F and leaves "2". Without a match the key is left unchanged.
        if (key.substr(0, n.size()) == n) {
            for (const auto& info : kAreas) {
                if (info.name == n) {
                    key.remove_prefix(n.size());
                    return info.area;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<long long> ParseInteger(std::string_view text) {
    int base = 10;
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal 0 and then refused
    // for the x left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Unsigned, so that a second sign ("--5", "0x-5") is refused rather than read.
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Widened before the sign is applied, because negating a uint32_t would wrap. "-0x10" gives
    // -16.
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

}  // namespace

void Memory::Load(std::string_view text, std::string_view source) {
    size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = Trim(line);
        if (line.empty()) continue;

        // Throws, so the code after each check can rely on it having passed. The line is captured
        // by reference and is quoted trimmed, without its comment.
        auto fail = [&](const std::string& why) {
            std::ostringstream msg;
            msg << source << ":" << lineNo << ": " << why << ": \"" << line << "\"";
            throw ConfigError(msg.str());
        };

        size_t eq = line.find('=');
        if (eq == std::string_view::npos) fail("expected ADDRESS=VALUE");
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (value.empty()) fail("missing value");

        auto area = TakeArea(key);
        if (!area) fail("unknown area");
        bool isFloat = false;
        // An F after the name marks a float only where two words can hold one: "FF2" is a float at
        // F2, but "XF" keeps its F and fails below as a word number.
        if (!key.empty() && key.front() == 'F' && *area != Area::X && *area != Area::Y &&
            *area != Area::R && *area != Area::L && !IsContactArea(*area)) {
            isFloat = true;
            key.remove_prefix(1);
        }
        std::optional<unsigned> bit;
        if (size_t dot = key.find('.'); dot != std::string_view::npos) {
            std::string_view bitText = key.substr(dot + 1);
            key = key.substr(0, dot);
            if (bitText.size() != 1) fail("bit must be one hex digit 0-F");
            char b = bitText[0];
            // Folded to uppercase so that X0.a and X0.A name the same contact.
            if (b >= 'a' && b <= 'f') b = static_cast<char>(b - 'a' + 'A');
            bit = HexDigit(b);
            if (!bit) fail("bit must be one hex digit 0-F");
        }
        // Five digits at most, which also keeps word + span far from wrapping.
        auto word = key.size() <= 5 ? ParseDecimal(key) : std::nullopt;
        if (!word) fail("word number must be decimal");
        const AreaInfo& info = Info(*area);
        size_t span = isFloat ? 2 : 1;
        // A float needs its second word too: with 32765 words in D, DF32763 just fits and DF32764
        // is refused.
        if (*word + span > info.size) {
            fail("beyond the area (" + std::string(info.name) + " has " +
                 std::to_string(info.size) + (IsContactArea(*area) ? " contacts)" : " words)"));
        }

        if (isFloat) {
            // strtod needs a terminating null, which a string_view does not promise.
            std::string copy(value);
            char* end = nullptr;
            errno = 0;
            double d = std::strtod(copy.c_str(), &end);
            // The limit is tested on the double, since a larger value would no longer be a finite
            // float after the cast.
            if (end != copy.c_str() + copy.size() || !std::isfinite(d) || errno == ERANGE ||
                std::fabs(d) > 3.4028234663852886e38) {
                fail("not a finite single-precision number");
            }
            SetFloat(*area, *word, static_cast<float>(d));
        } else if (bit || IsContactArea(*area)) {
            if (bit && IsContactArea(*area)) fail("timer/counter contacts take no bit");
            if (bit && *area != Area::X && *area != Area::Y && *area != Area::R &&
                *area != Area::L) {
                fail("only X, Y, R and L words have bits");
            }
            if (value != "0" && value != "1") fail("a contact is 0 or 1");
            SetBit(*area, *word, bit.value_or(0), value == "1");
        } else {
            auto v = ParseInteger(value);
            // Signed and unsigned spellings are both accepted: -1 and 65535 store the same 0xFFFF.
            if (!v || *v < -32768 || *v > 65535)
                fail("word value must be -32768..65535 or 0x0..0xFFFF");
            SetWord(*area, *word, static_cast<uint16_t>(*v));
        }
    }
}

void Memory::LoadFile(const std::string& path) {
    // Binary mode keeps the bytes as they are; Trim drops the CR of CRLF lines. An empty file
    // applies nothing.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError(path + ": cannot open memory file");
    std::ostringstream text;
    text << in.rdbuf();
    Load(text.str(), path);
}

}  // namespace mewsim
