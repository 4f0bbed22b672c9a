// The command line: what it accepts, what it refuses, and how channel groups inherit.
#include <gtest/gtest.h>

#include <set>

#include "cli/options.h"
#include "hostcore/device.h"
#include "hostcore/settings_string.h"

namespace korvelhost {
namespace {

TEST(CommandLine, RefusesWhatItDoesNotKnowWithStatus2) {
    // Many cases lie just past one limit: a drop share of 1.5, port 0 in a map, a suspension from
    // step 0, a sixth settings field of 0 or 100, five fields instead of six. Others leave out a
    // part, such as the device after "2=" or the value to write.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"poll", "--bogus"},
        {"poll", "--sim-drop", "1.5"},
        {"poll", "--format", "xml"},
        {"poll", "--port-map", "x=/dev/ttyS0"},
        {"poll", "--port-map", "0=/dev/ttyS0"},
        {"poll", "--port-map", "2="},
        {"poll", "--suspend", "5"},
        {"poll", "--suspend", "0:3"},
        {"poll", "--count", "-1"},
        {"poll", "--timeout", "abc"},
        {"poll", "--channel", "--count", "3"},  // not a channel option
        {"read"},
        {"read", "D:1:U16", "--channel"},
        {"write", "D:1:U16"},
        {"info", "--device", "sim"},
        // What CLI11 would take: NaN compares false with both ends, "-1" wraps to a huge count.
        {"poll", "--duration", "nan"},
        {"poll", "--sim-drop", "nan"},
        {"poll", "--sim-seed", "-1"},
        // The driver would quietly use 400 ms, or its default settings.
        {"read", "D:1:U16", "--timeout", "100"},
        {"read", "D:1:U16", "--settings", "0 9600 1 8 0 1"},
        {"settings", "--settings", "1 9600 1 8 0"},
        {"poll", "--channel", "--settings", "1 9600 1 8 0 100"},
        {"read", "D:1:U16", "--device", "tcp:plc"},
        {"read", "D:1:U16", "--port-map", "1=tcp:plc:0"},
    };
    for (const auto& args : cases) {
        ParseOutcome out = ParseCommandLine(args);
        // The joined words go into each message, as the cases have no names of their own.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(out.options) << joined;
        EXPECT_EQ(out.exitCode, 2) << joined;
        EXPECT_FALSE(out.text.empty()) << joined;
    }
}

TEST(CommandLine, HelpForEachVerbEndsWithStatus0) {
    // Help is no error, yet it gives no options either, so the caller must look at the exit code
    // to tell it from a refusal.
    for (const char* verb : {"poll", "read", "write", "scan", "settings", "info"}) {
        ParseOutcome out = ParseCommandLine({verb, "--help"});
        EXPECT_FALSE(out.options) << verb;
        EXPECT_EQ(out.exitCode, 0) << verb;
        EXPECT_NE(out.text.find(verb), std::string::npos) << verb;
    }
    ParseOutcome poll = ParseCommandLine({"poll", "--help"});
    EXPECT_NE(poll.text.find("--channel"), std::string::npos);
}

TEST(CommandLine, ChannelGroupsInheritWhatComesBeforeThem) {
    // What stands before the first --channel applies to each group unless the group gives its own
    // value. The first group takes "a.csv" and 800 ms from there; the second replaces the file and
    // keeps the 800 ms. --count belongs to the whole run and must not stand inside a group.
    ParseOutcome out =
        ParseCommandLine({"poll", "--count", "5", "--timeout", "800", "--tags", "a.csv",
                          "--channel", "--device", "tcp:10.0.0.5:9094", "--channel", "--settings",
                          "2 19200 1 8 0 3", "--tags", "b.csv", "--port-map", "2=/dev/ttyUSB0"});
    ASSERT_TRUE(out.options) << out.text;
    const Options& o = *out.options;
    EXPECT_EQ(o.count, 5u);
    ASSERT_EQ(o.channels.size(), 2u);
    EXPECT_EQ(o.channels[0].device.device, "tcp:10.0.0.5:9094");
    EXPECT_EQ(o.channels[0].tagsFile, "a.csv");
    EXPECT_EQ(o.channels[0].timeoutMs, 800u);
    // Groups inherit from the common part and not from each other, so the TCP device of the first
    // group must not appear here.
    EXPECT_EQ(o.channels[1].device.device, "");
    EXPECT_EQ(o.channels[1].settings, "2 19200 1 8 0 3");
    EXPECT_EQ(o.channels[1].tagsFile, "b.csv");
    EXPECT_EQ(o.channels[1].timeoutMs, 800u);
    // `at` throws when the port is missing from the map, which fails the test rather than adding
    // an empty entry.
    EXPECT_EQ(o.channels[1].device.portMap.at(2), "/dev/ttyUSB0");
}

TEST(CommandLine, ReadsVerbOptions) {
    ParseOutcome out = ParseCommandLine(
        {"write", "Level=12.5", "--verify", "--sim-no-demo", "--sim-station", "2", "--trace"});
    ASSERT_TRUE(out.options) << out.text;
    EXPECT_EQ(out.options->verb, Verb::kWrite);
    EXPECT_EQ(out.options->target, "Level=12.5");
    EXPECT_TRUE(out.options->verify);
    EXPECT_TRUE(out.options->trace);
    // Without any --channel there is still one channel, and the options given go to it.
    EXPECT_FALSE(out.options->channels[0].device.sim.demo);
    EXPECT_EQ(out.options->channels[0].device.sim.station, 2);

    out = ParseCommandLine({"poll", "--suspend", "4:2", "--format", "json"});
    ASSERT_TRUE(out.options) << out.text;
    // "4:2" means from step 4 on, for 2 steps.
    EXPECT_EQ(out.options->suspendFrom, 4u);
    EXPECT_EQ(out.options->suspendSteps, 2u);
    EXPECT_EQ(out.options->format, OutputFormat::kJson);
    // A time-out that was not given stays empty, so it can be told from one that was set.
    EXPECT_FALSE(out.options->channels[0].timeoutMs);
}

TEST(SettingsString, SixNumbersInTheRangesTheDriverAndTheLineTake) {
    // The six fields are port, baud rate, parity code, data bits, stop-bits code and station,
    // parted by any run of blanks or tabs. The cases stand on both sides of the limits: 300 passes
    // and 299 does not, 256000 passes and 256001 does not. A field may have seven characters, so
    // "0000001" is port 1. "96OO" has letters O in place of zeros.
    struct Case {
        const char* text;
        const char* problem;  // a part of the message; empty: none
    } cases[] = {
        {"1 9600 1 8 0 1", ""},
        {"255\t256000  4 5 2 99", ""},
        {"1 300 0 8 0 1", ""},
        {"", "found 0"},
        {"1 9600 1 8 0", "found 5"},
        {"1 9600 1 8 0 1 7", "found 7"},
        {"0 9600 1 8 0 1", "port \"0\" is not 1 to 255"},
        {"256 9600 1 8 0 1", "port"},
        {"-1 9600 1 8 0 1", "port \"-1\""},
        {"1 299 1 8 0 1", "baud rate"},
        {"1 256001 1 8 0 1", "baud rate"},
        {"1 9600 5 8 0 1", "parity code \"5\" is not 0 to 4 (0 none, 1 odd"},
        {"1 9600 1 9 0 1", "data bits"},
        {"1 9600 1 4 0 1", "data bits"},
        {"1 9600 1 8 3 1", "stop-bits code"},
        {"1 9600 1 8 0 0", "station \"0\" is not 1 to 99"},
        {"1 9600 1 8 0 100", "station"},
        {"1 96OO 1 8 0 1", "baud rate \"96OO\""},
        {"1 9600 1 8 0 99999999999", "longer than 7 characters"},
        {"0000001 9600 1 8 0 1", ""},
    };
    for (const auto& c : cases) {
        auto problem = SettingsProblem(c.text);
        // An empty expectation means that the text must be accepted. The message dereferences
        // `problem`, which works because gtest evaluates it only when the check fails, and then
        // there is a value.
        if (*c.problem == '\0') {
            EXPECT_FALSE(problem) << c.text << ": " << *problem;
        } else {
            // This stops the test before `problem` is dereferenced in the next check.
            ASSERT_TRUE(problem) << c.text;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.text << ": " << *problem;
        }
    }
    EXPECT_EQ(StationOf("1 9600 1 8 0 7"), 7);
    // `StationOf` takes the sixth field without checking the rest: a seventh field, which
    // `SettingsProblem` refuses, does not disturb it. Fewer than six fields give 0, which is no
    // valid station.
    EXPECT_EQ(StationOf("1\t9600  1 8 0 12 99"), 12);
    EXPECT_EQ(StationOf("3 4800"), 0);
}

TEST(DeviceMapping, PortNumberLeadsToTheRightDevice) {
    // This stands in for the check whether a device file exists, so the result does not depend on
    // the machine that runs the test. The set is captured by value, as the argument is gone once
    // the lambda is returned.
    auto only = [](std::set<std::string> present) {
        return [present](const std::string& p) { return present.count(p) == 1; };
    };
    DeviceConfig none;
    EXPECT_EQ(ResolveDevice(none, 1, only({})), "sim");
    DeviceConfig path;
    path.device = "/dev/ttyACM0";
    // A path given outright wins, whatever the port number and whether or not the file exists.
    EXPECT_EQ(ResolveDevice(path, 7, only({})), "/dev/ttyACM0");
    DeviceConfig serial;
    serial.device = "serial";
    // Port numbers start at 1 and device numbers at 0, so port 1 means ttyS0 or ttyUSB0. With both
    // present the ttyS name is taken; with only the USB one present, as for port 2 below, that one
    // is.
    EXPECT_EQ(ResolveDevice(serial, 1, only({"/dev/ttyS0", "/dev/ttyUSB0"})), "/dev/ttyS0");
    EXPECT_EQ(ResolveDevice(serial, 2, only({"/dev/ttyUSB1"})), "/dev/ttyUSB1");
    EXPECT_EQ(ResolveDevice(serial, 3, only({})), "/dev/ttyS2");  // the error names the usual one
    DeviceConfig mapped;
    mapped.portMap = {{2, "tcp:10.0.0.5:9094"}};
    EXPECT_EQ(ResolveDevice(mapped, 2, only({})), "tcp:10.0.0.5:9094");
    // A port missing from the map is looked up as a serial port. The empty device leads to the
    // simulator only when there is no map either.
    EXPECT_EQ(ResolveDevice(mapped, 1, only({"/dev/ttyS0"})), "/dev/ttyS0");
}

}  // namespace
}  // namespace korvelhost

namespace korvelhost {
namespace {

// Puts the words of a command line into one text for the messages, with a blank after each.
std::string Joined(const std::vector<std::string>& args) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    return joined;
}

// The named line options write over the fields of --settings (or the default), at each level;
// a channel group starts from what it inherits.
TEST(CommandLine, NamedLineOptionsOverrideTheSettingsFields) {
    // Words become codes in the settings text: "EVEN" is parity 2 in either case of letters, two
    // stop bits are code 2 and 1.5 are code 1. So "2 9600 0 8 0 3" turns into "2 9600 2 7 2 7". In
    // the poll case the first group keeps the common 19200 and changes only the station. The
    // second gives its own --settings, which replaces the whole inherited text, so its rate is
    // 9600 again.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char*> settings;  // per channel
        const char* device;                 // of the first channel
    } cases[] = {
        {{"read", "D:1:U16", "--baud", "19200"}, {"1 19200 1 8 0 1"}, ""},
        {{"read", "D:1:U16", "--settings", "2 9600 0 8 0 3", "--parity", "EVEN", "--stop-bits", "2",
          "--station", "7", "--data-bits", "7"},
         {"2 9600 2 7 2 7"},
         ""},
        // A port number alone is the serial port of that number.
        {{"read", "D:1:U16", "--port", "3"}, {"3 9600 1 8 0 1"}, "serial"},
        {{"read", "D:1:U16", "--port", "3", "--device", "/dev/ttyUSB0"},
         {"3 9600 1 8 0 1"},
         "/dev/ttyUSB0"},
        {{"poll", "--baud", "19200", "--channel", "--station", "4", "--channel", "--settings",
          "2 9600 0 8 0 5", "--parity", "space"},
         {"1 19200 1 8 0 4", "2 9600 4 8 0 5"},
         ""},
        {{"settings", "--parity", "none", "--stop-bits", "1.5", "--data-bits", "5"},
         {"1 9600 0 5 1 1"},
         ""},
    };
    for (const auto& c : cases) {
        ParseOutcome out = ParseCommandLine(c.args);
        // The checks below dereference the options, so a refused command must end the test here
        // and show its message.
        ASSERT_TRUE(out.options) << Joined(c.args) << out.text;
        // The sizes must agree before the loop uses one index for both lists.
        ASSERT_EQ(out.options->channels.size(), c.settings.size()) << Joined(c.args);
        for (size_t i = 0; i < c.settings.size(); ++i) {
            EXPECT_EQ(out.options->channels[i].settings, c.settings[i]) << Joined(c.args);
        }
        EXPECT_EQ(out.options->channels[0].device.device, c.device) << Joined(c.args);
    }
}

// Each refusal names the option and the range, which comes from the one settings check.
TEST(CommandLine, NamedLineOptionsOutOfRangeNameTheOption) {
    // The message names the option as it was typed and then the reason. Inside a group the group's
    // number comes first, counted from 1. When the --settings text itself is faulty, that option
    // is blamed even though --baud would replace one of its fields.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"read", "D:1:U16", "--baud", "100"},
         "--baud 100: baud rate \"100\" is not 300 to 256000"},
        {{"read", "D:1:U16", "--station", "0"}, "--station 0: station \"0\" is not 1 to 99"},
        {{"read", "D:1:U16", "--data-bits", "9"}, "--data-bits 9: data bits"},
        {{"read", "D:1:U16", "--port", "256"}, "--port 256: port"},
        {{"read", "D:1:U16", "--parity", "odd2"}, "--parity"},
        {{"read", "D:1:U16", "--stop-bits", "3"}, "--stop-bits"},
        {{"poll", "--channel", "--baud", "x"}, "--channel group 1: --baud x"},
        {{"read", "D:1:U16", "--settings", "1 9600 1 8 0", "--baud", "19200"},
         "--settings \"1 9600 1 8 0\""},
        {{"scan", "--baud", "9600,fast"}, "\"fast\" is not a rate"},
        {{"scan", "--parity", "odd,weird"}, "\"weird\" is not none, odd"},
    };
    for (const auto& c : cases) {
        ParseOutcome out = ParseCommandLine(c.args);
        EXPECT_FALSE(out.options) << Joined(c.args);
        EXPECT_EQ(out.exitCode, 2) << Joined(c.args);
        // Only a part is searched for, so the wording around it may change without breaking the
        // test.
        EXPECT_NE(out.text.find(c.message), std::string::npos) << Joined(c.args) << out.text;
    }
}

// The suggestion comes from the names that fit the place: verbs for the first word and after
// "help", options for the rest. For "--scan=3" the message names the option without its value.
TEST(CommandLine, UnknownVerbsAndOptionsGetTheNearestName) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* suggestion;  // empty: none
    } cases[] = {
        {{"pol"}, "unknown verb \"pol\"", "did you mean poll?"},
        {{"wirte", "D:1:U16=1"}, "unknown verb \"wirte\"", "did you mean write?"},
        {{"frobnicate"}, "unknown verb \"frobnicate\"", ""},
        {{"poll", "--timout", "500"}, "poll: unknown option --timout", "did you mean --timeout?"},
        {{"poll", "--scan=3"}, "poll: unknown option --scan", "did you mean --scans?"},
        {{"read", "D:1:U16", "--cont", "3"},
         "read: unknown option --cont",
         "did you mean --count?"},
        {{"poll", "--channel", "--devise", "COM3"},
         "--channel group 1: unknown option --devise",
         "did you mean --device?"},
        {{"read", "D:1:U16", "--xyzzy"}, "unknown option --xyzzy", ""},
        {{"read", "D:1:U16", "D:2:U16"}, "unexpected argument \"D:2:U16\"", ""},
        {{"help", "scna"}, "help: no verb \"scna\"", "did you mean scan?"},
    };
    for (const auto& c : cases) {
        ParseOutcome out = ParseCommandLine(c.args);
        EXPECT_FALSE(out.options) << Joined(c.args);
        EXPECT_EQ(out.exitCode, 2) << Joined(c.args);
        EXPECT_NE(out.text.find(c.message), std::string::npos) << out.text;
        if (*c.suggestion) {
            EXPECT_NE(out.text.find(c.suggestion), std::string::npos) << out.text;
        } else {
            // A word far from any known name must get no suggestion, as a wrong hint would mislead
            // more than none.
            EXPECT_EQ(out.text.find("did you mean"), std::string::npos) << out.text;
        }
        // Whatever the error, the text ends by pointing to the help.
        EXPECT_NE(out.text.find("(see korvel-host help"), std::string::npos) << out.text;
    }
    // One inserted "e" makes "timeout". An empty word needs one insertion for each letter of the
    // other. "kitten" takes three edits: k to s, e to i, and a g at the end.
    EXPECT_EQ(EditDistance("timout", "timeout"), 1u);
    EXPECT_EQ(EditDistance("", "abc"), 3u);
    EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
}

TEST(CommandLine, ScansStepsAndOutputForms) {
    // --count limits the poll steps and --scans the passes over the tags; 0 stands for not given.
    // --once is the same as one scan. Only --count without --scans makes the run count by steps,
    // so a run with neither, or with both, counts scans. --wide selects the wide CSV form, whether
    // the format was left open or given as csv.
    struct Case {
        std::vector<std::string> args;
        uint64_t steps, scans;
        OutputFormat format;
        bool countsScans;
    } cases[] = {
        {{"poll", "--count", "1"}, 1, 0, OutputFormat::kAuto, false},
        {{"poll", "--once"}, 0, 1, OutputFormat::kAuto, true},
        {{"poll", "--scans", "3", "--count", "100"}, 100, 3, OutputFormat::kAuto, true},
        {{"poll", "--interval", "1000"}, 0, 0, OutputFormat::kAuto, true},
        {{"poll", "--wide"}, 0, 0, OutputFormat::kCsvWide, true},
        {{"poll", "--format", "csv", "--wide"}, 0, 0, OutputFormat::kCsvWide, true},
        {{"poll", "--format", "csv-wide", "--once"}, 0, 1, OutputFormat::kCsvWide, true},
    };
    for (const auto& c : cases) {
        ParseOutcome out = ParseCommandLine(c.args);
        ASSERT_TRUE(out.options) << Joined(c.args) << out.text;
        EXPECT_EQ(out.options->count, c.steps) << Joined(c.args);
        EXPECT_EQ(out.options->scans, c.scans) << Joined(c.args);
        EXPECT_EQ(out.options->format, c.format) << Joined(c.args);
        EXPECT_EQ(out.options->CountsScans(), c.countsScans) << Joined(c.args);
    }
    ParseOutcome out = ParseCommandLine(
        {"poll", "--deadband", "0.5", "--time", "local", "--bom", "--trace-file", "t.txt"});
    ASSERT_TRUE(out.options) << out.text;
    EXPECT_TRUE(out.options->onChange) << "a deadband means rows on change";
    EXPECT_EQ(out.options->deadband, 0.5);
    EXPECT_EQ(out.options->time, TimeForm::kLocal);
    EXPECT_TRUE(out.options->bom);
    EXPECT_TRUE(out.options->trace) << "a trace file means a trace";
    // Refused are two options that both set the number of scans, the wide form together with JSON,
    // a time form that does not exist, and a count or number of scans given as 0. For scans, 0
    // already stands for not given, so it cannot be asked for by name.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"poll", "--once", "--scans", "2"},
             {"poll", "--scans", "0"},
             {"poll", "--wide", "--format", "json"},
             {"poll", "--time", "cet"},
             {"read", "D:1:U16", "--count", "0"},
         }) {
        ParseOutcome refused = ParseCommandLine(args);
        EXPECT_FALSE(refused.options) << Joined(args);
        EXPECT_EQ(refused.exitCode, 2) << Joined(args);
    }
}

TEST(CommandLine, HelpGroupsTheOptionsAndEndsWithExamples) {
    // Both ways to ask for help have to pass the same checks.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"poll", "--help"}, {"help", "poll"}}) {
        ParseOutcome out = ParseCommandLine(args);
        ASSERT_FALSE(out.options);
        EXPECT_EQ(out.exitCode, 0);
        const std::string& text = out.text;
        // The newline in front makes sure that a heading at the start of a line is found, and not
        // the same word inside the description of an option.
        size_t device = text.find("\nDevice:"), line = text.find("\nLine ");
        size_t output = text.find("\nOutput:"), sim = text.find("\nBuilt-in simulator and tests:");
        size_t examples = text.find("\nExamples:");
        // The order of the groups is checked by their positions: device, line, output, simulator,
        // examples.
        ASSERT_NE(device, std::string::npos) << text;
        EXPECT_LT(device, line) << text;
        EXPECT_LT(line, output) << text;
        EXPECT_LT(output, sim) << text;
        EXPECT_LT(sim, examples) << text;
        // The simulator's options are in their own group, after the others.
        EXPECT_GT(text.find("--sim-drop"), sim) << text;
        EXPECT_GT(text.find("--suspend"), sim) << text;
        // The line options have to stand before the output group, so --baud must come earlier than
        // that heading.
        EXPECT_LT(text.find("--baud"), output) << text;
        EXPECT_NE(text.find("--count UINT"), std::string::npos);
        EXPECT_NE(text.find("not all tags"), std::string::npos) << "--count says it is steps";
    }
    ParseOutcome top = ParseCommandLine({"help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.text.find("Verbs:"), std::string::npos) << top.text;
    EXPECT_NE(top.text.find("scan"), std::string::npos) << top.text;
    ParseOutcome version = ParseCommandLine({"--version"});
    // The version is answered like help: no options, status 0, and the text to print. Only the
    // start of it is checked, so a new version number does not break the test.
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.text.rfind("korvel-host ", 0), 0u) << version.text;
}

}  // namespace
}  // namespace korvelhost
