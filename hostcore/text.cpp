#include "hostcore/text.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace korvelhost {

std::string UnixLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string_view FieldText(const char* field, size_t size) noexcept {
    return std::string_view(field, ::strnlen(field, size));
}

}  // namespace korvelhost

namespace korvelhost {
namespace {

struct Range {
    char32_t first, last;
};

// East Asian Width W and F (Unicode 15), the blocks that matter for tag names and texts.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

// Combining marks and zero-width characters: they take no column of their own.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},
    {0x20D0, 0x20FF}, {0x302A, 0x302D},   {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) noexcept {
    for (const Range& r : ranges) {
        if (c >= r.first && c <= r.last) return true;
    }
    return false;
}

// The code point at `at` and its length in bytes; a byte that starts no valid sequence is
// taken alone (length 1, code point 0xFFFD).
std::pair<char32_t, size_t> Decode(std::string_view s, size_t at) noexcept {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > s.size()) return {0xFFFD, 1};
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

size_t Columns(char32_t c) noexcept {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    if (InRanges(kZero, c)) return 0;
    return InRanges(kWide, c) ? 2 : 1;
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) noexcept {
    size_t width = 0;
    for (size_t at = 0; at < utf8.size();) {
        auto [c, length] = Decode(utf8, at);
        width += Columns(c);
        at += length;
    }
    return width;
}

std::string PadToWidth(std::string_view utf8, size_t width, bool right) {
    size_t used = 0, at = 0;
    while (at < utf8.size()) {
        auto [c, length] = Decode(utf8, at);
        if (used + Columns(c) > width) break;
        used += Columns(c);
        at += length;
    }
    std::string blanks(width - used, ' ');
    std::string text(utf8.substr(0, at));
    return right ? blanks + text : text + blanks;
}

std::string LocalTimeText(std::chrono::system_clock::time_point time, bool withDate) {
    using namespace std::chrono;
    // localtime_r is POSIX's, localtime_s Windows's; std::localtime is both, behind a lock.
    static std::mutex mutex;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
    std::time_t seconds = system_clock::to_time_t(time_point_cast<std::chrono::seconds>(time));
    std::tm local{};
    {
        std::lock_guard lock(mutex);
        if (const std::tm* tm = std::localtime(&seconds)) local = *tm;
    }
    char buffer[48];
    std::strftime(buffer, sizeof buffer, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d", buffer, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return out;
}

}  // namespace korvelhost
