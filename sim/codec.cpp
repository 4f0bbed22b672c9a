/*
 * Turns wire characters into numbers and back, with no state kept between calls. The decoders give
 * nullopt for the whole field if one character is bad, never a partial value. The encoders build
 * on HexChar, which SealFrame uses for the check code and ShowControl for unprintable bytes.
 */
#include "sim/codec.h"

namespace mewsim {

uint8_t ComputeBcc(std::string_view text) {
    uint8_t bcc = 0;
    for (char c : text) bcc ^= static_cast<uint8_t>(c);
    return bcc;
}

std::optional<unsigned> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<uint8_t> HexByte(std::string_view two) {
    if (two.size() != 2) return std::nullopt;
    auto hi = HexDigit(two[0]);
    auto lo = HexDigit(two[1]);
    if (!hi || !lo) return std::nullopt;
    return static_cast<uint8_t>(*hi << 4 | *lo);
}

// The mask lets callers pass a shifted value without trimming it: 0x1234 >> 4 is 0x123 and yields
// '3'.
char HexChar(unsigned nibble) {
    return "0123456789ABCDEF"[nibble & 0xF];
}

std::string EncodeWord(uint16_t word) {
    return {HexChar(word >> 4), HexChar(word), HexChar(word >> 12), HexChar(word >> 8)};
}

std::optional<uint16_t> DecodeWord(std::string_view four) {
    if (four.size() != 4) return std::nullopt;
    auto lo = HexByte(four.substr(0, 2));
    auto hi = HexByte(four.substr(2, 2));
    if (!lo || !hi) return std::nullopt;
    return static_cast<uint16_t>(*hi << 8 | *lo);
}

std::optional<uint32_t> ParseDecimal(std::string_view digits) {
    // Nine digits is the limit because 999999999 fits in uint32_t, while ten digits could wrap the
    // sum.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

std::string SealFrame(std::string_view body) {
    std::string frame(body);
    uint8_t bcc = ComputeBcc(body);
    frame += HexChar(bcc >> 4);
    frame += HexChar(bcc);
    frame += '\r';
    return frame;
}

std::string ShowControl(std::string_view bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (char c : bytes) {
        // Unsigned, so bytes from 0x80 up compare as 128..255 even where plain char is signed.
        auto u = static_cast<unsigned char>(c);
        if (u == '\r') {
            shown += "<CR>";
        } else if (u == '\n') {
            shown += "<LF>";
        } else if (u < 0x20 || u >= 0x7F) {
            shown += "<0x";
            shown += HexChar(u >> 4);
            shown += HexChar(u);
            shown += '>';
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace mewsim
