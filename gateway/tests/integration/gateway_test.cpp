// korvel-host gateway for real: a private mosquitto per test on a free loopback port (password
// file, ACL, and a TLS listener with certificates made by openssl here), the gateway against
// mewtocol-sim over TCP or a pseudo-terminal, and mosquitto_sub subscribers that check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "gateway/tests/loopback.h"
#include "host/tests/integration/process.h"

namespace gwtest {
namespace {

using namespace std::chrono_literals;
using hosttest::Process;
using hosttest::Result;
using hosttest::Run;
using nlohmann::json;

const std::string kHost = KORVEL_HOST_BINARY;
const std::string kSim = MEWTOCOL_SIM_BINARY;
// Goes into the broker's password file and the gateway's own one, and StopGateway searches the
// gateway's output for it. It must therefore be a text that no ordinary log line could contain.
const std::string kGatewayPassword = "gw-secret-7f3a";

// A folder of its own for each test.
class Folder {
  public:
    // The process id keeps test binaries that run side by side apart. current_test_info() is null
    // outside a running test, so a Folder has to be built inside a test body. Clearing the path
    // first removes what an earlier process with the same id may have left.
    Folder() {
        m_path = testing::TempDir() + "korvel-gw-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    // Declare the Folder first in a test: locals are destroyed in reverse order, so the broker,
    // simulator and gateway that use its files are gone before the folder is.
    ~Folder() { std::filesystem::remove_all(m_path); }
    // Replaces a file of the same name. The temporary stream is closed at the end of its
    // statement, so the text is in the file before a process is given the path.
    std::string Write(const std::string& name, const std::string& text) const {
        std::string path = m_path + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

void Shell(const std::string& command) {
    Result result = Run("/bin/sh", {"-c", command}, 60s);
    if (result.exitCode != 0) throw std::runtime_error(command + ": " + result.err);
}

// A CA and a server certificate signed by it, for `altName` ("IP:127.0.0.1").
void MakeCertificates(const Folder& folder, const std::string& prefix, const std::string& altName) {
    // Path("") ends in a slash. The commands run inside the folder, so the file names below can
    // stay relative.
    std::string d = folder.Path("");
    std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The steps depend on each other: the self-signed CA, the server's key and request, the
    // extension file with the alternative name, then the signature. `-nodes` leaves the keys
    // without a passphrase, which a broker started unattended could not enter. The prefix lets two
    // sets share a folder: "" gives ca.crt, "other" gives otherca.crt.
    Shell("cd " + d + " && openssl req -x509 " + ec + " -keyout " + prefix + "ca.key -out " +
          prefix + "ca.crt -days 2 -subj /CN=" + prefix + "TestCA 2>/dev/null && openssl req " +
          ec + " -keyout " + prefix + "server.key -out " + prefix + "server.csr -subj /CN=server " +
          "2>/dev/null && printf 'subjectAltName=" + altName + "' > " + prefix + "ext.cnf && " +
          "openssl x509 -req -in " + prefix + "server.csr -CA " + prefix + "ca.crt -CAkey " +
          prefix + "ca.key -CAcreateserial -out " + prefix + "server.crt -days 2 -extfile " +
          prefix + "ext.cnf 2>/dev/null");
}

// A private mosquitto: users gateway and writer (read and write under p/), reader (read only).
class Broker {
  public:
    // Tests fill this by position, as in {false, "", true}, so the order of the fields is part of
    // its use. altName matters only when tls is set.
    struct Options {
        bool tls = false;
        std::string altName = "IP:127.0.0.1";
        bool persistence = false;
    };
    // Ports, certificates and configuration are made once here and kept, so that a Stop followed
    // by Start brings the broker back at the same address and a gateway can reconnect to it. The
    // folder is held by reference and must outlive the broker.
    Broker(const Folder& folder, Options options) : m_folder(folder), m_options(options) {
        m_port = FreePort();
        if (options.tls) {
            m_tlsPort = FreePort();
            MakeCertificates(folder, "", options.altName);
        }
        std::string passwd = folder.Path("passwd");
        // `-c` creates the file and would empty an existing one, so it stands on the first user
        // alone; the other two are added to what is there.
        Shell("mosquitto_passwd -c -b " + passwd + " gateway " + kGatewayPassword +
              " && mosquitto_passwd -b " + passwd + " reader readpw && mosquitto_passwd -b " +
              passwd + " writer writepw");
        // The filter is "#" rather than "p/#": tests also use the topics probe/, reply/, q/ and
        // site/. The reader has no write access, which is what the write test relies on for its
        // denied request.
        folder.Write("acl",
                     "user gateway\ntopic readwrite #\nuser writer\ntopic readwrite #\n"
                     "user reader\ntopic read #\n");
        std::ostringstream conf;
        if (::getuid() == 0) conf << "user root\n";
        // A queue limit of 0 means no limit to mosquitto. The test with a persistent subscriber
        // lets messages wait at the broker, and a limit could drop some and look like batches lost
        // by the gateway.
        conf << "allow_anonymous false\npassword_file " << passwd << "\nacl_file "
             << folder.Path("acl") << "\nmax_queued_messages 0\nmax_inflight_messages 100\n";
        // With persistence the broker stores sessions and queued messages when it stops and loads
        // them at the next Start. The folder has to exist before mosquitto writes to it.
        if (options.persistence) {
            std::filesystem::create_directories(folder.Path("db"));
            conf << "persistence true\npersistence_location " << folder.Path("db") << "/\n";
        } else {
            conf << "persistence false\n";
        }
        conf << "listener " << m_port << " 127.0.0.1\n";
        if (options.tls) {
            // Certificate lines belong to the listener named before them, so they must follow the
            // TLS listener. The login and ACL lines further up hold for both listeners, as
            // per_listener_settings is not set.
            conf << "listener " << m_tlsPort << " 127.0.0.1\ncafile " << folder.Path("ca.crt")
                 << "\ncertfile " << folder.Path("server.crt") << "\nkeyfile "
                 << folder.Path("server.key") << "\n";
        }
        m_conf = folder.Write("mosquitto.conf", conf.str());
        Start();
    }
    ~Broker() { Stop(); }

    // Also used to bring the broker back after Stop. A port gets up to 200 tries 25 ms apart,
    // about 5 s, before the wait ends; returning sooner would let clients meet a refused
    // connection.
    void Start() {
        m_process =
            std::make_unique<Process>(Which("mosquitto"), std::vector<std::string>{"-c", m_conf});
        for (int i = 0; i < 200 && !Accepts(m_port); ++i) std::this_thread::sleep_for(25ms);
        if (!Accepts(m_port)) throw std::runtime_error("mosquitto did not start");
        if (m_options.tls) {
            for (int i = 0; i < 200 && !Accepts(m_tlsPort); ++i) std::this_thread::sleep_for(25ms);
        }
    }
    // SIGTERM lets mosquitto end in order and save its database when persistence is on. Resetting
    // the pointer makes a second call do nothing, so the destructor may follow a Stop made by the
    // test.
    void Stop() {
        if (!m_process) return;
        m_process->Signal(SIGTERM);
        m_process->Wait(10s);
        m_process.reset();
    }
    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }

  private:
    const Folder& m_folder;
    Options m_options;
    int m_port = 0, m_tlsPort = 0;
    std::string m_conf;
    std::unique_ptr<Process> m_process;
};

struct Message {
    bool retained = false;
    std::string topic;
    json body;  // null when the payload is no JSON
    std::string payload;
};

// mosquitto_sub printing "retain<TAB>topic<TAB>payload" lines.
class Subscriber {
  public:
    // Logs in as the read-only user with QoS 1 and MQTT 5. The constructor returns once the
    // subscription is proven to work, so a gateway started after it cannot publish unseen. `extra`
    // adds options such as a fixed client id.
    Subscriber(int port, std::vector<std::string> topics, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port),
                                         "-u", "reader",    "-P", "readpw",
                                         "-q", "1",         "-V", "5",
                                         "-F", "%r\t%t\t%p"};
        for (const auto& t : topics) args.insert(args.end(), {"-t", t});
        // The process id and a running number give each subscriber its own probe topic, so two of
        // them on one broker do not take the other's probe for theirs.
        static int probes = 0;
        std::string probe = "probe/" + std::to_string(::getpid()) + "/" + std::to_string(++probes);
        args.insert(args.end(), {"-t", probe});
        args.insert(args.end(), extra.begin(), extra.end());
        m_process = std::make_unique<Process>(Which("mosquitto_sub"), args);
        m_probe = probe;
        AwaitSubscribed(port, probe);
    }
    // The next message, or nothing within `limit`.
    std::optional<Message> Next(std::chrono::milliseconds limit = 10s) {
        // Lines set aside while the subscription was being proven come first, which keeps the
        // order of arrival. They need no probe filter, since AwaitSubscribed returns on the probe
        // without storing it.
        std::optional<std::string> line;
        if (!m_early.empty()) {
            line = std::move(m_early.front());
            m_early.pop_front();
        } else {
            // A late copy of the probe is no message of the test's.
            do line = m_process->ReadLine(limit);
            while (line && line->find("\t" + m_probe + "\t") != std::string::npos);
        }
        if (!line) return std::nullopt;
        Message m;
        // Splits at the first two tabs only, so a tab inside the payload stays in it. The line
        // "1<TAB>p/status<TAB>{}" gives retained true, topic p/status and payload {}.
        std::istringstream in(*line);
        std::string retained;
        std::getline(in, retained, '\t');
        std::getline(in, m.topic, '\t');
        std::getline(in, m.payload);
        m.retained = retained == "1";
        // The third argument turns parse errors into a discarded value instead of an exception. It
        // becomes null here, so a predicate can tell it by is_object(). A bare number such as 5 is
        // valid JSON and stays a number.
        m.body = json::parse(m.payload, nullptr, false);
        if (m.body.is_discarded()) m.body = nullptr;
        return m;
    }
    // Messages until one passes `test`; nothing when none came within `limit`.
    std::optional<Message> Until(const std::function<bool(const Message&)>& test,
                                 std::chrono::milliseconds limit = 15s) {
        // One deadline covers the whole search. Next gets just the time that is left, so a steady
        // stream of messages that do not match cannot stretch the wait beyond `limit`.
        auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            auto m = Next(left);
            if (!m) return std::nullopt;
            // Stored before the test runs, so Seen() holds passed-over messages as well as the
            // match. A predicate that returns false throughout therefore drains the subscriber
            // into Seen() for the length of `limit`. Messages read by calling Next directly are
            // not stored.
            m_seen.push_back(*m);
            if (test(*m)) return m;
        }
    }
    // Until one on `topic` whose body passes `test`.
    std::optional<Message> Until(const std::string& topic,
                                 const std::function<bool(const json&)>& test,
                                 std::chrono::milliseconds limit = 15s) {
        // Messages on other topics are consumed on the way. A later Until does not find them
        // again, so waits have to follow the order in which the messages arrive; what was passed
        // over can still be checked through Seen().
        return Until([&](const Message& m) { return m.topic == topic && test(m.body); }, limit);
    }
    const std::vector<Message>& Seen() const { return m_seen; }
    Process& Proc() { return *m_process; }

  private:
    // mosquitto_sub subscribes after it connects: a gateway started at once could publish
    // before anyone listens. A probe on a topic of the same subscription, published until it
    // comes back, shows every filter holds; what came before it is kept for Next.
    void AwaitSubscribed(int port, const std::string& probe) {
        // The broker drops a probe published before the subscription exists, so it is sent again:
        // up to 100 rounds, each listening for 200 ms. That is about 20 s plus the run time of
        // mosquitto_pub. Several copies may be under way when the first arrives, which is why Next
        // filters late ones.
        for (int attempt = 0; attempt < 100; ++attempt) {
            Run(Which("mosquitto_pub"),
                {"-h", "127.0.0.1", "-p", std::to_string(port), "-u", "writer", "-P", "writepw",
                 "-q", "1", "-t", probe, "-m", "ready"},
                10s);
            auto end = std::chrono::steady_clock::now() + 200ms;
            while (std::chrono::steady_clock::now() < end) {
                auto line = m_process->ReadLine(50ms);
                if (!line) continue;
                if (line->find("\t" + probe + "\t") != std::string::npos) return;
                // Something other than the probe, such as a retained message, that would otherwise
                // be lost to the test.
                m_early.push_back(std::move(*line));
            }
        }
        throw std::runtime_error("mosquitto_sub did not subscribe: " + m_process->Stderr());
    }

    std::unique_ptr<Process> m_process;
    std::string m_probe;
    // Raw lines that arrived before the probe came back; Next empties this before it reads from
    // the process.
    std::deque<std::string> m_early;
    std::vector<Message> m_seen;
};

// With QoS 1 mosquitto_pub ends after the broker's acknowledgement, so a return without failure
// means the broker has dealt with the message. That does not mean it was passed on: a publish
// denied by the ACL is acknowledged too under MQTT 3.1.1. The assertion leaves just this function,
// and the test goes on.
void Publish(int port, const std::string& topic, const std::string& payload,
             std::vector<std::string> extra = {}, const std::string& user = "writer",
             const std::string& password = "writepw") {
    std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(port),
                                     "-u", user,        "-P", password,
                                     "-q", "1",         "-t", topic,
                                     "-m", payload};
    args.insert(args.end(), extra.begin(), extra.end());
    Result result = Run(Which("mosquitto_pub"), args, 10s);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// mewtocol-sim on a pseudo-terminal ("pty") or listening on HOST:PORT.
class Simulator {
  public:
    // `link` is "pty" or an address; port 0 in the address lets the system choose a free one,
    // which Device() then tells. Waiting for the simulator's first line ensures that the device
    // exists before a gateway is pointed at it.
    explicit Simulator(const std::string& link, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = link == "pty" ? std::vector<std::string>{"--pty"}
                                                      : std::vector<std::string>{"--listen", link};
        args.insert(args.end(), extra.begin(), extra.end());
        m_process = std::make_unique<Process>(kSim, args);
        auto line = m_process->ReadLine(10s);
        if (!line) throw std::runtime_error("simulator not ready: " + m_process->Stderr());
        m_device = line->rfind("ready pty ", 0) == 0 ? line->substr(10) : "tcp:" + line->substr(10);
    }
    ~Simulator() { Stop(); }
    // Tests call this to make the line die under a running gateway. The reset pointer lets the
    // destructor call it again without effect.
    void Stop() {
        if (!m_process) return;
        m_process->Signal(SIGTERM);
        m_process->Wait(10s);
        m_process.reset();
    }
    const std::string& Device() const { return m_device; }

  private:
    std::unique_ptr<Process> m_process;
    std::string m_device;
};

// Several tests depend on this list: four bad topics are awaited when the line dies, and --check
// must report 4 tags. The last name is not ASCII, so topics and payloads are exercised with UTF-8.
// Adding or renaming a tag means changing those expectations.
const char* kTags =
    "counter,analog,D:0:U16\n"
    "setpoint,analog,D:100:I16\n"
    "flag,digital,R:10.0:BIT\n"
    "温度,analog,D:101:U16\n";

// The input of WriteGatewayConfig. extraBroker lands at the end of [broker] and extraChannel right
// after the first channel's keys, so the latter can add keys to that channel, open further
// [[channel]] tables, or both in that order. `writable` is pasted between brackets and must bring
// its own quotes.
struct GatewayFile {
    std::string device;
    std::string prefix = "p";
    std::string clientId = "gw";
    std::string url;
    std::string mode = "tags";
    std::string extraBroker;
    std::string extraChannel;
    std::string tags = kTags;
    std::optional<std::string> spoolDir;  // nothing: a folder of this file's own; "": none given
    std::string writable = R"("setpoint", "flag")";
};

// Writes the tag list, the password and the configuration, all named after `name`, and returns the
// path of the configuration. Two gateways in one folder need different names. Calling again with
// the same name replaces the files but keeps the spool folder, which the restart tests build on.
std::string WriteGatewayConfig(const Folder& folder, const GatewayFile& g,
                               const std::string& name = "gw") {
    std::string tags = folder.Write(name + "-tags.csv", g.tags);
    std::string passwordFile = folder.Write(name + "-password", kGatewayPassword + "\n");
    // Owner access only, mode 0600: the gateway's check reports a password file that other users
    // can read.
    std::filesystem::permissions(
        passwordFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string spool = g.spoolDir.value_or(folder.Path(name + "-spool"));
    std::ostringstream text;
    text << "[broker]\nurl = \"" << g.url << "\"\nclient_id = \"" << g.clientId
         << "\"\nusername = \"gateway\"\npassword_file = \"" << passwordFile
         << "\"\ntopic_prefix = \"" << g.prefix
         << "\"\nreconnect_min_ms = 200\nreconnect_max_ms = 1600\n"
         << g.extraBroker << "\n[[channel]]\nname = \"c\"\ndevice = \"" << g.device
         << "\"\ntags = \"" << tags << "\"\ntimeout_ms = 400\nwritable = [" << g.writable << "]\n"
         << g.extraChannel << "\n[publish]\nmode = \"" << g.mode << "\"\n"
         << (spool.empty() ? "" : "spool_dir = \"" + spool + "\"\n")
         << "status_interval_ms = 500\n";
    return folder.Write(name + ".toml", text.str());
}

// A gateway on the built-in simulator, publishing to `broker`.
GatewayFile OnBuiltInSimulator(int brokerPort) {
    GatewayFile file;
    file.device = "sim";
    file.url = "mqtt://127.0.0.1:" + std::to_string(brokerPort);
    return file;
}

std::unique_ptr<Process> StartGateway(const std::string& config) {
    return std::make_unique<Process>(kHost,
                                     std::vector<std::string>{"gateway", "--config", config});
}

// Stops the gateway cleanly and checks it exits 0 without ever showing the password, every line
// it wrote on standard error a log line with its time and level.
void StopGateway(Process& gateway) {
    // SIGINT asks for an orderly end, in contrast to the SIGKILL used elsewhere. The output is
    // examined after Wait, when the process can add nothing more to it.
    gateway.Signal(SIGINT);
    auto status = gateway.Wait(15s);
    EXPECT_EQ(status, 0) << gateway.Stderr();
    EXPECT_EQ(gateway.Stderr().find(kGatewayPassword), std::string::npos);
    EXPECT_EQ(gateway.Stdout().find(kGatewayPassword), std::string::npos);
    // Accepts "2024-01-01T00:00:00.000Z info: text". A message that ran over a second line would
    // fail, because that line has no time and level of its own.
    const std::regex logLine(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error): \S.*)");
    std::istringstream lines(gateway.Stderr());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, logLine)) << line;
    }
}

std::string Url(const Broker& broker) {
    return "mqtt://127.0.0.1:" + std::to_string(broker.Port());
}

TEST(Gateway, ValuesInOrderWithQualityBadOnADeadLineAndGoodAfter) {
    Folder folder;
    Broker broker(folder, {});
    // Held by pointer so that the test can end it midway. Port 0 takes a free port, and the device
    // text copied below keeps its number for the second simulator.
    auto sim =
        std::make_unique<Simulator>("127.0.0.1:0");  // demo values: D0 counts up every 100 ms
    std::string device = sim->Device();
    GatewayFile file;
    file.device = device;
    file.url = Url(broker);
    file.mode = "both";
    // Subscribed before the gateway starts: the batch check below expects the numbering from 1 and
    // would fail if the first batches went by unheard.
    Subscriber sub(broker.Port(), {"p/#"});
    auto gateway = StartGateway(WriteGatewayConfig(folder, file));

    auto online =
        sub.Until("p/status", [](const json& b) { return b.value("state", "") == "online"; });
    ASSERT_TRUE(online) << gateway->Stderr();
    // Values in order, each with its quality, time and address; the batch numbered from 1.
    std::vector<int64_t> counts;
    while (counts.size() < 15) {
        auto m = sub.Until("p/c/counter", [](const json&) { return true; });
        ASSERT_TRUE(m) << gateway->Stderr();
        EXPECT_EQ(m->body["quality"], "good");
        EXPECT_EQ(m->body["address"], "D:0:U16");
        EXPECT_TRUE(m->body["ts"].get<std::string>().ends_with("Z"));
        counts.push_back(m->body["value"].get<int64_t>());
    }
    // Strictly greater, so a repeated value counts as an error just as a reordered one does.
    for (size_t i = 1; i < counts.size(); ++i) EXPECT_GT(counts[i], counts[i - 1]) << i;
    auto chinese = std::find_if(sub.Seen().begin(), sub.Seen().end(),
                                [](const Message& m) { return m.topic == "p/c/温度"; });
    EXPECT_NE(chinese, sub.Seen().end());
    std::vector<uint64_t> seqs;
    for (const auto& m : sub.Seen()) {
        if (m.topic == "p/c/batch") seqs.push_back(m.body["seq"].get<uint64_t>());
    }
    ASSERT_FALSE(seqs.empty());
    // Comparing with i + 1 catches gaps, repeats and changes of order at once: 1, 2, 4 fails at
    // index 2, where 3 is expected. Starting at 1 also needs the fresh spool folder of this test,
    // since the spool keeps sequence numbers across runs.
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);

    // The line dies: every tag once with quality bad and its last value.
    sim->Stop();
    std::set<std::string> bad;
    auto allBad = sub.Until(
        [&](const Message& m) {
            // value() throws on anything that is not an object, hence the test before it. The
            // predicate also gathers topics on the side: the set ignores repeats, and the wait
            // ends when four different tags have turned bad, the number in kTags.
            if (m.body.is_object() && m.body.value("quality", "") == "bad") {
                bad.insert(m.topic);
                if (m.topic == "p/c/counter") {
                    EXPECT_GE(m.body["value"].get<int64_t>(), counts.back());
                }
            }
            return bad.size() == 4;
        },
        20s);
    // Compared even when the wait ran out, so that a failure shows which tags are missing.
    EXPECT_EQ(bad, (std::set<std::string>{"p/c/counter", "p/c/setpoint", "p/c/flag", "p/c/温度"}));
    // The link itself is gone: the port failed, and its reason is the link's.
    auto status =
        sub.Until("p/c/status", [](const json& b) { return b["communication"] == "port_failed"; });
    ASSERT_TRUE(status);
    // substr(4) takes off "tcp:", leaving the host and port as the failure text names them.
    EXPECT_NE((*status).body["last_failure"].get<std::string>().find("TCP connection to " +
                                                                     device.substr(4)),
              std::string::npos)
        << (*status).body;

    // A simulator on the same port again: good again.
    std::string port = device.substr(device.rfind(':') + 1);
    // It must be the same port, as the running gateway keeps trying the address in its
    // configuration.
    Simulator again("127.0.0.1:" + port);
    auto good = sub.Until(
        "p/c/counter", [](const json& b) { return b["quality"] == "good"; }, 20s);
    EXPECT_TRUE(good) << gateway->Stderr();
    StopGateway(*gateway);
}

// A result on p/c/<tag>/set/result with this id (or the next one when `id` is empty).
json WriteResult(Subscriber& sub, const std::string& tag, const std::string& id = "") {
    // With an empty id the next result on the tag's topic is taken, whoever asked for it. Requests
    // without an id therefore have to be sent and awaited one at a time.
    auto m = sub.Until("p/c/" + tag + "/set/result",
                       [&](const json& b) { return id.empty() || b["id"] == id; });
    EXPECT_TRUE(m) << "no result for " << tag << " " << id << ": " << sub.Proc().Stderr();
    // After a time-out the caller still gets both fields as strings, so its comparisons fail in
    // the ordinary way instead of throwing on a missing key.
    return m ? m->body : json{{"status", "none"}, {"reason", ""}};
}

TEST(Gateway, WritesOnlyWhatIsAllowedOnceAndAnswersTruthfully) {
    Folder folder;
    Broker broker(folder, {});
    // Without the demo the registers do not move by themselves, so a value read back after a write
    // comes from that write.
    Simulator sim("pty", {"--no-demo"});
    GatewayFile file;
    file.device = sim.Device();
    file.url = Url(broker);
    Subscriber sub(broker.Port(),
                   {"p/c/+/set/result", "p/c/setpoint", "p/c/status", "p/status", "reply/#"});
    auto gateway = StartGateway(WriteGatewayConfig(folder, file));
    ASSERT_TRUE(sub.Until("p/status", [](const json& b) {
        return b.value("state", "") == "online";
    })) << gateway->Stderr();

    // A retained request is stored by the broker and never carried out, now or later.
    Publish(broker.Port(), "p/c/setpoint/set", R"({"value":99,"id":"kept"})", {"-r"});
    json retained = WriteResult(sub, "setpoint", "kept");
    EXPECT_EQ(retained["status"], "refused");
    EXPECT_NE(retained["reason"].get<std::string>().find("retained"), std::string::npos);

    Publish(broker.Port(), "p/c/setpoint/set", R"({"value":-250,"id":"w1"})");
    json done = WriteResult(sub, "setpoint", "w1");
    EXPECT_EQ(done["status"], "done") << done.dump();
    // "done" is the gateway's word; this waits for the value to come back on the tag's own topic
    // as well.
    EXPECT_TRUE(sub.Until("p/c/setpoint", [](const json& b) { return b["value"] == -250; }));

    // The same id again (QoS 1 may deliver twice): not written again.
    Publish(broker.Port(), "p/c/setpoint/set", R"({"value":-250,"id":"w1"})");
    json duplicate = WriteResult(sub, "setpoint", "w1");
    EXPECT_EQ(duplicate["status"], "refused");
    EXPECT_NE(duplicate["reason"].get<std::string>().find("duplicate id"), std::string::npos);

    // One request for each reason to refuse, with bare values and objects mixed. I16 ends at
    // 32767, so 70000 does not fit. None carries an id, so the loop below awaits each answer
    // before it sends the next request.
    struct {
        std::string tag, payload, reason;
    } refused[] = {
        {"counter", "5", "not writable"},
        {"setpoint", "70000", "outside I16"},
        {"setpoint", "1.5", "not a whole number"},
        {"setpoint", R"({"value":1,"ts":"2020-01-01T00:00:00Z"})", "too old"},
        {"setpoint", "not json", "not JSON"},
        {"setpoint", R"({"value":"7"})", "must be a number"},
        {"flag", "2", "digital tag takes 0, 1"},
        {"nosuch", "1", "unknown tag"},
    };
    for (const auto& r : refused) {
        Publish(broker.Port(), "p/c/" + r.tag + "/set", r.payload);
        json result = WriteResult(sub, r.tag);
        EXPECT_EQ(result["status"], "refused") << r.payload;
        EXPECT_NE(result["reason"].get<std::string>().find(r.reason), std::string::npos)
            << r.payload << ": " << result.dump();
    }

    // A user the ACL lets read but not write the set topics: nothing reaches the gateway.
    Publish(broker.Port(), "p/c/setpoint/set", R"({"value":5,"id":"acl"})", {}, "reader", "readpw");
    // MQTT 5: the answer goes to the response topic too, with the correlation data.
    Publish(broker.Port(), "p/c/flag/set", R"({"value":true,"id":"v5"})",
            {"-V", "5", "-D", "publish", "response-topic", "reply/me", "-D", "publish",
             "correlation-data", "corr-1"});
    auto reply = sub.Until("reply/me", [](const json& b) { return b["id"] == "v5"; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body["status"], "done");
    // The denied request was sent before "v5", so an answer to it would be expected among the
    // messages already read by the time "v5" is answered.
    for (const auto& m : sub.Seen()) {
        EXPECT_FALSE(m.body.is_object() && m.body.contains("id") && m.body["id"] == "acl");
    }
    auto status = sub.Until("p/c/status", [](const json& b) { return b["writes"]["done"] == 2; });
    ASSERT_TRUE(status);
    // Ten refusals: the retained request, the duplicate id and the eight of the table. The two
    // done are "w1" and "v5"; the request denied by the ACL appears in neither count because the
    // broker held it back.
    EXPECT_EQ(status->body["writes"]["refused"], 10);
    EXPECT_EQ(status->body["writes"]["failed"], 0);
    StopGateway(*gateway);
}

TEST(Gateway, ARequestSentWhileTheGatewayIsAwayIsNotQueuedForIt) {
    Folder folder;
    Broker broker(folder, {});
    std::string config = WriteGatewayConfig(folder, OnBuiltInSimulator(broker.Port()));
    Subscriber sub(broker.Port(), {"p/status", "p/c/+/set/result"});
    auto online = [](const json& b) { return b.value("state", "") == "online"; };
    auto first = StartGateway(config);
    ASSERT_TRUE(sub.Until("p/status", online)) << first->Stderr();
    StopGateway(*first);
    // Sent with QoS 1, the kind a broker would keep for an absent client with a persistent
    // session. The test shows that the gateway leaves no such session behind.
    Publish(broker.Port(), "p/c/setpoint/set", R"({"value":9,"id":"while-away"})");
    auto second = StartGateway(config);
    ASSERT_TRUE(sub.Until("p/status", online)) << second->Stderr();
    Publish(broker.Port(), "p/c/setpoint/set", R"({"value":8,"id":"now"})");
    // This later request serves as a marker: once it is answered, a result for the earlier one,
    // had it been delivered, should be in Seen() for the loop below.
    EXPECT_EQ(WriteResult(sub, "setpoint", "now")["status"], "done");
    StopGateway(*second);
    for (const auto& m : sub.Seen()) {
        EXPECT_FALSE(m.body.is_object() && m.body.contains("id") && m.body["id"] == "while-away");
    }
}

TEST(Gateway, LastWillOnKillAndOfflineOnACleanStopBothRetained) {
    Folder folder;
    Broker broker(folder, {});
    GatewayFile file = OnBuiltInSimulator(broker.Port());
    std::string config = WriteGatewayConfig(folder, file);
    {
        Subscriber sub(broker.Port(), {"p/status"});
        auto gateway = StartGateway(config);
        ASSERT_TRUE(sub.Until("p/status", [](const json& b) {
            return b.value("state", "") == "online";
        })) << gateway->Stderr();
        // The process gets no chance to say anything, so the "offline" that follows has to come
        // from the broker, as the last will left with it at connection.
        gateway->Signal(SIGKILL);
        EXPECT_TRUE(sub.Until(
            "p/status",
            [](const json& b) {
                // Compares the whole body: a message that held further keys besides the state
                // would not match.
                return b == json{{"state", "offline"}};
            },
            5s));
    }
    // Retained: a subscriber that comes later sees it too.
    Subscriber late(broker.Port(), {"p/status"});
    // Read with Next and not Until, so the very first message has to be the stored one. The flag
    // checked below is what tells a message kept by the broker from one sent live.
    auto stored = late.Next(5s);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->retained);
    EXPECT_EQ(stored->body["state"], "offline");
    auto gateway = StartGateway(config);
    ASSERT_TRUE(
        late.Until("p/status", [](const json& b) { return b.value("state", "") == "online"; }));
    StopGateway(*gateway);
    // This subscriber is already connected, so it sees the "offline" of the orderly stop as it is
    // published.
    EXPECT_TRUE(late.Until(
        "p/status",
        [](const json& b) {
            return b == json{{"state", "offline"}};
        },
        5s));
}

// Every seq of the batch topic from 1 to the last, each once; those up to `inFlight` may come
// twice (QoS 1: a batch whose acknowledgement the broker's stop cut off is sent again).
void ExpectEverySeqOnce(const std::vector<Message>& seen, const std::string& topic,
                        uint64_t inFlight = 0) {
    std::map<uint64_t, int> counts;
    for (const auto& m : seen) {
        if (m.topic == topic) ++counts[m.body["seq"].get<uint64_t>()];
    }
    // Stops here on an empty map, whose begin() and rbegin() must not be read.
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.begin()->first, 1u);
    // Given that the first key is 1, the number of different keys equals the last key exactly when
    // none is missing. For 1, 2, 4 the size is 3 and the last key 4, so the check fails. Repeats
    // do not change the size and are judged in the loop.
    EXPECT_EQ(counts.size(), counts.rbegin()->first) << "missing seq numbers";
    for (const auto& [seq, times] : counts) {
        // With inFlight 7, sequence number 7 may appear twice and 8 just once. The default of 0
        // allows no repeat at all.
        EXPECT_LE(times, seq <= inFlight ? 2 : 1) << "seq " << seq;
    }
}

TEST(Gateway, BrokerAwayTwentySecondsLosesNoBatchAndSendsTheNewestValues) {
    Folder folder;
    // By position: no TLS, no alternative name, persistence on. The last keeps the subscriber's
    // session and its waiting messages through the broker's restart.
    Broker broker(folder, {false, "", true});
    Simulator sim("127.0.0.1:0");
    GatewayFile file;
    file.device = sim.Device();
    file.url = Url(broker);
    file.mode = "both";
    // A persistent session: the subscriber's messages wait at the broker while it reconnects.
    Subscriber sub(broker.Port(), {"p/#"}, {"-c", "-i", "checker"});
    auto gateway = StartGateway(WriteGatewayConfig(folder, file));
    // Waits until batches are flowing, so that the stop interrupts a working connection and not
    // the start.
    ASSERT_TRUE(sub.Until("p/c/batch", [](const json& b) { return b["seq"] == 5; }))
        << gateway->Stderr();
    broker.Stop();
    sub.Until([](const Message&) { return false; }, 1s);  // what came before the stop
    // The highest number delivered before the stop. Batches up to it may have lost their
    // acknowledgement and come again; later ones have no such excuse and must arrive once.
    uint64_t beforeStop = 0;
    for (const auto& m : sub.Seen()) {
        if (m.topic == "p/c/batch")
            beforeStop = std::max(beforeStop, m.body["seq"].get<uint64_t>());
    }
    // Together with the second spent draining above, this makes the twenty seconds of the test's
    // name.
    std::this_thread::sleep_for(19s);
    broker.Start();
    // The newest counter value from before the broker came back, and the batches spooled.
    auto counter = sub.Until(
        "p/c/counter", [](const json&) { return true; }, 20s);
    ASSERT_TRUE(counter) << gateway->Stderr();
    auto status = sub.Until(
        "p/status",
        [](const json& b) {
            // Fewer than 5 batches waiting means the backlog has been sent, though new ones keep
            // coming. Two connections are the first one and a single reconnect, so the link did
            // not drop again in between.
            return b.contains("batch") && b["batch"]["spooled"].get<int>() < 5 &&
                   b["connections"] == 2;
        },
        30s);
    ASSERT_TRUE(status) << gateway->Stderr();
    // No batch was turned away by a full spool; one that had been would never reach the
    // subscriber.
    EXPECT_EQ(status->body["batch"]["overflow"], 0);
    StopGateway(*gateway);
    // Leaves time for the last batches to pass through the broker before the subscriber is drained
    // for the final count.
    std::this_thread::sleep_for(500ms);
    sub.Until([](const Message&) { return false; }, 1s);
    ExpectEverySeqOnce(sub.Seen(), "p/c/batch", beforeStop);
    EXPECT_NE(gateway->Stderr().find("trying again in"), std::string::npos);
}

TEST(Gateway, TheSpoolSurvivesAKilledGateway) {
    Folder folder;
    Broker broker(folder, {});
    Simulator sim("127.0.0.1:0");
    GatewayFile file;
    file.device = sim.Device();
    file.mode = "batch";
    // A free port with no listener: the gateway cannot connect, so its batches have to stay in the
    // spool.
    file.url = "mqtt://127.0.0.1:" + std::to_string(FreePort());  // nobody there
    std::string first = WriteGatewayConfig(folder, file);
    {
        auto gateway = StartGateway(first);
        std::this_thread::sleep_for(3s);
        gateway->Signal(SIGKILL);
        // The lock on the spool folder goes when the process ends, so the next gateway must not
        // start before that.
        gateway->Wait(5s);
    }
    // The same spool, now with a broker.
    file.url = Url(broker);
    // The same default name "gw" again, so the spool folder is the one the killed gateway filled;
    // the URL is what changes.
    std::string second = WriteGatewayConfig(folder, file);
    Subscriber sub(broker.Port(), {"p/c/batch", "p/status"});
    auto gateway = StartGateway(second);
    auto status = sub.Until(
        "p/status",
        [](const json& b) {
            return b.contains("batch") && b["batch"]["published"].get<int>() > 20;
        },
        20s);
    ASSERT_TRUE(status) << gateway->Stderr();
    StopGateway(*gateway);
    sub.Until([](const Message&) { return false; }, 1s);
    // No repeats are allowed here: the first run never reached a broker, and the second is not
    // interrupted.
    ExpectEverySeqOnce(sub.Seen(), "p/c/batch");
    // What the killed gateway had spooled came first: far more than this run's own scans.
    EXPECT_GT(std::count_if(sub.Seen().begin(), sub.Seen().end(),
                            [](const Message& m) { return m.topic == "p/c/batch"; }),
              20);
}

TEST(Gateway, TlsVerifiesTheBrokersCertificateAndName) {
    Folder folder;
    Broker broker(folder, {true, "IP:127.0.0.1", false});
    // A second CA in the same folder, of which the cases use otherca.crt. It did not sign the
    // certificate of the running broker.
    MakeCertificates(folder, "other", "IP:127.0.0.1");
    auto tlsUrl = "mqtts://127.0.0.1:" + std::to_string(broker.TlsPort());
    struct {
        const char* name;
        std::string url, extra;
        bool connects;
        std::string error;
    } cases[] = {
        {"right CA", tlsUrl, "ca_file = \"" + folder.Path("ca.crt") + "\"", true, ""},
        {"wrong CA", tlsUrl, "ca_file = \"" + folder.Path("otherca.crt") + "\"", false,
         "certificate verify failed"},
        {"wrong name", "mqtts://localhost:" + std::to_string(broker.TlsPort()),
         "ca_file = \"" + folder.Path("ca.crt") + "\"", false, "certificate verify failed"},
        {"insecure", tlsUrl, "ca_file = \"" + folder.Path("otherca.crt") + "\"\ninsecure = true",
         true, "warning: insecure = true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatewayFile file;
        file.device = "sim";
        file.url = c.url;
        file.extraBroker = c.extra;
        // Made anew for each case, after the gateway before has stopped. A status still stored at
        // the broker from that run says "offline" and does not match.
        Subscriber sub(broker.Port(), {"p/status"});
        auto gateway = StartGateway(WriteGatewayConfig(folder, file));
        // Where no connection is expected the wait runs its full 4 s, which leaves room for the
        // pauses checked below: 0.2 + 0.4 + 0.8 s is 1.4 s.
        auto online = sub.Until(
            "p/status", [](const json& b) { return b.value("state", "") == "online"; },
            c.connects ? 10s : 4s);
        EXPECT_EQ(bool(online), c.connects);
        StopGateway(*gateway);
        if (!c.error.empty()) {
            EXPECT_NE(gateway->Stderr().find(c.error), std::string::npos) << gateway->Stderr();
        }
        if (!c.connects) {
            // Retries with growing pauses.
            for (const char* pause : {"0.2 s", "0.4 s", "0.8 s"}) {
                EXPECT_NE(gateway->Stderr().find("trying again in " + std::string(pause)),
                          std::string::npos)
                    << gateway->Stderr();
            }
        }
    }
}

TEST(Gateway, AWrongPasswordIsRefusedClearlyAndRetriedWithGrowingPauses) {
    Folder folder;
    Broker broker(folder, {});
    GatewayFile file = OnBuiltInSimulator(broker.Port());
    std::string config = WriteGatewayConfig(folder, file);
    // Overwrites the text but leaves the file's mode at 0600, so it is the broker that objects and
    // not the gateway's check of the file.
    folder.Write("gw-password", "wrong\n");
    auto gateway = StartGateway(config);
    // The pauses of 0.2, 0.4 and 0.8 s add up to 1.4 s, after which the one of 1.6 s is announced.
    // The rest of the time is for the attempts themselves.
    std::this_thread::sleep_for(3500ms);
    StopGateway(*gateway);
    const std::string& err = gateway->Stderr();
    EXPECT_NE(err.find("refused the connection"), std::string::npos) << err;
    EXPECT_NE(err.find("trying again in 0.4 s"), std::string::npos) << err;
    EXPECT_NE(err.find("trying again in 1.6 s"), std::string::npos) << err;
    // The word is the password used here, so it may not occur anywhere in the log. StopGateway
    // looks just for the usual password and would miss this one.
    EXPECT_EQ(err.find("wrong"), std::string::npos);
}

TEST(Gateway, TwoGatewaysWithTheirOwnIdsShareOneBroker) {
    Folder folder;
    Broker broker(folder, {});
    GatewayFile one, two;
    one.device = two.device = "sim";
    one.url = two.url = Url(broker);
    // The client ids must differ: a broker closes the older connection when a second client
    // arrives with the same id, and the two gateways would keep throwing each other out.
    one.prefix = "site/a";
    one.clientId = "gw-a";
    two.prefix = "site/b";
    two.clientId = "gw-b";
    Subscriber sub(broker.Port(), {"site/+/c/counter"});
    auto a = StartGateway(WriteGatewayConfig(folder, one, "a"));
    auto b = StartGateway(WriteGatewayConfig(folder, two, "b"));
    EXPECT_TRUE(
        sub.Until("site/a/c/counter", [](const json& v) { return v["value"].get<int>() > 3; }));
    EXPECT_TRUE(
        sub.Until("site/b/c/counter", [](const json& v) { return v["value"].get<int>() > 3; }));
    // Asks for a later value of the first gateway after the second has been seen at work, so the
    // first was not pushed out by it.
    EXPECT_TRUE(
        sub.Until("site/a/c/counter", [](const json& v) { return v["value"].get<int>() > 6; }));
    StopGateway(*a);
    StopGateway(*b);
}

// Two gateways on one spool folder: the second stops at start naming the folder and the first;
// once the first is killed (kill -9) the folder is free again. Without spool_dir each client id
// has its own folder under STATE_DIRECTORY.
TEST(Gateway, ASecondGatewayOnOneSpoolFolderStopsAtStartAndAKilledOneLeavesItFree) {
    Folder folder;
    Broker broker(folder, {});
    GatewayFile one = OnBuiltInSimulator(broker.Port()), two = one;
    one.mode = two.mode = "both";
    one.clientId = "gw-a";
    two.clientId = "gw-b";
    two.prefix = "q";
    one.spoolDir = two.spoolDir = folder.Path("shared-spool");
    Subscriber sub(broker.Port(), {"p/status", "q/status"});
    auto a = StartGateway(WriteGatewayConfig(folder, one, "a"));
    ASSERT_TRUE(sub.Until("p/status", [](const json& b) {
        return b.value("state", "") == "online";
    })) << a->Stderr();
    Process second(kHost, {"gateway", "--config", WriteGatewayConfig(folder, two, "b")});
    // The gateway has to give up by itself and exit with 2, the same status --check gives for a
    // faulty configuration.
    EXPECT_EQ(second.Wait(20s), 2);
    // The opening parenthesis after the process id matters: it is there when the lock's holder
    // could be named with its command line too.
    EXPECT_NE(second.Stderr().find(folder.Path("shared-spool") +
                                   " is in use by another gateway, process " +
                                   std::to_string(a->Pid()) + " ("),
              std::string::npos)
        << second.Stderr();
    a->Signal(SIGKILL);
    // Waits for the process to be gone, because the system drops the lock at its end and not when
    // the signal is sent.
    a->Wait(10s);
    auto again = StartGateway(WriteGatewayConfig(folder, two, "b"));
    EXPECT_TRUE(sub.Until("q/status", [](const json& b) {
        return b.value("state", "") == "online";
    })) << again->Stderr();
    StopGateway(*again);

    // The empty text leaves spool_dir out of the file, so the folder follows from STATE_DIRECTORY
    // and the client id: state/spool-gw-b.
    two.spoolDir = "";
    Process state(kHost, {"gateway", "--config", WriteGatewayConfig(folder, two, "b")},
                  {"STATE_DIRECTORY=" + folder.Path("state")});
    EXPECT_TRUE(sub.Until("q/status", [](const json& b) {
        return b.value("state", "") == "online";
    })) << state.Stderr();
    StopGateway(state);
    // Still there after the stop, since FolderLock closes its file without deleting it. Its
    // presence proves which folder was used, not that it is locked.
    EXPECT_TRUE(std::filesystem::exists(folder.Path("state/spool-gw-b/lock")));
}

// A request taken before a restart (kill -9 included) is known after it; a tag named with "/"
// is published and written on its topic with "_" and carries its name in the payload.
TEST(Gateway, AWriteIdIsKnownAfterARestartAndSlashedNamesHaveTheirTopic) {
    Folder folder;
    Broker broker(folder, {});
    Simulator sim("127.0.0.1:0", {"--no-demo"});
    GatewayFile file;
    file.device = sim.Device();
    file.url = Url(broker);
    // The tag list and `writable` take the name as written, with the slash; topics in this test
    // use set_point.
    file.tags = "set/point,analog,D:100:I16\n";
    file.writable = R"("set/point")";
    std::string config = WriteGatewayConfig(folder, file);
    Subscriber sub(broker.Port(), {"p/c/+/set/result", "p/c/set_point", "p/status"});
    auto gateway = StartGateway(config);
    EXPECT_TRUE(sub.Until("p/c/set_point", [](const json& b) { return b["tag"] == "set/point"; }))
        << gateway->Stderr();
    Publish(broker.Port(), "p/c/set_point/set", R"({"value":7,"id":"r1"})");
    EXPECT_EQ(WriteResult(sub, "set_point", "r1")["status"], "done");
    // Killed right after the answer, with no chance to save anything more: the id must already be
    // on disk when the result is published.
    gateway->Signal(SIGKILL);
    gateway->Wait(10s);

    // The last will of the killed run. Reading it first ensures that the "online" awaited next
    // belongs to the new run.
    ASSERT_TRUE(sub.Until("p/status", [](const json& b) { return b["state"] == "offline"; }));
    gateway = StartGateway(config);
    // Online once the new run has subscribed to the write requests.
    ASSERT_TRUE(sub.Until("p/status", [](const json& b) { return b["state"] == "online"; }))
        << gateway->Stderr();
    // A different value under the old id, so the refusal rests on the id alone and not on an
    // identical request.
    Publish(broker.Port(), "p/c/set_point/set", R"({"value":8,"id":"r1"})");
    json again = WriteResult(sub, "set_point", "r1");
    EXPECT_EQ(again["status"], "refused");
    EXPECT_NE(again["reason"].get<std::string>().find("duplicate id"), std::string::npos);
    // Shows that the new run does carry out writes, and that the refusal before was about the id.
    Publish(broker.Port(), "p/c/set_point/set", R"({"value":9,"id":"r2"})");
    EXPECT_EQ(WriteResult(sub, "set_point", "r2")["status"], "done");
    StopGateway(*gateway);
}

// Problems of every layer in one run, each at the line that names it: the file's own keys, the
// password file, a tag file missing, and inside a tag file that is there.
TEST(Gateway, CheckNamesEveryProblemOfEveryLayerInOneRun) {
    Folder folder;
    GatewayFile file;
    file.device = "sim";
    file.url = "mqtt://127.0.0.1:1";
    file.tags = "a/b,analog,D:0:U16\na_b,analog,D:1:U16\nsetpoint,analog,D:100:I16\n";
    file.extraChannel = "qso = 1\n[[channel]]\nname = \"second\"\ntags = \"missing.csv\"\n";
    std::string config = WriteGatewayConfig(folder, file);
    // Adds read access for others to 0600, giving the mode 0604 quoted in the expected message.
    std::filesystem::permissions(folder.Path("gw-password"), std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    Result result = hosttest::Run(kHost, {"gateway", "--config", config, "--check"});
    EXPECT_EQ(result.exitCode, 2);
    const std::string toml = config + ":";
    // Looks for each text separately, so the order of the problems does not matter and a failure
    // names the one that is missing.
    for (const std::string& problem : {
             toml + "16: unknown key \"qso\" in [[channel]]",
             toml + "17: [[channel]] \"second\" needs device",
             toml + "5: password_file " + folder.Path("gw-password") +
                 " can be read by every user (mode 0604): chmod 600 " + folder.Path("gw-password"),
             toml + "19: channel \"second\": tags file " + folder.Path("missing.csv") +
                 ": cannot open: No such file or directory",
             folder.Path("gw-tags.csv") + ":2: tag name \"a_b\" would share the topic level "
                                          "\"a_b\" with \"a/b\" (line 1)",
             toml + "15: writable: \"flag\" is no tag",
         }) {
        EXPECT_NE(result.err.find(problem), std::string::npos) << problem << "\n" << result.err;
    }

    result = hosttest::Run(kHost, {"gateway", "--config", folder.Path(""), "--check"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(": is a folder, not a file"), std::string::npos) << result.err;

    file = GatewayFile{};
    file.device = "sim";
    file.url = "mqtt://127.0.0.1:1";
    // Writing the set again also puts the password file back to 0600, so the problem made above
    // does not carry over into this run.
    config = WriteGatewayConfig(folder, file);
    result = hosttest::Run(kHost, {"gateway", "--config", config, "--check"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The four tags are those of kTags, and the state folder is the one WriteGatewayConfig derives
    // from the default name.
    EXPECT_NE(result.out.find("good: 1 channel(s), 4 tag(s), state in " + folder.Path("gw-spool")),
              std::string::npos)
        << result.out;
}

// Two controllers on one line, station 1 ("c") and station 5 ("b", dead): writes to c go out
// between the polls of both; once b is set aside a write to it fails at once with the reason.
TEST(Gateway, ASharedLineWritesBetweenPollsAndRefusesAStationSetAsideAtOnce) {
    Folder folder;
    Broker broker(folder, {});
    Simulator sim("pty", {"--no-demo", "--stations", "1,5", "--silent", "5"});
    GatewayFile file;
    file.device = sim.Device();
    file.url = Url(broker);
    // The first key still belongs to channel "c"; the blank line and [[channel]] then open "b".
    // The last number in its settings is the station, 5. Its tag list is the file
    // WriteGatewayConfig writes below for the default name, so both channels read the same tags.
    file.extraChannel = "demote_ms = 500\n\n[[channel]]\nname = \"b\"\ndevice = \"" + sim.Device() +
                        "\"\nsettings = \"1 9600 1 8 0 5\"\ntags = \"" +
                        folder.Path("gw-tags.csv") +
                        "\"\ntimeout_ms = 400\nwritable = [\"setpoint\"]\ndemote_ms = 500\n";
    Subscriber sub(broker.Port(), {"p/+/setpoint", "p/+/setpoint/set/result", "p/+/status"});
    auto gateway = StartGateway(WriteGatewayConfig(folder, file));
    // The writes start after this, because what is tested is how the line behaves once station 5
    // has been set aside.
    auto aside = sub.Until("p/b/status", [](const json& b) {
        return b["station"]["number"] == 5 && b["station"]["state"] == "set_aside";
    });
    ASSERT_TRUE(aside) << gateway->Stderr();
    EXPECT_NE(aside->body["last_failure"].get<std::string>().find("no reply from station 5 since "),
              std::string::npos)
        << aside->body;
    // Each round waits for the result and then for the value to be polled back, so a write must
    // get its turn on the line while station 5 stays silent.
    for (int value : {11, 12, 13}) {
        const std::string id = "c" + std::to_string(value);
        Publish(broker.Port(), "p/c/setpoint/set",
                "{\"value\":" + std::to_string(value) + ",\"id\":\"" + id + "\"}");
        EXPECT_EQ(WriteResult(sub, "setpoint", id)["status"], "done");
        EXPECT_TRUE(sub.Until("p/c/setpoint", [&](const json& b) {
            return b["value"] == value && b["quality"] == "good";
        })) << value;
    }
    // Taken before the request is published, so the 5 s below include the run of mosquitto_pub and
    // the way through the broker.
    const auto sent = std::chrono::steady_clock::now();
    Publish(broker.Port(), "p/b/setpoint/set", R"({"value":7,"id":"dead"})");
    auto result =
        sub.Until("p/b/setpoint/set/result", [](const json& b) { return b["id"] == "dead"; });
    ASSERT_TRUE(result) << gateway->Stderr();
    EXPECT_EQ(result->body["status"], "failed");
    EXPECT_NE(result->body["reason"].get<std::string>().find("station 5 does not answer since "),
              std::string::npos)
        << result->body;
    // Not held for the station's next try: far sooner than a reply time-out and a pause.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
    // Station 1's values never came from station 5, whose tags were never good.
    for (const auto& m : sub.Seen()) {
        // Covers what was read up to here, including messages passed over by the waits above. A
        // good value on this topic would mean that a reply of station 1 was credited to "b".
        if (m.topic == "p/b/setpoint") {
            EXPECT_NE(m.body["quality"], "good") << m.payload;
        }
    }
    StopGateway(*gateway);
    EXPECT_NE(gateway->Stderr().find("[b] station 5 set aside: no reply from station 5 since "),
              std::string::npos)
        << gateway->Stderr();
}

TEST(Gateway, CheckRefusesChannelsOfOneLineThatDisagree) {
    Folder folder;
    GatewayFile file;
    file.device = "/dev/ttyS0";
    file.url = "mqtt://127.0.0.1:1";
    file.extraChannel =
        "\n[[channel]]\nname = \"b\"\ndevice = \"/dev/ttyS0\"\nsettings = \"1 "
        "19200 1 8 0 1\"\ntags = \"" +
        folder.Path("gw-tags.csv") + "\"\ngap_ms = 2\n";
    Result result =
        hosttest::Run(kHost, {"gateway", "--config", WriteGatewayConfig(folder, file), "--check"});
    EXPECT_EQ(result.exitCode, 2);
    // All three conflicts must come out of a single run, so finding the first may not end the
    // check.
    for (const char* text :
         {"gw.toml:17: channel \"c\" and channel \"b\" share /dev/ttyS0 but differ in settings "
          "(baud rate) (9600 and 19200)",
          "gw.toml:17: channel \"c\" and channel \"b\" share /dev/ttyS0 but differ in gap_ms (0 "
          "and 2)",
          "gw.toml:17: channel \"c\" and channel \"b\" both name station 1 on /dev/ttyS0"}) {
        EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
    }
}

}  // namespace
}  // namespace gwtest
