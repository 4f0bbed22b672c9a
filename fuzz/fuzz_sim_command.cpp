// Command frames to the simulated controller, bytes in and bytes out: the input's first bytes pick
// the station and the fault rates, the rest is frames cut at CR. A frame ending in "~~" gets its
// right check code, so that the fuzzer reaches the commands behind the check.
//
// A fault-free controller must answer exactly the frames addressed to it, with a well-formed reply
// (its station, '$' with the command's echo or '!' with a known code, matching check code, CR, at
// most 118 characters), and every word or contact it acknowledges writing must read back the same.
// A faulty one must damage replies only in the ways its faults promise, since the soak relies on
// them (a flipped bit always breaks the check code, garbage never starts a frame).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/printable.h"
#include "sim/controller.h"
#include "sim/sim.h"

namespace {

void Require(bool condition, const char* what, std::string_view frame) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_sim_command: %s for \"", what);
    fuzzing::PutPrintable(frame);
    std::fputs("\"\n", stderr);
    std::abort();
}

unsigned Xor(std::string_view text) {
    unsigned bcc = 0;
    for (const char c : text) bcc ^= static_cast<unsigned char>(c);
    return bcc;
}

std::string CheckCode(std::string_view text) {
    char bcc[3];
    std::snprintf(bcc, sizeof bcc, "%02X", Xor(text));
    return bcc;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `frame` is one the controller at `station` must answer.
bool Answers(std::string_view frame, unsigned station) {
    if (frame.size() < 3 || frame[0] != '%') return false;
    const std::string_view to = frame.substr(1, 2);
    if (to == "EE") return true;
    return IsDigit(to[0]) && IsDigit(to[1]) &&
           static_cast<unsigned>((to[0] - '0') * 10 + (to[1] - '0')) == station;
}

void CheckReply(std::string_view frame, const std::string& reply, unsigned station) {
    if (frame.size() >= 3 && frame.substr(1, 2) == "FF") {
        Require(reply.empty(), "answered a global send", frame);
    }
    Require(reply.empty() != Answers(frame, station), "answered the wrong frames", frame);
    if (reply.empty()) return;
    Require(reply.size() >= 9 && reply.size() <= 118, "reply length", reply);
    Require(reply[0] == '%' && reply.substr(1, 2) == frame.substr(1, 2), "reply station", reply);
    Require(reply.back() == '\r', "reply terminator", reply);
    for (size_t i = 1; i + 1 < reply.size(); ++i) {
        Require(reply[i] >= 0x20 && reply[i] < 0x7F && reply[i] != '%', "reply character", reply);
    }
    Require(reply.substr(reply.size() - 3, 2) == CheckCode(reply.substr(0, reply.size() - 3)),
            "reply check code", reply);
    if (reply[3] == '!') {
        Require(reply.size() == 9, "error reply length", reply);
        const int code = (reply[4] - '0') * 10 + (reply[5] - '0');
        Require(code == 27 || code == 40 || code == 41 || code == 42 || code == 60 || code == 61,
                "error code", reply);
        return;
    }
    Require(reply[3] == '$', "reply kind", reply);
    Require(frame.size() >= 6 && reply.substr(4, 2) == frame.substr(4, 2), "reply echo", reply);
}

// The read that fetches what a word or single-contact write stored, and the reply text (after
// "$") it must give; nothing for other commands.
struct ReadBack {
    std::string command;
    std::string expected;
};

ReadBack ReadBackOf(std::string_view text) {
    if (text.starts_with("WD") && text.size() > 13) {
        return {"RD" + std::string(text.substr(2, 11)), "RD" + std::string(text.substr(13))};
    }
    if (text.starts_with("WCC") && text.size() > 12) {
        return {"RCC" + std::string(text.substr(3, 9)), "RC" + std::string(text.substr(12))};
    }
    if ((text.starts_with("WS") || text.starts_with("WK")) && text.size() > 10) {
        const std::string read = text[1] == 'S' ? "RS" : "RK";
        return {read + std::string(text.substr(2, 8)), read + std::string(text.substr(10))};
    }
    if (text.starts_with("WCS") && text.size() == 9) {
        return {"RCS" + std::string(text.substr(3, 5)), "RC" + std::string(text.substr(8))};
    }
    return {};
}

void CheckFault(std::string_view frame, const mewsim::Reply& reply, const mewsim::SimOptions& o) {
    using mewsim::Fault;
    switch (reply.fault) {
        case Fault::None:
            CheckReply(frame, reply.bytes, o.station);
            Require(reply.bytes.empty() || reply.delayMs == o.responseDelayMs,
                    "delay without a late fault", frame);
            break;
        case Fault::Drop:
            Require(reply.bytes.empty(), "dropped reply sent", frame);
            break;
        case Fault::Late:
            Require(reply.delayMs == o.responseDelayMs + o.lateDelayMs, "late delay", frame);
            CheckReply(frame, reply.bytes, o.station);
            break;
        case Fault::Garbage:
            Require(reply.bytes.find('%') == std::string::npos, "garbage starts a frame", frame);
            break;
        case Fault::Truncate:
            Require(!reply.bytes.empty() && reply.bytes.size() < 9 + 118, "truncated reply", frame);
            break;
        case Fault::BitFlip: {
            const std::string& b = reply.bytes;
            Require(b.size() >= 9 && b[0] == '%' && b.back() == '\r', "flipped reply shape", frame);
            Require(b.find('%', 1) == std::string::npos && b.find('\r') == b.size() - 1,
                    "flipped reply is no longer one frame", frame);
            Require(b.substr(b.size() - 3, 2) != CheckCode(b.substr(0, b.size() - 3)),
                    "flipped reply passes its check code", frame);
            break;
        }
        case Fault::Error:
            Require(reply.bytes.size() == 9 && reply.bytes.substr(3, 3) == "!40",
                    "error fault reply", frame);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    mewsim::SimOptions options;
    options.station = static_cast<uint8_t>(1 + data[0] % 99);
    options.demo = false;
    options.responseDelayMs = data[1] & 0x0F;
    mewsim::SimOptions faulty = options;
    const double rate = (data[1] >> 4) / 15.0 / 3;
    faulty.faults = {rate, rate, rate, rate, rate, rate};
    faulty.seed = data[2];
    faulty.lateDelayMs = 100u * (data[2] & 7);
    mewsim::Controller clean(options);
    mewsim::Controller withFaults(faulty);

    std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    while (!rest.empty()) {
        const size_t cr = rest.find('\r');
        std::string frame(rest.substr(0, cr));
        rest.remove_prefix(cr == std::string_view::npos ? rest.size() : cr + 1);
        if (frame.size() >= 3 && frame.ends_with("~~")) {
            frame.resize(frame.size() - 2);
            frame += CheckCode(frame);
        }

        const std::string reply = clean.HandleFrame(frame);
        CheckReply(frame, reply, options.station);
        CheckFault(frame, withFaults.Serve(frame), faulty);

        if (reply.size() < 9 || reply[3] != '$') continue;
        const ReadBack back = ReadBackOf(std::string_view(frame).substr(4, frame.size() - 6));
        if (back.command.empty()) continue;
        const std::string read = clean.HandleFrame(frame.substr(0, 4) + back.command + "**");
        Require(read.size() > 9 && read.substr(4, read.size() - 7) == back.expected,
                "written value does not read back", frame);
    }
    return 0;
}
