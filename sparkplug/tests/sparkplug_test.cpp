// Payload encoding, datatypes, topics, commands and the primary host's state.
#include <gtest/gtest.h>

#include <cmath>

#include "sparkplug/commands.h"
#include "sparkplug/host_state.h"
#include "sparkplug/payload.h"
#include "sparkplug/topics.h"

namespace sparkplug {
namespace {

// A protobuf varint field, written by hand so that the tests do not trust the encoder for what
// the wire must hold.
std::string Varint(uint64_t v) {
    std::string out;
    // The loop runs at least once, so zero still gives one byte. Seven bits go out at a time,
    // lowest first, with 0x80 set while more follow: 300 becomes 0xAC 0x02.
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        out.push_back(static_cast<char>(byte | (v ? 0x80 : 0)));
    } while (v);
    return out;
}
// The key is the field number shifted by three, with wire type 0 in the low bits: field 10 gives
// 0x50.
std::string Field(int number, uint64_t v) {
    return Varint(uint64_t(number) << 3) + Varint(v);
}
// Wire type 2 covers both strings and nested messages: key, length in bytes, then the body.
// Bytes(1, "a") is 0x0A 0x01 0x61, and a whole metric nests the same way as field 2 of the
// payload.
std::string Bytes(int number, const std::string& body) {
    return Varint((uint64_t(number) << 3) | 2) + Varint(body.size()) + body;
}

TEST(SparkplugPayload, ValuesTravelInTheFieldTheirDatatypeNamesAndComeBack) {
    struct Case {
        DataType type;
        double number;
        Value wire;
    } cases[] = {
        {DataType::kUInt16, 65535, IntField{65535}},
        {DataType::kInt16, -5, IntField{0xFFFFFFFBu}},  // two's complement in 32 bits
        {DataType::kInt32, -2147483648.0, IntField{0x80000000u}},
        {DataType::kUInt32, 4294967295.0, IntField{0xFFFFFFFFu}},
        {DataType::kFloat, 1.5, 1.5f},
        {DataType::kBoolean, 1, true},
        {DataType::kInt64, 7, LongField{7}},
    };
    // Each number goes the whole way round: to its wire value, through Encode and Decode, and back
    // to a number. Exact comparison holds because every number here, 1.5 as a float included, is
    // represented without rounding.
    for (const Case& c : cases) {
        SCOPED_TRACE(DataTypeName(c.type));
        Value value = ValueOf(c.type, c.number);
        EXPECT_EQ(value, c.wire);
        Payload payload;
        payload.seq = 3;
        Metric m;
        m.alias = 9;
        m.datatype = c.type;
        m.value = value;
        payload.metrics.push_back(m);
        Decoded back = Decode(Encode(payload));
        ASSERT_TRUE(back.payload) << back.problem;
        ASSERT_EQ(back.payload->metrics.size(), 1u);
        EXPECT_EQ(back.payload->metrics[0].value, c.wire);
        EXPECT_EQ(NumberOf(c.type, back.payload->metrics[0].value), c.number);
    }
    // A number the type cannot hold is sent as no value, never wrapped.
    EXPECT_EQ(ValueOf(DataType::kUInt16, -1), Value{std::monostate{}});
    // NaN compares false with both bounds, so a check that only asks for "below the minimum or
    // above the maximum" would let it through.
    EXPECT_EQ(ValueOf(DataType::kInt32, NAN), Value{std::monostate{}});
}

TEST(SparkplugPayload, TheWireHoldsThePublishedFieldNumbers) {
    Payload payload;
    payload.timestamp = 5;
    payload.seq = 2;
    Metric m;
    m.name = "a";
    m.alias = 4;
    m.datatype = DataType::kUInt16;
    m.value = IntField{300};
    payload.metrics.push_back(m);
    // Name, alias, datatype and the int value, in ascending field order. The comparison is of
    // whole strings, so order counts as well as numbers. The 6 is the code of UInt16.
    std::string metric = Bytes(1, "a") + Field(2, 4) + Field(4, 6) + Field(10, 300);
    EXPECT_EQ(Encode(payload), Field(1, 5) + Bytes(2, metric) + Field(3, 2));

    Payload null;
    Metric n;
    n.alias = 1;
    n.isNull = true;
    n.value = IntField{1};  // is_null wins: no value field goes out
    null.metrics.push_back(n);
    // The unset name, datatype, timestamp and seq leave no bytes either; an absent field must not
    // turn into a zero.
    EXPECT_EQ(Encode(null), Bytes(2, Field(2, 1) + Field(7, 1)));
}

TEST(SparkplugPayload, BytesThatAreNoPayloadAreAProblemNotAValue) {
    // In turn: a varint whose every byte promises another, a metric whose name claims five bytes
    // but has two, and a metric that claims sixteen bytes and has none. The second literal is
    // split because a hex escape would otherwise swallow "ab" as further digits.
    for (std::string bad : {std::string("\xff\xff\xff"),
                            Bytes(2,
                                  "\x0a\x05"
                                  "ab"),
                            std::string("\x12\x10")}) {
        Decoded decoded = Decode(bad);
        EXPECT_FALSE(decoded.payload);
        EXPECT_FALSE(decoded.problem.empty());
    }
}

// A negative Int16 may come sign-extended to 32 bits (0xFFFFFFFB) or in its own 16 bits (0xFFFB);
// both are -5. 0x10000 fits neither form, and 0xFFFF7FFF is -32769 as a 32-bit number, one below
// the range, so cutting it to 16 bits would give a false 32767.
TEST(SparkplugPayload, IntegersFromOthersAreReadInEitherTwosComplementOrRefused) {
    struct {
        DataType type;
        uint32_t bits;
        std::optional<double> number;
    } cases[] = {
        {DataType::kInt16, 0xFFFFFFFB, -5},
        {DataType::kInt16, 0xFFFB, -5},
        {DataType::kInt16, 0x7FFF, 32767},
        {DataType::kInt16, 0x10000, std::nullopt},
        {DataType::kInt16, 0xFFFF7FFF, std::nullopt},
        {DataType::kUInt16, 0x10000, std::nullopt},
        {DataType::kInt8, 0xFF, -1},
        {DataType::kUInt8, 0x100, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberOf(c.type, IntField{c.bits}), c.number)
            << DataTypeName(c.type) << " " << c.bits;
    }
    EXPECT_EQ(NumberOf(DataType::kUInt16, 5.0f), std::nullopt);  // the wrong field
    EXPECT_EQ(NumberOf(DataType::kBoolean, IntField{1}), std::nullopt);
}

TEST(SparkplugTopics, IdsAndCommandTopics) {
    EXPECT_FALSE(IdProblem("Plant 1"));
    EXPECT_FALSE(IdProblem("一号线"));
    // A slash would add a topic level, and + and # are MQTT wildcards. The last one is a byte that
    // cannot occur in UTF-8.
    for (const char* bad : {"", "a/b", "a+", "#", "a\tb", "\xff"}) {
        EXPECT_TRUE(IdProblem(bad)) << bad;
    }
    NodeTopics topics("g", "n");
    EXPECT_EQ(topics.Node("NBIRTH"), "spBv1.0/g/NBIRTH/n");
    EXPECT_EQ(topics.Device("DDATA", "line1"), "spBv1.0/g/DDATA/n/line1");
    EXPECT_EQ(NodeTopics::HostState("scada"), "spBv1.0/STATE/scada");
    auto node = topics.ParseCommand("spBv1.0/g/NCMD/n");
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->node);
    auto device = topics.ParseCommand("spBv1.0/g/DCMD/n/line1");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->node);
    EXPECT_EQ(device->device, "line1");
    // Near misses: a node whose id only begins with ours, an empty device, one level too many, a
    // message type that is no command, and another group.
    for (const char* other : {"spBv1.0/g/NCMD/n2", "spBv1.0/g/DCMD/n/", "spBv1.0/g/DCMD/n/a/b",
                              "spBv1.0/g/DDATA/n/a", "spBv1.0/h/NCMD/n"}) {
        EXPECT_FALSE(topics.ParseCommand(other)) << other;
    }
}

// Leaves seq unset; the command decoders accept a payload without it.
std::string Command(std::vector<Metric> metrics) {
    Payload payload;
    payload.timestamp = 1;
    payload.metrics = std::move(metrics);
    return Encode(payload);
}

// Without a name the metric can be matched by its alias alone, and the datatype is optional
// because a command may leave it out.
Metric ByAlias(uint64_t alias, Value value, std::optional<DataType> type = std::nullopt) {
    Metric m;
    m.alias = alias;
    m.datatype = type;
    m.value = std::move(value);
    return m;
}

TEST(SparkplugCommands, RebirthOnlyForTrue) {
    Metric rebirth;
    rebirth.name = std::string(kRebirthMetric);
    rebirth.datatype = DataType::kBoolean;
    rebirth.value = true;
    EXPECT_TRUE(DecodeNodeCommand(Command({rebirth})).rebirth);
    rebirth.value = false;
    EXPECT_FALSE(DecodeNodeCommand(Command({rebirth})).rebirth);
    // A command that is not known is listed by name in ignored and leaves rebirth false, even with
    // the value true.
    Metric other;
    other.name = "Node Control/Reboot";
    other.value = true;
    NodeCommand command = DecodeNodeCommand(Command({other}));
    EXPECT_FALSE(command.rebirth);
    EXPECT_EQ(command.ignored, std::vector<std::string>{"Node Control/Reboot"});
    EXPECT_FALSE(DecodeNodeCommand("\xff\xff").problem.empty());
}

TEST(SparkplugCommands, DeviceWritesAreMatchedToTheBirthsMetricsOrRefusedWithAReason) {
    std::vector<MetricRef> metrics = {{"setpoint", 10, DataType::kInt16},
                                      {"flag", 11, DataType::kBoolean},
                                      {"count", 12, DataType::kUInt16}};
    Metric byName;
    byName.name = "flag";
    byName.value = true;
    // Alias 10 is setpoint, so this metric contradicts itself and must not be written to either of
    // the two.
    Metric both = ByAlias(10, IntField{1});
    both.name = "flag";
    Metric null = ByAlias(12, IntField{1});
    null.isNull = true;
    // Each metric is judged by itself: two of the seven are written and the five bad ones do not
    // hold them back.
    DeviceCommand command = DecodeDeviceCommand(
        Command({ByAlias(10, IntField{0xFFFFFF06}, DataType::kInt16), byName,
                 ByAlias(99, IntField{1}), ByAlias(12, IntField{1}, DataType::kInt32),
                 ByAlias(12, 1.5f), null, both}),
        metrics);
    ASSERT_EQ(command.writes.size(), 2u);
    // The index into the metrics passed in, not the alias: alias 10 is entry 0.
    EXPECT_EQ(command.writes[0].metric, 0u);
    // 0xFFFFFF06 is 250 short of 2 to the 32nd, so as two's complement it is -250.
    EXPECT_EQ(command.writes[0].value, -250);
    EXPECT_EQ(command.writes[1].metric, 1u);
    EXPECT_EQ(command.writes[1].value, 1);
    // Refusals keep the order of the command. The label is the name where one was sent, otherwise
    // the alias.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"alias 99", "no metric of this device has alias 99"},
        {"alias 12", "the command gives datatype Int32, the metric is UInt16"},
        {"alias 12", "the value is no UInt16"},
        {"alias 12", "the command carries no value"},
        {"flag", "the name and the alias name different metrics"},
    };
    ASSERT_EQ(command.refused.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(command.refused[i].metric, expected[i].first);
        EXPECT_EQ(command.refused[i].reason, expected[i].second);
    }

    // The same metric twice: neither is written, since which one was meant is not known.
    DeviceCommand twice =
        DecodeDeviceCommand(Command({ByAlias(12, IntField{1}), ByAlias(12, IntField{2})}), metrics);
    EXPECT_TRUE(twice.writes.empty());
    EXPECT_EQ(twice.refused.size(), 2u);
    EXPECT_FALSE(
        DecodeDeviceCommand(std::string(kMaxCommandPayload + 1, '\0'), metrics).problem.empty());
}

TEST(SparkplugHostState, TheNewestStatementWinsAndAnOlderOfflineIsIgnored) {
    using V = HostWatch::Verdict;
    // One watch takes all the steps, so their order matters. A statement is ignored only when its
    // time is below the newest accepted one, online or offline alike: after online at 100, offline
    // at 90 is ignored but offline at 100 counts.
    HostWatch watch;
    struct {
        bool online;
        uint64_t ts;
        V verdict;
    } steps[] = {
        {false, 50, V::kOffline}, {true, 100, V::kOnline},   {false, 90, V::kIgnored},
        {true, 80, V::kIgnored},  {false, 100, V::kOffline}, {true, 99, V::kIgnored},
        {true, 150, V::kOnline},  {false, 200, V::kOffline}, {true, 200, V::kOnline},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(watch.See({s.online, s.ts}), s.verdict) << s.online << " " << s.ts;
    }
    // Online and offline both came at 200; the later arrival stands.
    EXPECT_TRUE(watch.Online());

    auto state = ParseHostState(R"({"online":true,"timestamp":1700000000000})");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->online);
    EXPECT_EQ(state->timestamp, 1700000000000u);
    // Refused in turn: plain text, a string in place of a boolean, no timestamp, a negative
    // timestamp, and JSON that is no object.
    for (const char* bad : {"ONLINE", R"({"online":"true","timestamp":1})", R"({"online":true})",
                            R"({"online":true,"timestamp":-1})", R"([true,1])"}) {
        EXPECT_FALSE(ParseHostState(bad)) << bad;
    }
}

}  // namespace
}  // namespace sparkplug
