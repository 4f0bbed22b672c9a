// The node session's rules, as event sequences with the messages decoded again.
#include <gtest/gtest.h>

#include "sparkplug/session.h"

namespace sparkplug {
namespace {

struct Seen {
    std::string topic;
    Payload payload;
    int qos = 0;
};

std::vector<Seen> Messages(const Output& out) {
    std::vector<Seen> seen;
    for (const Message& m : out.messages) {
        Decoded decoded = Decode(m.payload);
        EXPECT_TRUE(decoded.payload) << m.topic;
        seen.push_back({m.topic, decoded.payload.value_or(Payload{}), m.qos});
    }
    return seen;
}

std::vector<std::string> Topics(const std::vector<Seen>& seen) {
    std::vector<std::string> topics;
    for (const Seen& s : seen) topics.push_back(s.topic);
    return topics;
}

const std::string P = "spBv1.0/g/";

// Two devices: a with two metrics (aliases 2, 3 after one node metric), b with one (4).
NodeSession MakeSession(uint64_t birthWaitMs = 1000) {
    std::vector<MetricSpec> info = {{"Node Info/Writes Done", DataType::kUInt64, {}}};
    std::vector<DeviceSpec> devices = {
        {"a",
         {{"count", DataType::kUInt16, {{"address", DataType::kString, std::string("D:0:U16")}}},
          {"level", DataType::kInt16, {}}}},
        {"b", {{"flag", DataType::kBoolean, {}}}}};
    return NodeSession(NodeTopics("g", "n"), info, devices, birthWaitMs);
}

TEST(SparkplugSession, TheWillAndTheBirthsCarryTheConnectionsBdSeq) {
    NodeSession session = MakeSession();
    Message will = session.Connect(7, 1000);
    EXPECT_EQ(will.topic, P + "NDEATH/n");
    EXPECT_EQ(will.qos, 1);
    Decoded decoded = Decode(will.payload);
    ASSERT_TRUE(decoded.payload);
    EXPECT_FALSE(decoded.payload->seq);
    ASSERT_EQ(decoded.payload->metrics.size(), 1u);
    EXPECT_EQ(decoded.payload->metrics[0].name, "bdSeq");
    EXPECT_EQ(decoded.payload->metrics[0].datatype, DataType::kInt64);
    EXPECT_EQ(decoded.payload->metrics[0].value, Value{LongField{7}});

    Output out;
    session.Value(0, 0, 40, 800, out);  // read before the births: history
    session.Tick(850, 1000, out);       // (kept on disk)
    ASSERT_EQ(out.history.size(), 1u);
    HistoryRecord kept = out.history[0];
    session.Value(0, 0, 41, 900, out);  // the newest: in the birth, not again as history
    session.NodeInfo(0, LongField{3});
    session.Birth(1000, out);
    EXPECT_TRUE(session.Replay(kept, 1000, out));
    session.EndReplay(1000, out);
    auto seen = Messages(out);
    ASSERT_EQ(Topics(seen), (std::vector<std::string>{P + "NBIRTH/n", P + "DBIRTH/n/a",
                                                      P + "DBIRTH/n/b", P + "DDATA/n/a"}));
    EXPECT_EQ(seen[0].payload.seq, 0u);
    const auto& node = seen[0].payload.metrics;
    ASSERT_EQ(node.size(), 3u);
    EXPECT_EQ(node[0].name, "bdSeq");
    EXPECT_EQ(node[0].value, Value{LongField{7}});
    EXPECT_EQ(node[1].name, "Node Control/Rebirth");
    EXPECT_FALSE(node[1].alias);
    EXPECT_EQ(node[1].datatype, DataType::kBoolean);
    EXPECT_EQ(node[1].value, Value{false});
    EXPECT_EQ(node[2].alias, 1u);
    EXPECT_EQ(node[2].value, Value{LongField{3}});

    // Every metric with name, alias, datatype and its value, or is_null where none was read.
    const auto& a = seen[1].payload.metrics;
    EXPECT_EQ(seen[1].payload.seq, 1u);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].name, "count");
    EXPECT_EQ(a[0].alias, 2u);
    EXPECT_EQ(a[0].datatype, DataType::kUInt16);
    EXPECT_EQ(a[0].value, Value{IntField{41}});
    EXPECT_EQ(a[0].timestamp, 900u);
    ASSERT_EQ(a[0].properties.size(), 1u);
    EXPECT_EQ(a[0].properties[0].key, "address");
    EXPECT_EQ(a[1].alias, 3u);
    EXPECT_TRUE(a[1].isNull);
    EXPECT_EQ(seen[2].payload.metrics[0].alias, 4u);

    // The older value went out as history, by alias only.
    const auto& history = seen[3].payload;
    EXPECT_EQ(history.seq, 3u);
    ASSERT_EQ(history.metrics.size(), 1u);
    EXPECT_EQ(history.metrics[0].alias, 2u);
    EXPECT_FALSE(history.metrics[0].name);
    EXPECT_TRUE(history.metrics[0].isHistorical);
    EXPECT_EQ(history.metrics[0].timestamp, 800u);
    EXPECT_EQ(history.metrics[0].value, Value{IntField{40}});

    Message death = session.Death(2000);
    EXPECT_EQ(death.qos, 1);
    EXPECT_EQ(death.payload.size(), will.payload.size());  // the same bdSeq, no seq
    EXPECT_FALSE(session.Live());
}

// Live, past the births and the (empty) replay.
NodeSession LiveSession(Output& out) {
    NodeSession session = MakeSession();
    session.Connect(0, 0);
    session.Birth(0, out);
    session.EndReplay(0, out);
    return session;
}

TEST(SparkplugSession, SeqGoesUpByOneThroughItsWrapAndEachDataHoldsAMetricOnce) {
    Output out;
    NodeSession session = LiveSession(out);
    for (int i = 0; i < 600; ++i) {
        session.Value(0, 0, i, 10 + i, out);  // the same metric again: a new DDATA each time
        if (i % 7 == 0) session.Tick(10 + i, 1000, out);
    }
    session.Tick(700, 1000, out);
    auto seen = Messages(out);
    ASSERT_EQ(seen.size(), 3u + 600u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].payload.seq, i % 256) << i;
        EXPECT_EQ(seen[i].qos, 0);
        if (i < 3) continue;
        ASSERT_EQ(seen[i].payload.metrics.size(), 1u);
        EXPECT_EQ(seen[i].payload.metrics[0].value, Value{IntField{uint32_t(i - 3)}});
        EXPECT_FALSE(seen[i].payload.metrics[0].name);
        EXPECT_FALSE(seen[i].payload.metrics[0].isHistorical);
    }
}

TEST(SparkplugSession, ADeadDeviceDiesAndIsBornAgainOnceEveryMetricWasReadAgain) {
    Output out;
    NodeSession session = LiveSession(out);
    session.Value(0, 0, 5, 10, out);
    session.Value(0, 1, -3, 10, out);
    session.DeviceState(0, false, 20, out);  // the pending data first, then the death
    session.Value(1, 0, 1, 25, out);
    session.DeviceState(0, true, 30, out);
    session.Value(0, 0, 6, 40, out);
    session.Tick(50, 1000, out);  // b's data; a waits for its second metric
    session.Value(0, 1, -4, 60, out);
    session.Tick(70, 1000, out);
    auto seen = Messages(out);
    ASSERT_EQ(Topics(seen), (std::vector<std::string>{
                                P + "NBIRTH/n", P + "DBIRTH/n/a", P + "DBIRTH/n/b", P + "DDATA/n/a",
                                P + "DDEATH/n/a", P + "DDATA/n/b", P + "DBIRTH/n/a"}));
    EXPECT_TRUE(seen[4].payload.metrics.empty());
    EXPECT_EQ(seen[4].payload.seq, 4u);
    const auto& birth = seen[6].payload.metrics;
    EXPECT_EQ(birth[0].value, Value{IntField{6}});
    EXPECT_EQ(birth[1].value, Value{IntField{uint32_t(-4)}});

    // Dead again, back, and only one metric read within the birth wait: born with the other
    // null, never with the value from before the death.
    out = {};
    session.DeviceState(0, false, 100, out);
    session.DeviceState(0, true, 110, out);
    session.Value(0, 0, 7, 120, out);
    session.Tick(500, 1000, out);
    EXPECT_EQ(Topics(Messages(out)), std::vector<std::string>{P + "DDEATH/n/a"});
    session.Tick(1110, 1000, out);
    seen = Messages(out);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].topic, P + "DBIRTH/n/a");
    EXPECT_EQ(seen[1].payload.metrics[0].value, Value{IntField{7}});
    EXPECT_TRUE(seen[1].payload.metrics[1].isNull);
}

TEST(SparkplugSession, ARebirthDropsPendingDataAndBirthsAgainWithTheSameBdSeq) {
    NodeSession session = MakeSession();
    Output out;
    session.Connect(42, 0);
    session.Birth(0, out);
    session.EndReplay(0, out);
    session.DeviceState(1, false, 1, out);
    session.Value(0, 0, 9, 5, out);
    out = {};
    session.Birth(10, out);
    session.Tick(20, 1000, out);
    auto seen = Messages(out);
    // b is dead: born with nothing current, then dead again; a's 9 is in its birth, not in data.
    ASSERT_EQ(Topics(seen), (std::vector<std::string>{P + "NBIRTH/n", P + "DBIRTH/n/a",
                                                      P + "DBIRTH/n/b", P + "DDEATH/n/b"}));
    EXPECT_EQ(seen[0].payload.seq, 0u);
    EXPECT_EQ(seen[0].payload.metrics[0].value, Value{LongField{42}});
    EXPECT_EQ(seen[1].payload.metrics[0].value, Value{IntField{9}});
    EXPECT_TRUE(seen[2].payload.metrics[0].isNull);
    EXPECT_EQ(seen[3].payload.seq, 3u);
}

// A reload while live: a changed device dies and is born again with aliases never given before
// in the session, an added one is born once read, a removed one dies; the others go on.
TEST(SparkplugSession, DevicesChangedAddedAndRemovedWhileLiveNeverReuseAnAlias) {
    Output out;
    NodeSession session = LiveSession(out);
    session.Value(0, 0, 5, 10, out);
    out = {};
    session.RemoveDevice(0, 20, out);  // a's pending data first, then its death
    size_t a = session.AddDevice({"a", {{"count", DataType::kUInt16, {}}}}, 20);
    size_t c = session.AddDevice({"c", {{"temp", DataType::kFloat, {}}}}, 20);
    session.Value(0, 0, 6, 25, out);  // the old device's index: nothing
    session.Value(1, 0, 1, 25, out);  // b goes on
    session.Value(a, 0, 7, 30, out);
    session.Tick(40, 1000, out);  // a read whole: born; c waits
    auto seen = Messages(out);
    ASSERT_EQ(Topics(seen), (std::vector<std::string>{P + "DDATA/n/a", P + "DDEATH/n/a",
                                                      P + "DDATA/n/b", P + "DBIRTH/n/a"}));
    EXPECT_EQ(seen[0].payload.metrics[0].value, Value{IntField{5}});
    EXPECT_EQ(seen[3].payload.metrics[0].alias, 5u);  // after b's 4: not a's 2 again
    EXPECT_EQ(seen[3].payload.metrics[0].value, Value{IntField{7}});
    EXPECT_EQ(session.DeviceIndex("a"), a);
    EXPECT_EQ(session.DeviceMetrics(c).at(0).alias, 6u);

    out = {};
    session.Tick(1020, 1000, out);  // the birth wait is over: c with its metric null
    session.RemoveDevice(1, 1030, out);
    session.RemoveDevice(1, 1040, out);  // once only
    session.Birth(1050, out);            // a rebirth: the devices there are, aliases kept
    seen = Messages(out);
    ASSERT_EQ(Topics(seen),
              (std::vector<std::string>{P + "DBIRTH/n/c", P + "DDEATH/n/b", P + "NBIRTH/n",
                                        P + "DBIRTH/n/a", P + "DBIRTH/n/c"}));
    EXPECT_TRUE(seen[0].payload.metrics[0].isNull);
    EXPECT_EQ(seen[3].payload.metrics[0].alias, 5u);
    EXPECT_EQ(seen[4].payload.metrics[0].alias, 6u);
    EXPECT_FALSE(session.DeviceIndex("b"));
}

// Not live, a removed device says nothing; an added one is born with the others.
TEST(SparkplugSession, DevicesChangedWhileAwayAreBornWithTheNextBirths) {
    NodeSession session = MakeSession();
    Output out;
    session.RemoveDevice(1, 0, out);
    session.AddDevice({"c", {{"temp", DataType::kFloat, {}}}}, 0);
    EXPECT_TRUE(out.messages.empty());
    session.Connect(1, 0);
    session.Birth(10, out);
    EXPECT_EQ(Topics(Messages(out)),
              (std::vector<std::string>{P + "NBIRTH/n", P + "DBIRTH/n/a", P + "DBIRTH/n/c"}));
}

TEST(SparkplugSession, WhatCouldNotGoOutBecomesHistoryAndComesBackOnceInOrder) {
    NodeSession session = MakeSession();
    Output out;
    session.Connect(1, 0);
    session.Birth(0, out);
    session.EndReplay(0, out);
    session.Value(0, 0, 1, 10, out);  // pending when the connection drops
    session.Disconnected(out);
    session.Value(0, 0, 2, 20, out);  // the same metric again: a second record
    session.Value(0, 1, 3, 21, out);
    session.DeviceState(1, false, 22, out);
    session.Tick(30, 1000, out);
    ASSERT_TRUE(out.messages.size() == 3u);  // the births before the drop
    std::vector<HistoryRecord> records = out.history;
    ASSERT_EQ(records.size(), 2u);

    out = {};
    session.Connect(2, 40);
    session.Value(0, 1, 4, 45, out);  // connected, not born yet: current, in the birth
    session.Birth(50, out);
    for (const HistoryRecord& record : records) EXPECT_TRUE(session.Replay(record, 50, out));
    EXPECT_FALSE(session.Replay({"nosuch", records[0].payload}, 50, out));
    session.Value(0, 0, 5, 55, out);  // during the replay: behind the history
    session.EndReplay(60, out);
    session.Value(0, 0, 6, 65, out);
    session.Tick(70, 1000, out);
    auto seen = Messages(out);
    ASSERT_EQ(Topics(seen),
              (std::vector<std::string>{P + "NBIRTH/n", P + "DBIRTH/n/a", P + "DBIRTH/n/b",
                                        P + "DDATA/n/a", P + "DDATA/n/a", P + "DDATA/n/a",
                                        P + "DDEATH/n/b", P + "DDATA/n/a"}));
    std::vector<std::pair<uint64_t, uint32_t>> history;  // (time, value) of historical metrics
    for (size_t i = 3; i < 6; ++i) {
        for (const Metric& m : seen[i].payload.metrics) {
            EXPECT_TRUE(m.isHistorical);
            history.push_back({*m.timestamp, std::get<IntField>(m.value).bits});
        }
    }
    EXPECT_EQ(history, (std::vector<std::pair<uint64_t, uint32_t>>{{10, 1}, {21, 3}, {55, 5}}));
    // The values the births carried (2 read at 20, 4 at 45) are not sent again as history.
    EXPECT_EQ(seen[1].payload.metrics[0].value, Value{IntField{2}});
    EXPECT_EQ(seen[1].payload.metrics[1].value, Value{IntField{4}});
    EXPECT_FALSE(seen[7].payload.metrics[0].isHistorical);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].payload.seq, i);
}

}  // namespace
}  // namespace sparkplug
