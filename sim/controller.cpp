#include "sim/controller.h"

#include <cmath>
#include <numbers>
#include <optional>

#include "sim/codec.h"

namespace mewsim {

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Drop:
            return "drop";
        case Fault::Late:
            return "late";
        case Fault::Garbage:
            return "garbage";
        case Fault::Truncate:
            return "truncate";
        case Fault::BitFlip:
            return "bitflip";
        case Fault::Error:
            return "error";
    }
    return "?";
}

namespace {

// A command's answer: an error code, or the reply text after "$" (echo and data).
struct Outcome {
    int error = 0;
    std::string text;
};

Outcome Fail(int code) {
    return {code, {}};
}

bool IsRelay(Area a) {
    return a == Area::X || a == Area::Y || a == Area::R || a == Area::L;
}

// Contact codes of the contact commands (RCS/WCS/RCP/WCP/RCC/WCC).
std::optional<Area> ContactCode(char c) {
    switch (c) {
        case 'X':
            return Area::X;
        case 'Y':
            return Area::Y;
        case 'R':
            return Area::R;
        case 'L':
            return Area::L;
        case 'T':
            return Area::T;
        case 'C':
            return Area::C;
        default:
            return std::nullopt;
    }
}

// Data codes of RD/WD: "L" is the link data registers there.
std::optional<Area> DataCode(char c) {
    switch (c) {
        case 'D':
            return Area::D;
        case 'L':
            return Area::LD;
        case 'F':
            return Area::F;
        default:
            return std::nullopt;
    }
}

struct ContactRef {
    int error = 0;
    Area area = Area::X;
    size_t word = 0;
    unsigned bit = 0;
};

// code | 4 characters: X/Y/R/L take a 3-digit decimal word and a hex bit digit ("X000A" is
// bit A of word 0); T/C take a 4-digit decimal timer/counter number. Inputs and timer/counter
// contacts are not writable.
ContactRef ParseContact(char code, std::string_view number, bool forWrite) {
    auto area = ContactCode(code);
    if (!area || (forWrite && (*area == Area::X || IsContactArea(*area)))) {
        return {kErrParameter};
    }
    ContactRef ref{0, *area};
    if (IsContactArea(*area)) {
        auto n = ParseDecimal(number);
        if (!n) return {kErrData};
        ref.word = *n;
    } else {
        auto w = ParseDecimal(number.substr(0, 3));
        auto b = HexDigit(number[3]);
        if (!w || !b) return {kErrData};
        ref.word = *w;
        ref.bit = *b;
    }
    if (ref.word >= Info(*area).size) return {kErrData};
    return ref;
}

struct WordRange {
    int error = 0;
    size_t start = 0, count = 0;
};

WordRange ParseRange(Area area, std::string_view start, std::string_view end, size_t maxWords) {
    auto s = ParseDecimal(start);
    auto e = ParseDecimal(end);
    if (!s || !e || *s > *e || *e >= Info(area).size || *e - *s + 1 > maxWords) return {kErrData};
    return {0, *s, *e - *s + 1};
}

Outcome ReadWords(const Memory& mem, std::string_view echo, Area area, const WordRange& range) {
    if (range.error) return Fail(range.error);
    Outcome out{0, std::string(echo)};
    for (size_t i = 0; i < range.count; ++i)
        out.text += EncodeWord(mem.Word(area, range.start + i));
    return out;
}

// Every word is checked before the first is stored: a refused write leaves memory as it was.
Outcome WriteWords(Memory& mem, std::string_view echo, Area area, const WordRange& range,
                   std::string_view data) {
    if (range.error) return Fail(range.error);
    if (data.size() != 4 * range.count) return Fail(kErrData);
    std::vector<uint16_t> words;
    for (size_t i = 0; i < range.count; ++i) {
        auto w = DecodeWord(data.substr(4 * i, 4));
        if (!w) return Fail(kErrData);
        words.push_back(*w);
    }
    for (size_t i = 0; i < words.size(); ++i) mem.SetWord(area, range.start + i, words[i]);
    return {0, std::string(echo)};
}

// text | layout
// RCS c nnnn            one contact          -> RC b
// RCP n (c nnnn)*n      1..8 contacts        -> RC b*n
// RCC c ssss eeee       relay words          -> RC data
// WCS c nnnn b          one contact          -> WC
// WCP n (c nnnn b)*n    1..8 contacts        -> WC
// WCC c ssss eeee data  relay words          -> WC
// RD  c sssss eeeee     D/L(=LD)/F words     -> RD data
// WD  c sssss eeeee data                     -> WD
// RS/RK ssss eeee       timer/counter set/elapsed values -> RS/RK data
// WS/WK ssss eeee data                       -> WS/WK
Outcome Execute(Memory& mem, std::string_view text) {
    if (text.size() < 3) return Fail(text.size() < 2 ? kErrFormat : kErrNotSupported);
    std::string_view op = text.substr(0, 2);
    std::string_view echo = op;

    if (op == "RC" || op == "WC") {
        bool write = op == "WC";
        char kind = text[2];
        if (kind == 'S') {
            if (text.size() != (write ? 9u : 8u)) return Fail(kErrFormat);
            auto ref = ParseContact(text[3], text.substr(4, 4), write);
            if (ref.error) return Fail(ref.error);
            if (!write) {
                return {0, std::string(echo) + (mem.Bit(ref.area, ref.word, ref.bit) ? '1' : '0')};
            }
            char v = text[8];
            if (v != '0' && v != '1') return Fail(kErrData);
            mem.SetBit(ref.area, ref.word, ref.bit, v == '1');
            return {0, std::string(echo)};
        }
        if (kind == 'P') {
            if (text.size() < 4) return Fail(kErrFormat);
            size_t per = write ? 6 : 5;
            if (text[3] < '1' || text[3] > '8') return Fail(kErrData);
            size_t n = static_cast<size_t>(text[3] - '0');
            if (text.size() != 4 + per * n) return Fail(kErrFormat);
            std::vector<std::pair<ContactRef, bool>> refs;
            for (size_t i = 0; i < n; ++i) {
                std::string_view item = text.substr(4 + per * i, per);
                auto ref = ParseContact(item[0], item.substr(1, 4), write);
                if (ref.error) return Fail(ref.error);
                if (write && item[5] != '0' && item[5] != '1') return Fail(kErrData);
                refs.emplace_back(ref, write && item[5] == '1');
            }
            Outcome out{0, std::string(echo)};
            for (const auto& [ref, value] : refs) {
                if (write) {
                    mem.SetBit(ref.area, ref.word, ref.bit, value);
                } else {
                    out.text += mem.Bit(ref.area, ref.word, ref.bit) ? '1' : '0';
                }
            }
            return out;
        }
        if (kind == 'C') {
            if (write ? text.size() < 12 : text.size() != 12) return Fail(kErrFormat);
            auto area = ContactCode(text[3]);
            if (!area || !IsRelay(*area) || (write && *area == Area::X)) return Fail(kErrParameter);
            auto range = ParseRange(*area, text.substr(4, 4), text.substr(8, 4),
                                    write ? kMaxWriteWords : kMaxReadWords);
            if (!write) return ReadWords(mem, echo, *area, range);
            return WriteWords(mem, echo, *area, range, text.substr(12));
        }
        return Fail(kErrNotSupported);
    }
    if (op == "RD" || op == "WD") {
        bool write = op == "WD";
        if (write ? text.size() < 13 : text.size() != 13) return Fail(kErrFormat);
        auto area = DataCode(text[2]);
        if (!area) return Fail(kErrParameter);
        auto range = ParseRange(*area, text.substr(3, 5), text.substr(8, 5),
                                write ? kMaxWriteWords : kMaxReadWords);
        if (!write) return ReadWords(mem, echo, *area, range);
        return WriteWords(mem, echo, *area, range, text.substr(13));
    }
    if (op == "RS" || op == "RK" || op == "WS" || op == "WK") {
        bool write = op[0] == 'W';
        Area area = op[1] == 'S' ? Area::SV : Area::EV;
        if (write ? text.size() < 10 : text.size() != 10) return Fail(kErrFormat);
        auto range = ParseRange(area, text.substr(2, 4), text.substr(6, 4),
                                write ? kMaxWriteWords : kMaxReadWords);
        if (!write) return ReadWords(mem, echo, area, range);
        return WriteWords(mem, echo, area, range, text.substr(10));
    }
    return Fail(kErrNotSupported);
}

std::string ErrorReply(std::string_view station, int code) {
    std::string body = "%";
    body += station;
    body += '!';
    body += static_cast<char>('0' + code / 10);
    body += static_cast<char>('0' + code % 10);
    return SealFrame(body);
}

std::string_view StripCr(std::string_view frame) {
    if (!frame.empty() && frame.back() == '\r') frame.remove_suffix(1);
    return frame;
}

}  // namespace

Controller::Controller(const SimOptions& options) : m_options(options), m_rng(options.seed) {
    if (m_options.station < 1 || m_options.station > 99) {
        throw ConfigError("station must be 1..99, not " + std::to_string(m_options.station));
    }
    if (m_options.bitsPerChar != 10 && m_options.bitsPerChar != 11) {
        throw ConfigError("bits per character must be 10 or 11");
    }
    const FaultRates& f = m_options.faults;
    for (double rate : {f.drop, f.late, f.garbage, f.truncate, f.bitflip, f.error}) {
        if (!(rate >= 0 && rate <= 1)) throw ConfigError("fault rates must be 0..1");
    }
    if (!m_options.memoryFile.empty()) m_memory.LoadFile(m_options.memoryFile);
}

Controller::Addressing Controller::Addressed(std::string_view frame) const {
    frame = StripCr(frame);
    if (frame.size() < 3 || frame[0] != '%') return Addressing::Ignore;
    std::string_view station = frame.substr(1, 2);
    if (station == "FF") return Addressing::Global;
    if (station == "EE") return Addressing::Answer;
    auto n = ParseDecimal(station);
    return n && *n == m_options.station ? Addressing::Answer : Addressing::Ignore;
}

// | 0 "%" | 1-2 station | 3 "#" | 4.. text | BCC or "**" | (CR) |
std::string Controller::HandleFrame(std::string_view frame) {
    frame = StripCr(frame);
    Addressing addressing = Addressed(frame);
    if (addressing == Addressing::Ignore) return {};
    std::string_view station = frame.substr(1, 2);

    auto answer = [&](const Outcome& out) -> std::string {
        if (addressing == Addressing::Global) return {};
        if (out.error) return ErrorReply(station, out.error);
        return SealFrame("%" + std::string(station) + "$" + out.text);
    };

    if (frame.size() + 1 > kMaxFrameLength) return answer(Fail(kErrFrameTooLong));
    if (frame.size() < 6 || frame[3] != '#') return answer(Fail(kErrFormat));
    std::string_view bcc = frame.substr(frame.size() - 2);
    std::string_view text = frame.substr(4, frame.size() - 6);
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return answer(Fail(kErrFormat));
    }
    if (bcc != "**") {
        auto sent = HexByte(bcc);
        if (!sent) return answer(Fail(kErrFormat));
        if (*sent != ComputeBcc(frame.substr(0, frame.size() - 2))) return answer(Fail(kErrBcc));
    }
    return answer(Execute(m_memory, text));
}

double Controller::Draw() {
    // splitmix64: tiny, and the same sequence on every platform (std distributions are not).
    uint64_t z = (m_rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

Reply Controller::Serve(std::string_view frame) {
    ++m_stats.frames;
    if (Addressed(frame) != Addressing::Answer) {
        HandleFrame(frame);  // a global send still executes
        return {};
    }

    // One draw per kind for every answered frame, whatever the outcome, so that the fault
    // sequence depends only on the seed and the number of answers. The first kind hit wins.
    const FaultRates& r = m_options.faults;
    const std::pair<Fault, double> kinds[] = {
        {Fault::Drop, r.drop},         {Fault::Late, r.late},       {Fault::Garbage, r.garbage},
        {Fault::Truncate, r.truncate}, {Fault::BitFlip, r.bitflip}, {Fault::Error, r.error},
    };
    Reply reply;
    reply.delayMs = m_options.responseDelayMs;
    for (const auto& [kind, rate] : kinds) {
        if (Draw() < rate && reply.fault == Fault::None) reply.fault = kind;
    }
    ++m_stats.faults[static_cast<size_t>(reply.fault)];

    if (reply.fault == Fault::Error) {
        // As if the command had arrived damaged: refused, not executed.
        reply.bytes = ErrorReply(StripCr(frame).substr(1, 2), kErrBcc);
        return reply;
    }
    reply.bytes = HandleFrame(frame);
    ++m_stats.replies;
    if (reply.bytes.size() > 3 && reply.bytes[3] == '!') ++m_stats.errors;

    std::string& b = reply.bytes;
    const size_t n = b.size();  // at least 9: "%", station, "!" or "$", 2 characters, BCC, CR
    switch (reply.fault) {
        case Fault::Drop:
            b.clear();
            break;
        case Fault::Late:
            reply.delayMs += m_options.lateDelayMs;
            break;
        case Fault::Garbage:
            // Printable noise of the reply's length that never starts a frame.
            for (size_t i = 0; i + 1 < n; ++i) {
                auto c = static_cast<char>(0x21 + static_cast<int>(Draw() * 94));
                b[i] = c == '%' ? '?' : c;
            }
            break;
        case Fault::Truncate:
            b.resize(1 + static_cast<size_t>(Draw() * static_cast<double>(n - 1)));
            break;
        case Fault::BitFlip: {
            // One bit of one text character, never making a "%" or CR: the frame stays one
            // frame and only its check code is wrong.
            size_t pos = 1 + static_cast<size_t>(Draw() * static_cast<double>(n - 4));
            auto bit = static_cast<unsigned>(Draw() * 7);
            for (unsigned tries = 0; tries < 7; ++tries, bit = (bit + 1) % 7) {
                auto flipped = static_cast<char>(b[pos] ^ (1 << bit));
                if (flipped != '%' && flipped != '\r') {
                    b[pos] = flipped;
                    break;
                }
            }
            break;
        }
        default:
            break;
    }
    return reply;
}

void Controller::DemoStep() {
    if (!m_options.demo) return;
    ++m_demoTicks;
    const uint64_t t = m_demoTicks;
    m_memory.SetWord(Area::D, 0, static_cast<uint16_t>(m_memory.Word(Area::D, 0) + 1));
    m_memory.SetWord(Area::D, 1, static_cast<uint16_t>(t % 100 * 10));
    m_memory.SetFloat(
        Area::D, 2,
        static_cast<float>(100.0 * std::sin(2 * std::numbers::pi * double(t % 200) / 200)));
    m_memory.SetBit(Area::R, 0, 0, t / 10 % 2 == 1);
    // A timer that runs 3 s and stays done for 1 s.
    m_memory.SetBit(Area::T, 0, 0, t % 40 >= 30);
    m_memory.SetWord(Area::X, 0, static_cast<uint16_t>(1u << (t / 5 % 16)));
}

}  // namespace mewsim
