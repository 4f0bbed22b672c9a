#include "sim/cli.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace mewsim {

const char* const kUsage =
    "usage: mewtocol-sim [--pty | --listen HOST:PORT] [options]\n"
    "Simulates a MEWTOCOL-COM controller behind a pseudo-terminal (default) or a loopback TCP\n"
    "port. Prints one line, \"ready pty PATH\" or \"ready tcp HOST:PORT\", once it serves, and\n"
    "runs until SIGINT or SIGTERM.\n"
    "  --pty                serve a pseudo-terminal\n"
    "  --listen HOST:PORT   serve TCP on a loopback address (port 0 picks a free one)\n"
    "  --station N          station number, 1..99 (default 1)\n"
    "  --baud N             pace replies at N bit/s (default: no pacing)\n"
    "  --bits-per-char N    10 or 11 bits per character for pacing (default 10)\n"
    "  --delay-ms N         wait N ms before every reply (default 0)\n"
    "  --late-ms N          how late a \"late\" fault answers (default 1000)\n"
    "  --seed N             seed of the fault draws (default 1)\n"
    "  --drop R             rate 0..1 of replies dropped\n"
    "  --late R             rate of replies sent --late-ms late\n"
    "  --garbage R          rate of replies replaced by noise\n"
    "  --truncate R         rate of replies cut short\n"
    "  --bitflip R          rate of replies with one bit flipped (check code fails)\n"
    "  --error R            rate of commands refused with error 40, not executed\n"
    "  --memory FILE        initial memory (lines like D100=1234, DF10=1.5, R10.3=1)\n"
    "  --no-demo            no moving demo values\n"
    "  --trace              print every frame received and sent on stderr\n"
    "  --help               this text\n";

namespace {

template <typename T>
std::optional<T> ParseUnsigned(std::string_view text, T max) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) {
        return std::nullopt;
    }
    return static_cast<T>(v);
}

std::optional<double> ParseRate(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !(v >= 0 && v <= 1)) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    bool pty = false;
    auto fail = [&](std::string msg) {
        cl.error = std::move(msg);
        return cl;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> inlineValue;
        if (size_t eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = flag.substr(eq + 1);
            flag.resize(eq);
        }
        auto noValue = [&]() { return !inlineValue; };
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 < args.size()) return args[++i];
            return std::nullopt;
        };
        auto bad = [&](const std::string& v, const char* what) {
            return fail("bad value for " + flag + ": \"" + v + "\" (" + what + ")");
        };

        if (flag == "--help" || flag == "-h") {
            cl.help = true;
            continue;
        }
        if (flag == "--pty" || flag == "--no-demo" || flag == "--trace") {
            if (!noValue()) return fail(flag + " takes no value");
            if (flag == "--pty") pty = true;
            if (flag == "--no-demo") cl.options.demo = false;
            if (flag == "--trace") cl.options.trace = true;
            continue;
        }

        static const char* const kValued[] = {
            "--listen",   "--station", "--baud",  "--bits-per-char", "--delay-ms",
            "--late-ms",  "--seed",    "--drop",  "--late",          "--garbage",
            "--truncate", "--bitflip", "--error", "--memory"};
        bool known = false;
        for (const char* k : kValued) known = known || flag == k;
        if (!known) return fail("unknown option " + flag + " (see --help)");
        auto v = value();
        if (!v) return fail(flag + " needs a value");

        if (flag == "--listen") {
            size_t colon = v->rfind(':');
            if (colon == std::string::npos || colon == 0) return bad(*v, "HOST:PORT");
            auto port = ParseUnsigned<uint16_t>(std::string_view(*v).substr(colon + 1), 65535);
            if (!port) return bad(*v, "port 0..65535");
            cl.tcp = true;
            cl.host = v->substr(0, colon);
            cl.port = *port;
        } else if (flag == "--station") {
            auto n = ParseUnsigned<uint8_t>(*v, 99);
            if (!n || *n == 0) return bad(*v, "1..99");
            cl.options.station = *n;
        } else if (flag == "--baud") {
            auto n = ParseUnsigned<uint32_t>(*v, 10'000'000);
            if (!n || *n == 0) return bad(*v, "1..10000000");
            cl.options.paceBaud = *n;
        } else if (flag == "--bits-per-char") {
            auto n = ParseUnsigned<unsigned>(*v, 11);
            if (!n || (*n != 10 && *n != 11)) return bad(*v, "10 or 11");
            cl.options.bitsPerChar = *n;
        } else if (flag == "--delay-ms" || flag == "--late-ms") {
            auto n = ParseUnsigned<uint32_t>(*v, 3'600'000);
            if (!n) return bad(*v, "0..3600000 ms");
            (flag == "--delay-ms" ? cl.options.responseDelayMs : cl.options.lateDelayMs) = *n;
        } else if (flag == "--seed") {
            auto n = ParseUnsigned<uint64_t>(*v, std::numeric_limits<uint64_t>::max());
            if (!n) return bad(*v, "an unsigned integer");
            cl.options.seed = *n;
        } else if (flag == "--memory") {
            if (v->empty()) return bad(*v, "a file name");
            cl.options.memoryFile = *v;
        } else {
            auto r = ParseRate(*v);
            if (!r) return bad(*v, "a rate from 0 to 1");
            FaultRates& f = cl.options.faults;
            double* target = flag == "--drop"       ? &f.drop
                             : flag == "--late"     ? &f.late
                             : flag == "--garbage"  ? &f.garbage
                             : flag == "--truncate" ? &f.truncate
                             : flag == "--bitflip"  ? &f.bitflip
                                                    : &f.error;
            *target = *r;
        }
    }
    if (pty && cl.tcp) return fail("--pty and --listen exclude each other");
    return cl;
}

}  // namespace mewsim
