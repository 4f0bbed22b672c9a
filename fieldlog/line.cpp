/*
 * Builds a finished log line and the name of the file it belongs in. MakeLine cuts the text before
 * it sizes the string, then appends the timestamp, the text, dots when something was cut, and the
 * line end. LogFileName works on its own, adding a part at a time to a fixed buffer. Neither keeps
 * any state between calls.
 */
#include "fieldlog/line.h"

#include <cstdio>

namespace fieldlog {
namespace {

// Fills from the right with leading zeros: 41 at width 3 gives 041. Higher digits are dropped, and
// the width must stay within the 8-byte buffer.
void AppendDigits(std::string& out, unsigned value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

// The longest start of `text` of at most `limit` bytes that ends at a UTF-8 character boundary.
std::string_view CutAtCharacter(std::string_view text, size_t limit) noexcept {
    if (text.size() <= limit) return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where it starts:
    // C3 A9 with limit 1 gives an empty text.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

void AppendTimestamp(std::string& out, const platform::LocalTime& time) {
    AppendDigits(out, time.nYear, 4);
    out += '-';
    AppendDigits(out, time.nMonth, 2);
    out += '-';
    AppendDigits(out, time.nDay, 2);
    out += ' ';
    AppendDigits(out, time.nHour, 2);
    out += ':';
    AppendDigits(out, time.nMinute, 2);
    out += ':';
    AppendDigits(out, time.nSecond, 2);
    out += '.';
    AppendDigits(out, time.nMillisecond, 3);
    out += ' ';
}

std::string MakeLine(const platform::LocalTime& time, std::string_view text) {
    const std::string_view kept = CutAtCharacter(text, MAX_LINE_BYTES);
    std::string line;
    line.reserve(24 + kept.size() + 3 + LINE_END.size());
    AppendTimestamp(line, time);
    line.append(kept);
    if (kept.size() < text.size()) line.append("...");
    line.append(LINE_END);
    return line;
}

std::string LogFileName(int32_t port, unsigned station, unsigned instance, unsigned index) {
    // Even with the widest numbers the name has 67 characters, so nothing is truncated and length
    // stays a valid offset.
    char name[80];
    int length = std::snprintf(name, sizeof name, "Korvel_Mewtocol-COM%ld-%02u",
                               static_cast<long>(port), station);
    if (instance > 1) {
        length += std::snprintf(name + length, sizeof name - static_cast<size_t>(length), "-%u",
                                instance);
    }
    if (index > 0) {
        length +=
            std::snprintf(name + length, sizeof name - static_cast<size_t>(length), ".%u", index);
    }
    std::snprintf(name + length, sizeof name - static_cast<size_t>(length), ".log");
    return name;
}

}  // namespace fieldlog
