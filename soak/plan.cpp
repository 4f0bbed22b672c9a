/*
 * Renders the known, write and relay words as the simulator's memory text, and reads D registers
 * back over a TcpLink. ReadRegisters builds one command with its check code, drains the link,
 * sends, and collects until a carriage return shows up. A reply that fails a check is dropped
 * whole and the same command goes out again, so a returned vector comes from one complete frame.
 */
#include "soak/plan.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// XORs the bytes of the body and appends the result as two upper-case hex digits and a carriage
// return. In "%01#RDD0010000100" the two D's and the two equal addresses cancel out, which leaves
// 0x55.
std::string WithBcc(const std::string& body) {
    unsigned bcc = 0;
    for (const char c : body) bcc ^= static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02X\r", bcc);
    return body + tail;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Waits until nothing has arrived for `quietMs`, dropping what comes.
void WaitQuiet(TcpLink& link, uint32_t quietMs) {
    auto lastByte = Clock::now();
    while (Clock::now() - lastByte < std::chrono::milliseconds(quietMs)) {
        if (!link.TakeAll().empty()) lastByte = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string MemoryFile(int channels, const std::map<uint16_t, uint16_t>& writes) {
    std::string text = "# korvel-soak: known values, write registers, relay words\n";
    char line[64];
    for (uint16_t w = 0; w < kKnownWords; ++w) {
        std::snprintf(line, sizeof line, "D%u=%u\n", unsigned{w}, unsigned{KnownValue(w)});
        text += line;
    }
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < kBlockWords; ++i) {
            const uint16_t r = WriteRegister(c, i);
            const auto it = writes.find(r);
            const uint16_t value = it != writes.end() ? it->second : InitialWriteValue(r);
            std::snprintf(line, sizeof line, "D%u=%u\n", unsigned{r}, unsigned{value});
            text += line;
        }
    }
    for (const uint16_t w : {kRelayWord, static_cast<uint16_t>(kRelayWord + 1)}) {
        std::snprintf(line, sizeof line, "R%u=0x%04X\n", unsigned{w}, unsigned{KnownRelayWord(w)});
        text += line;
    }
    return text;
}

std::optional<std::vector<uint16_t>> ReadRegisters(TcpLink& link, uint16_t start, uint16_t words,
                                                   uint32_t lateMs, int attempts) {
    char text[32];
    std::snprintf(text, sizeof text, "%%01#RDD%05u%05u", unsigned{start},
                  unsigned{start + words - 1u});
    const std::string command = WithBcc(text);
    // "%01$RD" is six bytes, then four digits a word, two check digits and the carriage return: 20
    // words make 89.
    const size_t expected = 9 + size_t{4} * words;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A retry first outwaits a late reply to the previous command, which could otherwise pass
        // for the answer to this one.
        WaitQuiet(link, attempt == 0 ? 20 : lateMs + 300);
        if (!link.Send(command.data(), command.size())) return std::nullopt;
        std::string reply;
        const auto deadline = Clock::now() + std::chrono::milliseconds(lateMs + 1500);
        while (Clock::now() < deadline && reply.find('\r') == std::string::npos) {
            reply += link.TakeAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The size is tested first, so back() and substr() work on a full frame. Rebuilding the
        // frame with WithBcc compares the check digits.
        if (reply.size() != expected || reply.rfind("%01$RD", 0) != 0 || reply.back() != '\r' ||
            WithBcc(reply.substr(0, expected - 3)) != reply) {
            continue;
        }
        std::vector<uint16_t> values;
        bool hex = true;
        for (size_t i = 0; i < words; ++i) {
            const char* d = reply.data() + 6 + 4 * i;
            int digits[4];
            for (int k = 0; k < 4; ++k) {
                digits[k] = Hex(d[k]);
                hex = hex && digits[k] >= 0;
            }
            // Low byte first.
            values.push_back(static_cast<uint16_t>((digits[0] << 4 | digits[1]) |
                                                   (digits[2] << 4 | digits[3]) << 8));
        }
        if (hex) return values;
    }
    return std::nullopt;
}

}  // namespace soak
