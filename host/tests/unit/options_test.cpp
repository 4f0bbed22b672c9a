// The command line: what it accepts, what it refuses, and how channel groups inherit.
#include <gtest/gtest.h>

#include <set>

#include "host/src/device.h"
#include "host/src/options.h"
#include "host/src/settings_string.h"

namespace korvelhost {
namespace {

TEST(CommandLine, RefusesWhatItDoesNotKnowWithStatus2) {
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
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_FALSE(out.options) << joined;
        EXPECT_EQ(out.exitCode, 2) << joined;
        EXPECT_FALSE(out.text.empty()) << joined;
    }
}

TEST(CommandLine, HelpForEachVerbEndsWithStatus0) {
    for (const char* verb : {"poll", "read", "write", "settings", "info"}) {
        ParseOutcome out = ParseCommandLine({verb, "--help"});
        EXPECT_FALSE(out.options) << verb;
        EXPECT_EQ(out.exitCode, 0) << verb;
        EXPECT_NE(out.text.find(verb), std::string::npos) << verb;
    }
    ParseOutcome poll = ParseCommandLine({"poll", "--help"});
    EXPECT_NE(poll.text.find("--channel"), std::string::npos);
}

TEST(CommandLine, ChannelGroupsInheritWhatComesBeforeThem) {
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
    EXPECT_EQ(o.channels[1].device.device, "");
    EXPECT_EQ(o.channels[1].settings, "2 19200 1 8 0 3");
    EXPECT_EQ(o.channels[1].tagsFile, "b.csv");
    EXPECT_EQ(o.channels[1].timeoutMs, 800u);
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
    EXPECT_FALSE(out.options->channels[0].device.sim.demo);
    EXPECT_EQ(out.options->channels[0].device.sim.station, 2);

    out = ParseCommandLine({"poll", "--suspend", "4:2", "--format", "json"});
    ASSERT_TRUE(out.options) << out.text;
    EXPECT_EQ(out.options->suspendFrom, 4u);
    EXPECT_EQ(out.options->suspendSteps, 2u);
    EXPECT_EQ(out.options->format, OutputFormat::kJson);
    EXPECT_FALSE(out.options->channels[0].timeoutMs);
}

TEST(SettingsString, SixNumbersInTheRangesTheDriverAndTheLineTake) {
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
        if (*c.problem == '\0') {
            EXPECT_FALSE(problem) << c.text << ": " << *problem;
        } else {
            ASSERT_TRUE(problem) << c.text;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.text << ": " << *problem;
        }
    }
    EXPECT_EQ(StationOf("1 9600 1 8 0 7"), 7);
    EXPECT_EQ(StationOf("1\t9600  1 8 0 12 99"), 12);
    EXPECT_EQ(StationOf("3 4800"), 0);
}

TEST(DeviceMapping, PortNumberLeadsToTheRightDevice) {
    auto only = [](std::set<std::string> present) {
        return [present](const std::string& p) { return present.count(p) == 1; };
    };
    DeviceConfig none;
    EXPECT_EQ(ResolveDevice(none, 1, only({})), "sim");
    DeviceConfig path;
    path.device = "/dev/ttyACM0";
    EXPECT_EQ(ResolveDevice(path, 7, only({})), "/dev/ttyACM0");
    DeviceConfig serial;
    serial.device = "serial";
    EXPECT_EQ(ResolveDevice(serial, 1, only({"/dev/ttyS0", "/dev/ttyUSB0"})), "/dev/ttyS0");
    EXPECT_EQ(ResolveDevice(serial, 2, only({"/dev/ttyUSB1"})), "/dev/ttyUSB1");
    EXPECT_EQ(ResolveDevice(serial, 3, only({})), "/dev/ttyS2");  // the error names the usual one
    DeviceConfig mapped;
    mapped.portMap = {{2, "tcp:10.0.0.5:9094"}};
    EXPECT_EQ(ResolveDevice(mapped, 2, only({})), "tcp:10.0.0.5:9094");
    EXPECT_EQ(ResolveDevice(mapped, 1, only({"/dev/ttyS0"})), "/dev/ttyS0");
}

}  // namespace
}  // namespace korvelhost
