// korvel-host gateway as a Sparkplug B edge node, for real: a private mosquitto per test, the
// gateway on the built-in simulator or on mewtocol-sim over TCP, and korvel-spb-sub decoding
// every message with the schema. Each rule of the node is its own case.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "gateway/tests/loopback.h"
#include "host/tests/integration/process.h"
#include "sparkplug/payload.h"

namespace gwtest {
namespace {

using namespace std::chrono_literals;
using hosttest::Process;
using hosttest::Result;
using hosttest::Run;
using nlohmann::json;

const std::string kHost = KORVEL_HOST_BINARY;
const std::string kSim = MEWTOCOL_SIM_BINARY;
const std::string kSub = SPB_SUB_BINARY;
const std::string N = "spBv1.0/g/";  // the group's topics

// The path joins the process id and the running test's name, so test processes side by side don't
// share a folder. current_test_info() is null outside a running test, so construct a Folder inside
// a test body.
class Folder {
  public:
    Folder() {
        m_path = testing::TempDir() + "korvel-spb-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run with the same pid and test name may have left, since an old
        // spool or config would change the start conditions.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    // The tests declare the Folder before the broker, the subscriber and the gateway. Locals are
    // destroyed in reverse, so the files go last, after the objects that run processes on them.
    ~Folder() { std::filesystem::remove_all(m_path); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the path is returned. An existing file is replaced, which the reload tests
        // use to edit a config in place.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// An anonymous loopback mosquitto on a free port.
class Broker {
  public:
    // Returns only once the broker has answered a client, so callers can connect at once. It also
    // lets a second Broker in the same folder overwrite mosquitto.conf, as the first has started
    // by then.
    explicit Broker(const Folder& folder) : m_port(FreePort()) {
        // A mosquitto started as root switches to an unprivileged account unless told otherwise;
        // "user root" keeps it as it is. Under another user the line is left out.
        std::string conf = folder.Write("mosquitto.conf",
                                        std::string(::getuid() == 0 ? "user root\n" : "") +
                                            "allow_anonymous true\npersistence false\nlistener " +
                                            std::to_string(m_port) + " 127.0.0.1\n");
        m_process =
            std::make_unique<Process>(Which("mosquitto"), std::vector<std::string>{"-c", conf});
        // Readiness is tested with a real publish of an empty, unretained message. The pauses
        // alone give the broker 200 x 25 ms = 5 s. The topic "ping" lies outside spBv1.0/g/#, so
        // it can't show up in a Subscriber's messages.
        for (int i = 0; i < 200; ++i) {
            if (Run(Which("mosquitto_pub"), {"-p", std::to_string(m_port), "-t", "ping", "-n"}, 5s)
                    .exitCode == 0) {
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        throw std::runtime_error("mosquitto did not start");
    }
    int Port() const { return m_port; }

  private:
    int m_port;
    std::unique_ptr<Process> m_process;
};

// mewtocol-sim listening on loopback TCP (`port` 0: a free one).
class Simulator {
  public:
    // A fixed port lets a test bring a simulator back at the address the gateway already has in
    // its config.
    explicit Simulator(int port = 0) {
        m_process = std::make_unique<Process>(
            kSim, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
        // With port 0 the real port is known only from this first line. Its first ten characters
        // are skipped and the rest is taken as the address, which has to end in a colon and the
        // port number for Port() to work.
        auto line = m_process->ReadLine(10s);
        if (!line) throw std::runtime_error("simulator not ready: " + m_process->Stderr());
        m_device = "tcp:" + line->substr(10);
    }
    const std::string& Device() const { return m_device; }
    int Port() const { return std::stoi(m_device.substr(m_device.rfind(':') + 1)); }

  private:
    std::unique_ptr<Process> m_process;
    std::string m_device;
};

// One output line of the subscriber, split into its four fields.
struct Message {
    bool retained = false;
    int qos = 0;
    std::string topic;
    json body;
};

// korvel-spb-sub on the group's topics (and the primary host's state).
class Subscriber {
  public:
    // Returns after the subscription stands. The broker doesn't hand unretained messages to a late
    // subscriber, so a gateway started earlier could have its births missed.
    explicit Subscriber(int port, const std::string& filter = "spBv1.0/g/#") {
        m_process = std::make_unique<Process>(
            kSub, std::vector<std::string>{"-p", std::to_string(port), "-t", filter});
        // Subscribed before the gateway starts.
        auto line = m_process->ReadLine(10s);
        if (!line || *line != "subscribed")
            throw std::runtime_error("korvel-spb-sub did not subscribe: " + m_process->Stderr());
    }
    // Reads on from where the last call stopped, so a message is offered to one wait only: a
    // second Topic() for the same topic finds the next such message, not the first again. Messages
    // passed over on the way stay in Seen(). The result is empty when the time is up or no further
    // line comes.
    std::optional<Message> Until(const std::function<bool(const Message&)>& test,
                                 std::chrono::milliseconds limit = 15s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The clock may pass `end` between the loop's test and the subtraction; the lower
            // bound of 1 ms keeps the timeout from being zero or negative.
            auto line = m_process->ReadLine(std::max(left, 1ms));
            if (!line) return std::nullopt;
            Message m;
            // The fields are separated by tabs: retained, qos, topic, body. The body is read to
            // the end of the line, so a tab inside it would not cut it short.
            std::istringstream in(*line);
            std::string retained, qos, body;
            std::getline(in, retained, '\t');
            std::getline(in, qos, '\t');
            std::getline(in, m.topic, '\t');
            std::getline(in, body);
            m.retained = retained == "1";
            m.qos = std::stoi(qos);
            m.body = json::parse(body);
            // A payload the subscriber could not decode fails the test at once but doesn't stop
            // the reading.
            EXPECT_FALSE(m.body.contains("undecodable")) << m.topic;
            // Stored before the test is called, so a predicate that looks at Seen().size() counts
            // the current message too.
            m_seen.push_back(m);
            if (test(m)) return m;
        }
        return std::nullopt;
    }
    std::optional<Message> Topic(const std::string& topic, std::chrono::milliseconds limit = 15s) {
        return Until([&](const Message& m) { return m.topic == topic; }, limit);
    }
    // Everything that comes within `time`.
    void Gather(std::chrono::milliseconds time) {
        // The predicate never matches, so the call runs until the time is up and its only effect
        // is on Seen().
        Until([](const Message&) { return false; }, time);
    }
    // The vector grows with later waits. A reference to the vector stays good, but one to an
    // element may not; Until() hands out copies for that reason.
    std::vector<Message>& Seen() { return m_seen; }

  private:
    std::unique_ptr<Process> m_process;
    std::vector<Message> m_seen;
};

// Filled by position in the tests: {"sim", "", "max_interval_ms = 50\n"} sets device, primaryHost
// and extraChannel. An empty {} means the built-in simulator and no primary host.
struct NodeFile {
    std::string device = "sim";
    std::string primaryHost = "";
    std::string extraChannel = "";
};

// The counter's fourth column is left empty, so "pieces" is the fifth, counted from 1; the birth
// test looks for it as the property "column 5".
const char* kTags =
    "counter,analog,D:0:U16,,pieces,produced\n"
    "setpoint,analog,D:100:I16\n"
    "flag,digital,R:10.0:BIT\n";

// Writes the same two file names at each call, so calling it again changes the config of a gateway
// that is already running, to be picked up on SIGHUP. It also puts tags.csv back to kTags; a test
// with other tags must write them afterwards.
std::string WriteNodeConfig(const Folder& folder, int port, const NodeFile& f) {
    std::string tags = folder.Write("tags.csv", kTags);
    std::ostringstream text;
    // extraChannel stands right behind the keys of channel "c", so it can add keys to that channel
    // or open further [[channel]] tables. Only "setpoint" is writable, which the command test
    // depends on.
    text << "[broker]\nurl = \"mqtt://127.0.0.1:" << port
         << "\"\nclient_id = \"gw\"\ntopic_prefix = \"p\"\nreconnect_min_ms = 200\n"
         << "reconnect_max_ms = 1600\n[[channel]]\nname = \"c\"\ndevice = \"" << f.device
         << "\"\ntags = \"" << tags << "\"\ntimeout_ms = 400\nwritable = [\"setpoint\"]\n"
         << f.extraChannel << "\n[publish]\nmode = \"sparkplug\"\nspool_dir = \""
         << folder.Path("spool") << "\"\nstatus_interval_ms = 200\n"
         << "[sparkplug]\ngroup_id = \"g\"\nedge_node_id = \"n\"\nbirth_wait_ms = 3000\n";
    // Works because [sparkplug] is the last table written: a key added at the end belongs to it.
    if (!f.primaryHost.empty()) text << "primary_host_id = \"" << f.primaryHost << "\"\n";
    return folder.Write("gw.toml", text.str());
}

// There is no wait for readiness here; the tests wait for a birth on the broker instead.
std::unique_ptr<Process> StartGateway(const std::string& config) {
    return std::make_unique<Process>(kHost,
                                     std::vector<std::string>{"gateway", "--config", config});
}

// SIGINT asks for a clean stop, which must end with exit code 0 within 15 s. Tests that want the
// broker to send the will use SIGKILL instead.
void StopGateway(Process& gateway) {
    gateway.Signal(SIGINT);
    EXPECT_EQ(gateway.Wait(15s), 0) << gateway.Stderr();
}

uint64_t BdSeqOf(const Message& m) {
    for (const auto& metric : m.body["metrics"]) {
        if (metric.value("name", "") == "bdSeq") return metric["value"].get<uint64_t>();
    }
    ADD_FAILURE() << "no bdSeq in " << m.topic;
    // Outside the 0 to 255 of a bdSeq, so it can't pass for a real one in a later comparison.
    return 999;
}

// The alias and the current value of `name` in a DBIRTH.
std::pair<uint64_t, json> MetricIn(const Message& birth, const std::string& name) {
    for (const auto& metric : birth.body["metrics"]) {
        if (metric.value("name", "") == name) {
            return {metric["alias"].get<uint64_t>(), metric.value("value", json(nullptr))};
        }
    }
    ADD_FAILURE() << "no metric " << name << " in " << birth.topic;
    return {0, nullptr};
}

// The value of the metric with `alias` in a data message, or null.
json ValueIn(const Message& data, uint64_t alias) {
    json value = nullptr;
    for (const auto& metric : data.body["metrics"]) {
        if (metric.value("alias", uint64_t{0}) == alias) value = metric.value("value", json());
    }
    return value;
}

// The payload is binary and may hold zero bytes, which a command line argument can't carry, so it
// goes through a file. With QoS 1 the client waits for the broker's acknowledgement. A failed
// ASSERT leaves this helper only; the calling test goes on, marked as failed.
void Publish(int port, const std::string& topic, const std::string& payload, bool retained,
             const Folder& folder) {
    std::string file = folder.Write("payload.bin", payload);
    std::vector<std::string> args = {"-p", std::to_string(port), "-q", "1", "-t", topic, "-f",
                                     file};
    if (retained) args.push_back("-r");
    Result result = Run(Which("mosquitto_pub"), args, 10s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

std::string Command(const std::vector<sparkplug::Metric>& metrics) {
    sparkplug::Payload payload;
    payload.timestamp = 1;
    payload.metrics = metrics;
    return sparkplug::Encode(payload);
}

// Addresses the tag by alias alone, without a name or a datatype, so the alias has to come from
// the device's current DBIRTH.
sparkplug::Metric Write(uint64_t alias, sparkplug::Value value) {
    sparkplug::Metric m;
    m.alias = alias;
    m.value = std::move(value);
    return m;
}

TEST(Sparkplug, TheWillAndTheFlagsOfEveryMessageType) {
    Folder folder;
    Broker broker(folder);
    Simulator sim;
    Subscriber sub(broker.Port());
    auto gateway = StartGateway(WriteNodeConfig(folder, broker.Port(), {sim.Device()}));
    auto birth = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(birth) << gateway->Stderr();
    ASSERT_TRUE(sub.Topic(N + "DDATA/n/c")) << gateway->Stderr();
    // SIGKILL gives the gateway no chance to send anything, so the NDEATH that follows is the will
    // the broker was given at connect.
    gateway->Signal(SIGKILL);
    auto will = sub.Topic(N + "NDEATH/n", 10s);
    ASSERT_TRUE(will);
    // The will: QoS 1, not retained, only the Int64 bdSeq of the connection's births, no seq.
    EXPECT_EQ(will->qos, 1);
    EXPECT_FALSE(will->retained);
    EXPECT_FALSE(will->body.contains("seq"));
    ASSERT_EQ(will->body["metrics"].size(), 1u);
    EXPECT_EQ(will->body["metrics"][0]["name"], "bdSeq");
    EXPECT_EQ(will->body["metrics"][0]["datatype"], 4);
    EXPECT_EQ(BdSeqOf(*will), BdSeqOf(*birth));
    // By now the list holds births, data and the death, so the flags are checked across these
    // message types.
    for (const Message& m : sub.Seen()) {
        EXPECT_FALSE(m.retained) << m.topic;
        if (m.topic != N + "NDEATH/n") {
            EXPECT_EQ(m.qos, 0) << m.topic;
        }
    }
    // Nothing of the node is kept by the broker.
    Subscriber late(broker.Port());
    // The gateway is dead, so whatever a new subscriber received now could only be a retained
    // message.
    EXPECT_FALSE(late.Until([](const Message&) { return true; }, 1500ms));
}

TEST(Sparkplug, BirthsFirstThenDataByAliasWithSeqContinuousThroughItsWrap) {
    Folder folder;
    Broker broker(folder);
    Subscriber sub(broker.Port());
    // Every value again after 50 ms: enough messages for the wrap within seconds.
    auto gateway =
        StartGateway(WriteNodeConfig(folder, broker.Port(), {"sim", "", "max_interval_ms = 50\n"}));
    // 320 messages are more than the 256 values of seq, so the number must pass from 255 to 0 at
    // least once.
    auto enough = sub.Until([&](const Message&) { return sub.Seen().size() >= 320; }, 60s);
    ASSERT_TRUE(enough) << gateway->Stderr();
    StopGateway(*gateway);
    sub.Gather(1s);
    const auto& seen = sub.Seen();
    ASSERT_EQ(seen[0].topic, N + "NBIRTH/n");
    ASSERT_EQ(seen[1].topic, N + "DBIRTH/n/c");
    // Every metric of the birth with name, alias and datatype; the tag file's columns as
    // properties.
    auto [alias, value] = MetricIn(seen[1], "counter");
    EXPECT_GT(alias, 0u);
    for (const auto& metric : seen[1].body["metrics"]) {
        EXPECT_TRUE(metric.contains("name") && metric.contains("alias") &&
                    metric.contains("datatype"))
            << metric.dump();
        if (metric["name"] == "counter") {
            EXPECT_EQ(metric["datatype"], 6);
            EXPECT_EQ(metric["properties"]["address"], "D:0:U16");
            EXPECT_EQ(metric["properties"]["column 5"], "pieces");
        }
        if (metric["name"] == "setpoint") {
            EXPECT_EQ(metric["datatype"], 2);
        }
        if (metric["name"] == "flag") {
            EXPECT_EQ(metric["datatype"], 11);
        }
    }
    uint64_t expected = 0;
    // The last message is left out because it is the NDEATH, which has no seq. Message 255 must
    // carry 255, message 256 starts at 0 again and message 319 carries 63.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        const Message& m = seen[i];
        EXPECT_EQ(m.body["seq"].get<uint64_t>(), expected) << i << " " << m.topic;
        expected = (expected + 1) % 256;
        if (m.topic.find("DDATA") != std::string::npos) {
            for (const auto& metric : m.body["metrics"]) {
                EXPECT_FALSE(metric.contains("name"));
                EXPECT_TRUE(metric.contains("alias"));
            }
        }
    }
    EXPECT_EQ(seen.back().topic, N + "NDEATH/n");  // a clean stop ends with NDEATH
}

TEST(Sparkplug, BdSeqGoesOnAcrossAKillAndARestart) {
    Folder folder;
    Broker broker(folder);
    Subscriber sub(broker.Port());
    std::string config = WriteNodeConfig(folder, broker.Port(), {});
    auto first = StartGateway(config);
    auto birth = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(birth) << first->Stderr();
    first->Signal(SIGKILL);
    // The killed process is waited for before the second one starts on the same config and spool
    // folder.
    first->Wait(5s);
    auto will = sub.Topic(N + "NDEATH/n");
    ASSERT_TRUE(will);
    EXPECT_EQ(BdSeqOf(*will), BdSeqOf(*birth));
    auto second = StartGateway(config);
    auto again = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(again) << second->Stderr();
    // The next number modulo 256, so 255 would be followed by 0.
    EXPECT_EQ(BdSeqOf(*again), (BdSeqOf(*birth) + 1) % 256);
    StopGateway(*second);
    // The killed gateway's NDEATH was already consumed above, so this one is from the clean stop
    // of the second.
    auto death = sub.Topic(N + "NDEATH/n");
    ASSERT_TRUE(death);
    EXPECT_EQ(BdSeqOf(*death), BdSeqOf(*again));
}

TEST(Sparkplug, RebirthOnCommandWithTheSameBdSeqAndNoDataBetween) {
    Folder folder;
    Broker broker(folder);
    Subscriber sub(broker.Port());
    auto gateway = StartGateway(WriteNodeConfig(folder, broker.Port(), {}));
    auto birth = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(birth) << gateway->Stderr();
    ASSERT_TRUE(sub.Topic(N + "DDATA/n/c"));
    sparkplug::Metric rebirth;
    // The rebirth command goes by metric name, unlike the tag writes, which go by alias.
    rebirth.name = "Node Control/Rebirth";
    rebirth.datatype = sparkplug::DataType::kBoolean;
    rebirth.value = true;
    Publish(broker.Port(), N + "NCMD/n", Command({rebirth}), false, folder);
    // Data sent before the command took effect is passed over. The seq starts again at 0 while the
    // bdSeq stays, as the connection and its will are still the same.
    auto reborn = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(reborn) << gateway->Stderr();
    EXPECT_EQ(reborn->body["seq"], 0);
    EXPECT_EQ(BdSeqOf(*reborn), BdSeqOf(*birth));
    // Accepts whatever comes next, so a data message between NBIRTH and DBIRTH would be caught by
    // the topic check.
    auto next = sub.Until([](const Message&) { return true; });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->topic, N + "DBIRTH/n/c");
    EXPECT_EQ(next->body["seq"], 1);
    StopGateway(*gateway);
}

TEST(Sparkplug, ADeviceDiesOnADeadLineAndIsBornAgainWithFreshValues) {
    Folder folder;
    Broker broker(folder);
    // Held by pointer so that the controller can be taken away mid-test; its port is noted first
    // for the replacement.
    auto sim = std::make_unique<Simulator>();
    int port = sim->Port();
    Subscriber sub(broker.Port());
    auto gateway = StartGateway(WriteNodeConfig(folder, broker.Port(), {sim->Device()}));
    auto birth = sub.Topic(N + "DBIRTH/n/c");
    ASSERT_TRUE(birth) << gateway->Stderr();
    uint64_t counter = MetricIn(*birth, "counter").first;
    // Waits for a counter value in a message after the birth, so the line is known to work before
    // it is cut.
    ASSERT_TRUE(sub.Until([&](const Message& m) { return !ValueIn(m, counter).is_null(); }));
    sim.reset();
    auto death = sub.Topic(N + "DDEATH/n/c", 20s);
    ASSERT_TRUE(death) << gateway->Stderr();
    EXPECT_TRUE(death->body["metrics"].empty());
    Simulator again(port);
    auto reborn = sub.Topic(N + "DBIRTH/n/c", 20s);
    ASSERT_TRUE(reborn) << gateway->Stderr();
    // Every metric read again since the line came back: none is null.
    for (const auto& metric : reborn->body["metrics"]) {
        EXPECT_FALSE(metric.value("is_null", false)) << metric.dump();
    }
    // Nothing for the device between its death and its new birth.
    bool dead = false;
    // Replays the whole run in order: a DDEATH sets the flag, a DBIRTH clears it, and a DDATA
    // while it is set is an error.
    for (const Message& m : sub.Seen()) {
        if (m.topic == N + "DDEATH/n/c") dead = true;
        if (m.topic == N + "DBIRTH/n/c") dead = false;
        EXPECT_FALSE(dead && m.topic == N + "DDATA/n/c");
    }
    StopGateway(*gateway);
    // The link's loss is the port's failure, said in the gateway's log as such.
    EXPECT_NE(gateway->Stderr().find("communication port_failed"), std::string::npos)
        << gateway->Stderr();
}

// Node Info's counter `name` once an NDATA gives it at least `atLeast` (its alias from the
// NBIRTH seen already).
std::optional<uint64_t> NodeCounter(Subscriber& sub, const std::string& name, uint64_t atLeast) {
    std::optional<uint64_t> alias;
    for (const Message& m : sub.Seen()) {
        if (m.topic != N + "NBIRTH/n") continue;
        for (const auto& metric : m.body["metrics"]) {
            if (metric.value("name", "") == name) alias = metric["alias"].get<uint64_t>();
        }
    }
    if (!alias) {
        ADD_FAILURE() << "no " << name << " in the NBIRTH";
        return std::nullopt;
    }
    auto data = sub.Until([&](const Message& m) {
        json value = m.topic == N + "NDATA/n" ? ValueIn(m, *alias) : json(nullptr);
        return value.is_number() && value.get<uint64_t>() >= atLeast;
    });
    if (!data) return std::nullopt;
    return ValueIn(*data, *alias).get<uint64_t>();
}

TEST(Sparkplug, DeviceCommandsWriteOnceOnlyWhatIsAllowedAndNeverFromARetainedMessage) {
    Folder folder;
    Broker broker(folder);
    Simulator sim;
    Subscriber sub(broker.Port());
    auto gateway = StartGateway(WriteNodeConfig(folder, broker.Port(), {sim.Device()}));
    auto birth = sub.Topic(N + "DBIRTH/n/c");
    ASSERT_TRUE(birth) << gateway->Stderr();
    uint64_t setpoint = MetricIn(*birth, "setpoint").first;
    uint64_t counter = MetricIn(*birth, "counter").first;

    // A retained command: kept by the broker, never carried out.
    Publish(broker.Port(), N + "DCMD/n/c", Command({Write(setpoint, sparkplug::IntField{77})}),
            true, folder);
    // Waiting for the refusal here keeps the order fixed: the retained command is settled before
    // the allowed write is sent.
    ASSERT_TRUE(NodeCounter(sub, "Node Info/Writes Refused", 1)) << gateway->Stderr();

    // Done: the new value in the device's data, read back from the controller.
    Publish(broker.Port(), N + "DCMD/n/c",
            Command({Write(setpoint, sparkplug::ValueOf(sparkplug::DataType::kInt16, -250))}),
            false, folder);
    auto written = sub.Until([&](const Message& m) {
        // Sparkplug carries an Int16 in an unsigned 32-bit field, so -250 comes back as 4294967296
        // - 250 = 4294967046.
        return m.topic == N + "DDATA/n/c" && ValueIn(m, setpoint) == json(uint32_t(-250));
    });
    ASSERT_TRUE(written) << gateway->Stderr();
    EXPECT_EQ(NodeCounter(sub, "Node Info/Writes Done", 1), 1u);

    // Not writable, and outside the type: refused, counted, the reason in the log.
    Publish(broker.Port(), N + "DCMD/n/c", Command({Write(counter, sparkplug::IntField{5})}), false,
            folder);
    EXPECT_EQ(NodeCounter(sub, "Node Info/Writes Refused", 2), 2u);
    // Leaves time for a late or repeated setpoint value to arrive before the counting below.
    sub.Gather(1500ms);
    StopGateway(*gateway);
    EXPECT_NE(gateway->Stderr().find("DCMD setpoint: refused: retained message"),
              std::string::npos);
    EXPECT_NE(gateway->Stderr().find("DCMD counter: refused: the tag is not writable"),
              std::string::npos)
        << gateway->Stderr();
    // The retained 77 never reached the controller, and -250 went once.
    int times = 0;
    for (const Message& m : sub.Seen()) {
        if (m.topic != N + "DDATA/n/c") continue;
        EXPECT_NE(ValueIn(m, setpoint), json(77));
        // Counts the DDATA messages that carry -250, over the whole run.
        if (ValueIn(m, setpoint) == json(uint32_t(-250))) ++times;
    }
    EXPECT_EQ(times, 1);
}

// Retained, so a gateway that connects later still learns the state. The tests' timestamps are
// small made-up numbers that matter only in relation to one another. The topic is outside the
// default filter, so these messages don't appear in Seen().
void HostState(int port, bool online, uint64_t timestamp, const Folder& folder) {
    Publish(port, "spBv1.0/STATE/scada",
            std::string("{\"online\":") + (online ? "true" : "false") +
                ",\"timestamp\":" + std::to_string(timestamp) + "}",
            true, folder);
}

TEST(Sparkplug, BirthsWaitForThePrimaryHostAndItsOfflineEndsTheSession) {
    Folder folder;
    Broker broker(folder);
    Subscriber sub(broker.Port());
    auto gateway = StartGateway(WriteNodeConfig(folder, broker.Port(), {"sim", "scada"}));
    // No births before the host is online.
    EXPECT_FALSE(sub.Topic(N + "NBIRTH/n", 2s));
    HostState(broker.Port(), true, 1000, folder);
    auto birth = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(birth) << gateway->Stderr();
    // An offline older than the last online: ignored.
    HostState(broker.Port(), false, 900, folder);
    // Ignoring leaves no message to wait for, so the test listens for a while and then checks that
    // no NDEATH came.
    sub.Gather(1500ms);
    for (const Message& m : sub.Seen()) EXPECT_NE(m.topic, N + "NDEATH/n");
    // Offline for real: NDEATH with the births' bdSeq, and no births until it is back.
    HostState(broker.Port(), false, 2000, folder);
    auto death = sub.Topic(N + "NDEATH/n");
    ASSERT_TRUE(death) << gateway->Stderr();
    EXPECT_EQ(BdSeqOf(*death), BdSeqOf(*birth));
    // 2.5 s is longer than the config's reconnect_max_ms of 1600, which leaves room for a
    // reconnect within the wait.
    EXPECT_FALSE(sub.Topic(N + "NBIRTH/n", 2500ms));
    HostState(broker.Port(), true, 3000, folder);
    auto again = sub.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(again) << gateway->Stderr();
    EXPECT_NE(BdSeqOf(*again), BdSeqOf(*birth));  // a new connection
    StopGateway(*gateway);
}

TEST(Sparkplug, WhatWasReadWhileTheHostWasAwayComesAfterItInTimeOrderAsHistory) {
    Folder folder;
    Broker broker(folder);
    Subscriber sub(broker.Port());
    // The host is online before the gateway starts, so the births need no further step.
    HostState(broker.Port(), true, 1000, folder);
    auto gateway = StartGateway(WriteNodeConfig(folder, broker.Port(), {"sim", "scada"}));
    auto birth = sub.Topic(N + "DBIRTH/n/c");
    ASSERT_TRUE(birth) << gateway->Stderr();
    uint64_t counter = MetricIn(*birth, "counter").first;
    HostState(broker.Port(), false, 2000, folder);
    ASSERT_TRUE(sub.Topic(N + "NDEATH/n"));
    // The system clock, because this instant is compared with the metrics' timestamps in
    // milliseconds since the epoch.
    auto awayFrom = std::chrono::system_clock::now();
    std::this_thread::sleep_for(2s);
    HostState(broker.Port(), true, 3000, folder);
    ASSERT_TRUE(sub.Topic(N + "DBIRTH/n/c")) << gateway->Stderr();
    sub.Gather(2s);
    StopGateway(*gateway);
    // After the births: the counter's values of the time away, marked historical, in time order,
    // then live data.
    bool reborn = false, live = false;
    std::vector<uint64_t> times;
    for (const Message& m : sub.Seen()) {
        // The first message seen is the first session's NBIRTH. A different bdSeq marks the second
        // session, and data before it is skipped.
        if (m.topic == N + "NBIRTH/n") reborn = BdSeqOf(m) != BdSeqOf(sub.Seen()[0]);
        if (!reborn || m.topic != N + "DDATA/n/c") continue;
        for (const auto& metric : m.body["metrics"]) {
            bool historical = metric.value("is_historical", false);
            // The first value without the historical mark starts the live part; a historical one
            // after it, even in the same message, is an error.
            if (!historical) live = true;
            EXPECT_FALSE(historical && live) << "history after live data";
            if (historical && metric["alias"] == counter) {
                times.push_back(metric["timestamp"].get<uint64_t>());
            }
        }
    }
    ASSERT_GE(times.size(), 5u) << gateway->Stderr();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    auto awayMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(awayFrom.time_since_epoch()).count();
    // The newest historical value must have been read after the host went away, so values from
    // before the NDEATH alone would not do. Equal timestamps are allowed by the sort check above.
    EXPECT_GE(times.back(), static_cast<uint64_t>(awayMs));
    EXPECT_TRUE(live);
}

// A reload while the node is live: no rebirth and no new bdSeq; the removed device dies, the
// changed one dies and is born again with its new metrics, the added one is born, and every
// alias of these births is new; the unchanged device goes on with its data; seq runs on.
TEST(Sparkplug, AReloadKillsAndBirthsOnlyTheDevicesThatChanged) {
    Folder folder;
    Broker broker(folder);
    Subscriber sub(broker.Port());
    // Channel "keep" has its own tag file, which stays untouched, while the other channels share
    // tags.csv, which is rewritten for the reload.
    folder.Write("same.csv", kTags);
    // The port is chosen once, so the [http] table is the same before and after the reload.
    const std::string http =
        "\n[http]\nlisten = \"127.0.0.1:" + std::to_string(FreePort()) + "\"\n";
    auto with = [&](const std::vector<std::string>& names) {
        std::string channels;
        for (const auto& name : names) {
            channels += "\n[[channel]]\nname = \"" + name + "\"\ndevice = \"sim\"\ntags = \"" +
                        folder.Path(name == "keep" ? "same.csv" : "tags.csv") + "\"\n";
        }
        std::string file = WriteNodeConfig(folder, broker.Port(), {"sim", "", channels});
        std::ofstream(file, std::ios::app) << http;
        return file;
    };
    auto gateway = StartGateway(with({"keep", "gone"}));
    // Topic() discards what it passes over, so this loop also requires the births in the config's
    // order: c, keep, gone.
    for (const char* device : {"c", "keep", "gone"}) {
        ASSERT_TRUE(sub.Topic(N + "DBIRTH/n/" + device)) << gateway->Stderr();
    }
    ASSERT_TRUE(sub.Topic(N + "DDATA/n/keep")) << gateway->Stderr();
    // The highest alias handed out so far, by node and devices together. Metrics without an alias
    // count as 0.
    uint64_t highest = 0;
    for (const Message& m : sub.Seen()) {
        for (const auto& metric : m.body["metrics"]) {
            highest = std::max(highest, metric.value("alias", uint64_t{0}));
        }
    }
    with({"keep", "added"});
    // Must follow with(), which has just put the old tags back into tags.csv. The running gateway
    // is told of both edits by the SIGHUP below.
    folder.Write("tags.csv", "setpoint,analog,D:100:I16\nlevel,analog,D:104:I16\n");
    const size_t before = sub.Seen().size();
    gateway->Signal(SIGHUP);
    // The two births may come in either order: each message's topic is struck off until the set is
    // empty.
    std::set<std::string> waited = {N + "DBIRTH/n/c", N + "DBIRTH/n/added"};
    ASSERT_TRUE(sub.Until([&](const Message& m) {
        waited.erase(m.topic);
        return waited.empty();
    })) << gateway->Stderr();
    ASSERT_TRUE(sub.Topic(N + "DDATA/n/keep")) << gateway->Stderr();
    StopGateway(*gateway);
    sub.Gather(1s);
    std::vector<std::string> deaths, births;
    const auto& seen = sub.Seen();
    for (size_t i = before; i < seen.size(); ++i) {
        const Message& m = seen[i];
        EXPECT_EQ(m.topic.find("NBIRTH"), std::string::npos) << "no rebirth";
        if (m.topic.find("/DDEATH/") != std::string::npos) deaths.push_back(m.topic);
        if (m.topic.find("/DBIRTH/") == std::string::npos) continue;
        births.push_back(m.topic);
        for (const auto& metric : m.body["metrics"]) {
            EXPECT_GT(metric["alias"].get<uint64_t>(), highest) << m.topic << " " << metric.dump();
        }
    }
    // The deaths must come in this order, c before gone. The births are sorted first, so their
    // order is left open.
    EXPECT_EQ(deaths, (std::vector<std::string>{N + "DDEATH/n/c", N + "DDEATH/n/gone"}));
    std::sort(births.begin(), births.end());
    EXPECT_EQ(births, (std::vector<std::string>{N + "DBIRTH/n/added", N + "DBIRTH/n/c"}));
    // The wait after the SIGHUP already saw this birth, so the search finds one and the iterator
    // can be used.
    auto birth = std::find_if(seen.begin() + before, seen.end(),
                              [](const Message& m) { return m.topic == N + "DBIRTH/n/c"; });
    EXPECT_EQ(birth->body["metrics"].size(), 2u);
    // Called for its check alone: it fails the test if "level" is missing.
    MetricIn(*birth, "level");
    // One session throughout: seq on by one from the NBIRTH to the end.
    uint64_t expected = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].body["seq"].get<uint64_t>(), expected) << i << " " << seen[i].topic;
        expected = (expected + 1) % 256;
    }
}

// A new broker by reload: the node's NDEATH on the old one, then a new session (the next bdSeq)
// with every birth on the new one.
TEST(Sparkplug, ANewBrokerByReloadEndsTheSessionAndBeginsTheNext) {
    Folder folder;
    Broker first(folder), second(folder);
    // Both subscribers stand before the gateway starts, so the births on the second broker are not
    // missed while the test still reads from the first.
    Subscriber old(first.Port()), fresh(second.Port());
    const std::string http =
        "\n[http]\nlisten = \"127.0.0.1:" + std::to_string(FreePort()) + "\"\n";
    auto on = [&](int port) {
        std::string file = WriteNodeConfig(folder, port, {});
        std::ofstream(file, std::ios::app) << http;
        return file;
    };
    auto gateway = StartGateway(on(first.Port()));
    auto birth = old.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(birth) << gateway->Stderr();
    ASSERT_TRUE(old.Topic(N + "DDATA/n/c")) << gateway->Stderr();
    // Only the file changes here; the gateway stays on the first broker until the SIGHUP.
    on(second.Port());
    gateway->Signal(SIGHUP);
    auto death = old.Topic(N + "NDEATH/n");
    ASSERT_TRUE(death) << gateway->Stderr();
    EXPECT_EQ(BdSeqOf(*death), BdSeqOf(*birth));
    auto next = fresh.Topic(N + "NBIRTH/n");
    ASSERT_TRUE(next) << gateway->Stderr();
    EXPECT_EQ(BdSeqOf(*next), (BdSeqOf(*birth) + 1) % 256);
    ASSERT_TRUE(fresh.Topic(N + "DBIRTH/n/c")) << gateway->Stderr();
    ASSERT_TRUE(fresh.Topic(N + "DDATA/n/c")) << gateway->Stderr();
    StopGateway(*gateway);
}

TEST(Sparkplug, CheckRefusesIdsThatCannotStandInATopic) {
    Folder folder;
    // No broker is started for this test; port 1 just fills the url.
    std::string config = WriteNodeConfig(folder, 1, {});
    std::string text;
    {
        // The inner block closes the input file before the same path is written again.
        std::ifstream in(config);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    size_t at = text.find("edge_node_id = \"n\"");
    // 18 is the length of edge_node_id = "n" with its quotes. A slash separates topic levels, so
    // "n/1" would split the node's name in two.
    text.replace(at, 18, "edge_node_id = \"n/1\"");
    folder.Write("gw.toml", text);
    Result result = hosttest::Run(kHost, {"gateway", "--config", config, "--check"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("edge_node_id \"n/1\" holds +, # or /"), std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace gwtest
