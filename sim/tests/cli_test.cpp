/*
 * Checks how command-line arguments become a CommandLine: values land in the right option,
 * defaults hold, and bad input is reported in the error string. ParseCommandLine takes the
 * arguments without the program name and does not throw for these mistakes, so each test looks at
 * error first or at nothing else. No simulator is started.
 */
#include "sim/cli.h"

#include <gtest/gtest.h>

namespace mewsim {
namespace {

// Both spellings, "--flag value" and "--flag=value", are mixed on purpose. The values differ from
// the defaults where they can, and the six fault rates differ from each other, so a value stored
// in the wrong field shows up.
TEST(CommandLine, EveryFlagReachesItsOption) {
    CommandLine cl = ParseCommandLine({"--listen",    "127.0.0.1:0",
                                       "--station=7", "--baud",
                                       "9600",        "--bits-per-char",
                                       "11",          "--delay-ms",
                                       "5",           "--late-ms=2500",
                                       "--seed",      "18446744073709551615",
                                       "--drop",      "0.1",
                                       "--late",      "0.2",
                                       "--garbage",   "0.3",
                                       "--truncate",  "0.4",
                                       "--bitflip",   "0.5",
                                       "--error",     "1",
                                       "--memory",    "m.txt",
                                       "--no-demo",   "--trace"});
    // Stops the test here, as the fields mean little after a parse error.
    ASSERT_EQ(cl.error, "");
    EXPECT_TRUE(cl.tcp);
    EXPECT_EQ(cl.host, "127.0.0.1");
    EXPECT_EQ(cl.port, 0);
    const SimOptions& o = cl.options;
    EXPECT_EQ(o.station, 7);
    EXPECT_EQ(o.paceBaud, 9600u);
    EXPECT_EQ(o.bitsPerChar, 11u);
    EXPECT_EQ(o.responseDelayMs, 5u);
    EXPECT_EQ(o.lateDelayMs, 2500u);
    // The largest 64-bit unsigned value, 2^64 - 1; parsing through a signed or floating-point type
    // would lose it.
    EXPECT_EQ(o.seed, 18446744073709551615ull);
    EXPECT_EQ(o.faults.drop, 0.1);
    EXPECT_EQ(o.faults.late, 0.2);
    EXPECT_EQ(o.faults.garbage, 0.3);
    EXPECT_EQ(o.faults.truncate, 0.4);
    EXPECT_EQ(o.faults.bitflip, 0.5);
    EXPECT_EQ(o.faults.error, 1.0);
    EXPECT_EQ(o.memoryFile, "m.txt");
    EXPECT_FALSE(o.demo);
    EXPECT_TRUE(o.trace);
}

// A range includes both ends, so "1-3,5" gives 1, 2, 3, 5. The stations named by --silent and
// --slow must be among these, and a delay of 0 is kept as an entry, not dropped.
TEST(CommandLine, SeveralStationsOneSilentOneSlow) {
    CommandLine cl = ParseCommandLine({"--stations", "1-3,5", "--silent=5", "--slow", "2:150,3:0"});
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.options.stations, (std::vector<uint8_t>{1, 2, 3, 5}));
    EXPECT_EQ(cl.options.silent, (std::vector<uint8_t>{5}));
    EXPECT_EQ(cl.options.slowMs, (std::vector<std::pair<uint8_t, uint32_t>>{{2, 150}, {3, 0}}));
}

TEST(CommandLine, DefaultsToAPtyWithDemo) {
    CommandLine cl = ParseCommandLine({});
    EXPECT_EQ(cl.error, "");
    EXPECT_FALSE(cl.tcp);
    EXPECT_TRUE(cl.options.demo);
    EXPECT_EQ(cl.options.paceBaud, 0u);
    EXPECT_FALSE(cl.options.checkBaud);
    // --check-baud is accepted only together with --baud on a pty, so the flag cannot be tried
    // alone.
    EXPECT_TRUE(ParseCommandLine({"--baud", "19200", "--check-baud"}).options.checkBaud);
}

// The values sit just outside their limits: stations 0 and 100 around 1..99, 9 bits where 10 or 11
// are allowed, a port above 65535. "nan" needs its own case because it compares false with both
// ends of 0..1. "-1" and "" are still taken as values, so they give "bad value", not "needs a
// value". With no --stations the line holds only the default station 1, which is why "--silent 2"
// fails by itself.
TEST(CommandLine, RefusesUnknownFlagsAndBadValues) {
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bitfilp", "0.1"}, "unknown option --bitfilp"},
        {{"-x"}, "unknown option -x"},
        {{"pty"}, "unknown option pty"},
        {{"--station"}, "--station needs a value"},
        {{"--station", "0"}, "bad value for --station"},
        {{"--station", "100"}, "bad value for --station"},
        {{"--station", "1x"}, "bad value for --station"},
        {{"--baud", "0"}, "bad value for --baud"},
        {{"--bits-per-char", "9"}, "bad value for --bits-per-char"},
        {{"--delay-ms", "-1"}, "bad value for --delay-ms"},
        {{"--seed", "x"}, "bad value for --seed"},
        {{"--drop", "1.5"}, "bad value for --drop"},
        {{"--error", "-0.1"}, "bad value for --error"},
        {{"--late", "nan"}, "bad value for --late"},
        {{"--garbage", ""}, "bad value for --garbage"},
        {{"--listen", "127.0.0.1"}, "bad value for --listen"},
        {{"--listen", "127.0.0.1:70000"}, "bad value for --listen"},
        {{"--listen", ":5000"}, "bad value for --listen"},
        {{"--trace=1"}, "--trace takes no value"},
        {{"--pty", "--listen", "127.0.0.1:0"}, "exclude each other"},
        {{"--stations", "1,1"}, "bad value for --stations"},
        {{"--stations", "3-1"}, "bad value for --stations"},
        {{"--stations", "1,100"}, "bad value for --stations"},
        {{"--stations", "1,"}, "bad value for --stations"},
        {{"--station", "3", "--stations", "1,2"}, "--station and --stations exclude each other"},
        {{"--stations", "1,2", "--silent", "3"}, "--silent 3: no such station on the line"},
        {{"--silent", "2"}, "--silent 2: no such station on the line"},
        {{"--slow", "5"}, "bad value for --slow"},
        {{"--stations", "1,2", "--slow", "5:10"}, "--slow 5: no such station on the line"},
        // Only a pty carries the rate its client sets, and only a rate can be checked.
        {{"--check-baud"}, "--check-baud is for a pty with --baud"},
        {{"--listen", "127.0.0.1:0", "--baud", "9600", "--check-baud"}, "--check-baud is for"},
    };
    for (const auto& c : cases) {
        std::string error = ParseCommandLine(c.args).error;
        // A substring match lets the message carry more text than the case lists. An empty error
        // contains none of the messages, so input that is wrongly accepted fails as well.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.args[0] << ": \"" << error << "\"";
    }
}

}  // namespace
}  // namespace mewsim
