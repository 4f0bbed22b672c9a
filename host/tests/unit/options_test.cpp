// The command line: what it accepts, what it refuses, and how channel groups inherit.
#include <gtest/gtest.h>

#include <set>

#include "host/src/device.h"
#include "host/src/options.h"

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
