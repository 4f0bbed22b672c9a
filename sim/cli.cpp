/*
 * Turns the simulator's command-line arguments into a CommandLine, with CLI11 doing the splitting
 * and small text parsers deciding what each value may be. The Parser constructor registers every
 * option with a callback that writes into the Parser's own CommandLine. Its Parse runs CLI11,
 * rewords the errors, and then applies the rules that span several options. A failure is never
 * thrown on for a bad argument: it comes back as the one-line text in the error field. The help
 * text comes from the same registrations, so it follows the options.
 */
#include "sim/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace mewsim {
namespace {

// Shown at the top of the help text, being the description given to CLI::App.
constexpr const char* kIntro =
    "Simulates a MEWTOCOL-COM controller behind a pseudo-terminal (default) or a loopback TCP\n"
    "port. Prints one line, \"ready pty PATH\" or \"ready tcp HOST:PORT\", once it serves, and\n"
    "runs until SIGINT or SIGTERM. SIGUSR1 wakes the --silent stations, the next silences them\n"
    "again.";

// The whole text must be the number: "1x", " 1" and "" are not.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t low, uint64_t high) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars sets an error for a number beyond 64 bits as well as for no digits, and stops at
    // the first foreign character, which the comparison of end catches: "12x" stops at the x and
    // is refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low ||
        v > high) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> ParseRate(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The range test is written as a negation so that "nan", which from_chars accepts, is refused:
    // every comparison with NaN is false. Exponents pass, so "1e-3" gives 0.001.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !(v >= 0 && v <= 1)) {
        return std::nullopt;
    }
    return v;
}

// "1,2,5" or "1-4,7": stations 1..99, each once.
std::optional<std::vector<uint8_t>> ParseStationList(std::string_view text) {
    std::vector<uint8_t> out;
    // Each round takes the item before the next comma. "1-4,7" gives 1, 2, 3, 4 from the first
    // round and 7 from the second. A trailing or doubled comma leaves an empty item, which
    // ParseUnsigned refuses.
    while (true) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        size_t dash = item.find('-');
        auto low = ParseUnsigned(item.substr(0, dash), 1, 99);
        // A single number is a range of one. In "1-2-3" the part after the first dash is "2-3",
        // which is no number, so the list is refused.
        auto high =
            dash == std::string_view::npos ? low : ParseUnsigned(item.substr(dash + 1), 1, 99);
        if (!low || !high || *low > *high) return std::nullopt;
        for (uint64_t n = *low; n <= *high; ++n) {
            // Looks through all stations so far, so an overlap such as "1-4,3" is refused as well
            // as a plain repeat.
            if (std::find(out.begin(), out.end(), n) != out.end()) return std::nullopt;
            out.push_back(static_cast<uint8_t>(n));
        }
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

// "5:200" or "2:50,5:200": station and extra milliseconds.
std::optional<std::vector<std::pair<uint8_t, uint32_t>>> ParseSlowList(std::string_view text) {
    std::vector<std::pair<uint8_t, uint32_t>> out;
    while (true) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        size_t colon = item.find(':');
        // The extra time is mandatory: a bare "5" is refused, while "5:0" is accepted.
        if (colon == std::string_view::npos) return std::nullopt;
        auto station = ParseUnsigned(item.substr(0, colon), 1, 99);
        auto ms = ParseUnsigned(item.substr(colon + 1), 0, 3'600'000);
        if (!station || !ms) return std::nullopt;
        // A station named twice is not refused here; both entries are kept, in the order given.
        out.emplace_back(static_cast<uint8_t>(*station), static_cast<uint32_t>(*ms));
        // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed
        // and the last item would be read again without end.
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

struct Endpoint {
    std::string host;
    uint16_t port;
};

// Splits at the last colon, so a host may contain colons itself: "[::1]:5000" gives host "[::1]",
// brackets kept, and port 5000. An empty host is refused. Whether the host is a loopback address
// is not tested here.
std::optional<Endpoint> ParseEndpoint(std::string_view text) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto port = ParseUnsigned(text.substr(colon + 1), 0, 65535);
    if (!port) return std::nullopt;
    return Endpoint{std::string(text.substr(0, colon)), static_cast<uint16_t>(*port)};
}

// CLI11 reports a refused value as "NAME: TEXT"; TEXT says what the option takes.
CLI::Validator Takes(std::function<bool(const std::string&)> good, const std::string& what) {
    // To CLI11 an empty string from a validator means the value is good; anything else is the
    // error text. For "--station 0" this yields "0" in quotes followed by (1..99), which Parse
    // completes to: bad value for --station: "0" (1..99).
    return CLI::Validator(
        [good = std::move(good), what](std::string& value) {
            return good(value) ? std::string() : "\"" + value + "\" (" + what + ")";
        },
        "");
}

// Registers an option whose text is checked by `parse` and, once good, handed to `store`.
template <typename T>
void AddValued(CLI::App& app, const std::string& name, const std::string& help,
               const std::string& what, std::function<std::optional<T>(std::string_view)> parse,
               std::function<void(T)> store, const std::string& typeName = "N") {
    // The result of parse is dereferenced untested because the check below has already accepted
    // the same text. The text is thus parsed more than once, so parse must have no side effects
    // and give the same answer each time. An option given twice is no error; the last value
    // counts.
    app.add_option_function<std::string>(
           name, [parse, store](const std::string& text) { store(*parse(text)); }, help)
        ->check(Takes([parse](const std::string& text) { return parse(text).has_value(); }, what))
        ->type_name(typeName)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The range is enforced from low and high, but messages show only the text in what, so the two
// must be changed together.
void AddUnsigned(CLI::App& app, const std::string& name, const std::string& help, uint64_t low,
                 uint64_t high, const std::string& what, std::function<void(uint64_t)> store) {
    AddValued<uint64_t>(
        app, name, help, what,
        [low, high](std::string_view text) { return ParseUnsigned(text, low, high); },
        std::move(store));
}

// The callback keeps a reference to target and writes it during the parse, so target must live as
// long as app.
void AddRate(CLI::App& app, const std::string& name, const std::string& help, double& target) {
    AddValued<double>(
        app, name, help, "a rate from 0 to 1", ParseRate, [&target](double rate) { target = rate; },
        "R");
}

// The registered callbacks hold this and references into cl, so a Parser must stay where it was
// built and not be copied or moved. Results gather in cl, so each command line needs a fresh one.
struct Parser {
    CLI::App app{kIntro, "mewtocol-sim"};
    CommandLine cl;
    // Changes nothing by itself, as a pty is served unless tcp is set; it is remembered only to
    // detect a clash with --listen.
    bool pty = false;
    // Records that --station was given, which the station number cannot show when the user names
    // the default.
    bool oneStation = false;
    // Names with their dashes, by which Parse tells a flag given a value from an option lacking
    // one.
    std::vector<std::string> flags;

    // A flag that takes no value: "--trace=1" is refused, not read as true.
    void AddFlag(const std::string& name, const std::string& help, std::function<void()> set) {
        app.add_flag_callback(name, std::move(set), help)->disable_flag_override();
        flags.push_back(name);
    }

    Parser() {
        app.set_help_flag("-h,--help", "This text");
        app.allow_extras();  // reported as "unknown option" below, in our words
        // Refers to the member, not to a local, so the callbacks that capture it stay valid after
        // the constructor returns.
        SimOptions& o = cl.options;
        FaultRates& f = o.faults;
        AddFlag("--pty", "Serve a pseudo-terminal (the default)", [this] { pty = true; });
        AddValued<Endpoint>(
            app, "--listen", "Serve TCP on a loopback address (port 0 picks one)", "HOST:PORT",
            ParseEndpoint,
            [this](Endpoint e) {
                cl.tcp = true;
                cl.host = e.host;
                cl.port = e.port;
            },
            "HOST:PORT");
        AddUnsigned(app, "--station", "Station number (default 1)", 1, 99, "1..99",
                    [this, &o](uint64_t n) {
                        o.station = static_cast<uint8_t>(n);
                        oneStation = true;
                    });
        AddValued<std::vector<uint8_t>>(
            app, "--stations", "Several stations on one line, each with its own memory",
            "stations 1..99 like 1,2,5 or 1-4, each once", ParseStationList,
            [&o](std::vector<uint8_t> list) { o.stations = std::move(list); }, "LIST");
        AddValued<std::vector<uint8_t>>(
            app, "--silent", "These stations do not answer (until SIGUSR1)",
            "stations 1..99 like 1,2,5 or 1-4, each once", ParseStationList,
            [&o](std::vector<uint8_t> list) { o.silent = std::move(list); }, "LIST");
        AddValued<std::vector<std::pair<uint8_t, uint32_t>>>(
            app, "--slow", "Station N answers MS ms after the others",
            "N:MS like 5:200 or 2:50,5:200", ParseSlowList,
            [&o](auto list) { o.slowMs = std::move(list); }, "N:MS");
        // The range starts at 1, so a pace of 0, which the --check-baud test looks for, cannot
        // come from this option.
        AddUnsigned(app, "--baud", "Pace replies at N bit/s (default: no pacing)", 1, 10'000'000,
                    "1..10000000", [&o](uint64_t n) { o.paceBaud = static_cast<uint32_t>(n); });
        AddValued<uint64_t>(
            app, "--bits-per-char", "Bits per character for pacing (default 10)", "10 or 11",
            [](std::string_view text) { return ParseUnsigned(text, 10, 11); },
            [&o](uint64_t n) { o.bitsPerChar = static_cast<unsigned>(n); });
        AddUnsigned(app, "--delay-ms", "Wait N ms before every reply (default 0)", 0, 3'600'000,
                    "0..3600000 ms",
                    [&o](uint64_t n) { o.responseDelayMs = static_cast<uint32_t>(n); });
        AddUnsigned(app, "--late-ms", "How late a \"late\" fault answers (default 1000)", 0,
                    3'600'000, "0..3600000 ms",
                    [&o](uint64_t n) { o.lateDelayMs = static_cast<uint32_t>(n); });
        AddUnsigned(app, "--seed", "Seed of the fault draws (default 1)", 0,
                    std::numeric_limits<uint64_t>::max(), "an unsigned integer",
                    [&o](uint64_t n) { o.seed = n; });
        AddRate(app, "--drop", "Rate of replies dropped (the command still runs)", f.drop);
        AddRate(app, "--late", "Rate of replies sent --late-ms late", f.late);
        AddRate(app, "--garbage", "Rate of replies replaced by noise", f.garbage);
        AddRate(app, "--truncate", "Rate of replies cut short", f.truncate);
        AddRate(app, "--bitflip", "Rate of replies with one bit flipped (check code fails)",
                f.bitflip);
        AddRate(app, "--error", "Rate of commands refused with error 40, not executed", f.error);
        // Only an empty name is refused here; the file is not opened during parsing.
        AddValued<std::string>(
            app, "--memory", "Initial memory (lines like D100=1234, DF10=1.5, R10.3=1)",
            "a file name",
            [](std::string_view text) {
                return text.empty() ? std::nullopt : std::optional<std::string>(text);
            },
            [&o](std::string path) { o.memoryFile = std::move(path); }, "FILE");
        AddFlag("--no-demo", "No moving demo values", [&o] { o.demo = false; });
        AddFlag("--check-baud",
                "Pty: answer only frames sent while the client's side is set to --baud",
                [&o] { o.checkBaud = true; });
        AddFlag("--trace", "Print every frame received and sent on stderr",
                [&o] { o.trace = true; });
    }

    CommandLine Parse(const std::vector<std::string>& args) {
        // Options stored before the failure stay in the returned copy, so a caller must look at
        // error before using the rest.
        auto fail = [this](std::string message) {
            cl.error = std::move(message);
            return cl;
        };
        // The handlers go from special to general: ParseError is the base of the others and would
        // swallow them if it came first.
        try {
            // A copy is needed because CLI11 consumes the vector it is given. The arguments must
            // not include the program's name, which would be taken for an unknown option.
            std::vector<std::string> reversed(args.rbegin(),
                                              args.rend());  // CLI11 pops from the back
            app.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            // Returns ahead of the checks below, so "--help --nonsense" shows the help instead of
            // a complaint.
            cl.help = true;
            return cl;
        } catch (const CLI::ValidationError& e) {
            return fail(std::string("bad value for ") + e.what());
        } catch (const CLI::ArgumentMismatch& e) {
            // A value that is missing, or one given to a flag; CLI11's text begins with the
            // option's name, with or without its dashes.
            std::string text = e.what();
            // Cuts at the first colon or blank, then brings both spellings to one form: "--trace"
            // and "trace" both become "--trace", as stored in flags.
            std::string name = text.substr(0, text.find_first_of(": "));
            name = "--" + name.substr(name.find_first_not_of('-'));
            bool isFlag = std::find(flags.begin(), flags.end(), name) != flags.end();
            return fail(name + (isFlag ? " takes no value" : " needs a value"));
        } catch (const CLI::ParseError& e) {
            return fail(e.what());
        }
        if (!app.remaining().empty()) {
            std::string first = app.remaining().front();
            // Only the first leftover is named, without its value: "--foo=3" is reported as
            // "--foo".
            return fail("unknown option " + first.substr(0, first.find('=')) + " (see --help)");
        }
        // Clashes are tested after the whole line is read, so the order of the options does not
        // matter.
        if (pty && cl.tcp) return fail("--pty and --listen exclude each other");
        // ParseStationList never returns an empty list, so a --stations that was given always
        // shows here.
        if (oneStation && !cl.options.stations.empty()) {
            return fail("--station and --stations exclude each other");
        }
        if (std::string problem = CheckStations(cl.options); !problem.empty()) return fail(problem);
        if (cl.options.checkBaud && (cl.tcp || cl.options.paceBaud == 0)) {
            return fail("--check-baud is for a pty with --baud");
        }
        return cl;
    }
};

}  // namespace

// The temporary Parser lasts until the result has been copied out, and nothing carries over to the
// next call.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    return Parser().Parse(args);
}

std::string Usage() {
    return Parser().app.help();
}

}  // namespace mewsim
