// korvel_gateway_bench: one gateway, N channels against simulators over loopback TCP, a private
// mosquitto and a subscriber in this process. Prints values delivered by the driver against
// values that reached the subscriber (in batch messages and per-tag messages), the latency from
// the driver's delivery (a per-tag message's ts) to the subscriber's receipt, and the gateway's
// processor time and resident memory. With --away S the broker is stopped for S seconds at that
// load: batches spooled, time to drain after, and whether every batch arrived.
//
//   korvel_gateway_bench [--channels 32] [--tags 210] [--seconds 20] [--away 0] [--every 0|1]
//                        [--http 0|1] [--sparkplug 0|1]
//
// --every 1: every value delivered goes to its per-tag topic too, changed or not
// (max_interval_ms = 1), to load the per-tag path as much as the batches.
// --http 1: a client fetches /metrics and /api/tags once a second, as a monitoring system and
// an open status page would; /metrics answer times are printed. --http 0: the endpoints are off.
// --sparkplug 1: batch and Sparkplug B side by side (no per-tag topics); with --every 1 every
// value goes out in DDATA too. Prints the values by DDATA against those in batches, seq gaps,
// bytes on the wire per value of each, the latency from a metric's read time to its receipt,
// and at the end the time from a dead line (one simulator stopped) to its DDEATH against the
// time to the channel's own report of communication bad.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/tests/loopback.h"
#include "host/tests/integration/process.h"
#include "sparkplug/payload.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using gwtest::FreePort;
using gwtest::Which;
using hosttest::Process;

// Milliseconds since the epoch of "2026-12-25T02:05:23.123Z".
int64_t ParseTs(const std::string& ts) {
    // Only UTC text of at least 23 characters is read; anything else gives 0. The date and time
    // take 19 characters and the dot sits at offset 19, so atoi starts at offset 20: "123Z" gives
    // 123 and stops at the Z.
    std::tm t{};
    if (ts.size() < 23 || !strptime(ts.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) return 0;
    // timegm takes the fields as UTC whatever the machine's time zone, so the result can be
    // subtracted from the system clock's milliseconds.
    return static_cast<int64_t>(timegm(&t)) * 1000 + std::atoi(ts.c_str() + 20);
}

// Filled by the subscriber's callbacks on mosquitto's loop thread and read by the main thread, so
// the plain fields are used under the mutex. `measuring` is atomic because Measure sets it, and
// HttpClient::Run reads it, without taking the lock.
struct Tally {
    std::mutex mutex;
    uint64_t tagMessages = 0, batchMessages = 0, batchValues = 0;
    std::vector<double> latencyMs;
    // Counting the arrivals of each seq lets PrintBatches find both the gaps and the repeats once
    // the run is over.
    std::map<std::string, std::map<uint64_t, int>> seqs;  // batch topic -> seq -> times
    // Each status carries a running total, so the entry is overwritten, not added to;
    // DeliveredValues sums the channels.
    std::map<std::string, uint64_t> channelValues;        // from the channel status
    nlohmann::json status;
    std::atomic<bool> measuring{false};
    // Sparkplug
    uint64_t ddataMessages = 0, ddataValues = 0, ddataBytes = 0, batchBytes = 0, seqGaps = 0;
    // Empty until a first seq arrives, and emptied again by an NBIRTH, so neither the start nor a
    // rebirth counts as a gap.
    std::optional<uint64_t> lastSeq;
    std::vector<double> ddataLatencyMs;
    std::map<std::string, int64_t> firstSeen;  // topic -> ms of its first message after `watch`
    // Empty until TimeDeadLine sets it; while it is empty nothing is put in firstSeen.
    std::string watch;                         // a channel whose death is timed
};

// The system clock, not the steady one, because the result is compared with arrival times that
// OnMessage takes from the system clock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// Sparkplug messages: seq continuity over the node's messages, DDATA values and bytes.
void OnSparkplug(Tally& tally, const std::string& topic, const struct mosquitto_message* m,
                 int64_t now) {
    sparkplug::Decoded decoded = sparkplug::Decode(
        std::string_view(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)));
    // A payload that does not decode is left out of everything, the seq check included.
    if (!decoded.payload) return;
    const sparkplug::Payload& payload = *decoded.payload;
    std::lock_guard lock(tally.mutex);
    // The key is the topic without its device: "spBv1.0/bench/DDEATH/gw/c0" is stored as
    // "spBv1.0/bench/DDEATH/gw", the text TimeDeadLine looks up. emplace keeps the first arrival
    // and ignores later ones.
    if (!tally.watch.empty() && topic.ends_with("/" + tally.watch)) {
        tally.firstSeen.emplace(topic.substr(0, topic.rfind('/')), now);
    }
    // This check runs for the whole session, not just while measuring, since skipping messages
    // would itself look like gaps. The count wraps at 256: after 255 the expected value is (255 +
    // 1) % 256 = 0.
    if (payload.seq) {
        if (topic.find("/NBIRTH/") != std::string::npos) {
            tally.lastSeq.reset();
        } else if (tally.lastSeq && *payload.seq != (*tally.lastSeq + 1) % 256) {
            ++tally.seqGaps;
        }
        // The value received becomes the new base even after a gap, so one loss counts once: 5, 8,
        // 9 gives a single gap, at 8.
        tally.lastSeq = *payload.seq;
    }
    if (topic.find("/DDATA/") == std::string::npos || !tally.measuring) return;
    ++tally.ddataMessages;
    tally.ddataValues += payload.metrics.size();
    // Payload and topic only, without MQTT's own framing; batchBytes is counted the same way so
    // that the two can be compared.
    tally.ddataBytes += static_cast<uint64_t>(m->payloadlen) + topic.size();
    for (const auto& metric : payload.metrics) {
        if (metric.timestamp) {
            tally.ddataLatencyMs.push_back(
                static_cast<double>(now - static_cast<int64_t>(*metric.timestamp)));
        }
    }
}

// Runs on the loop thread for each message and sorts it by topic. The order of the tests matters:
// Sparkplug payloads are binary and must leave before the JSON parse, and "bench/status" also ends
// with "/status", so it has to be tested before the channels' status topics.
void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    auto& tally = *static_cast<Tally*>(self);
    int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count();
    std::string topic = m->topic;
    if (topic.rfind("spBv1.0/", 0) == 0) return OnSparkplug(tally, topic, m, now);
    // The last argument turns exceptions off, so a payload that is not JSON, an empty one
    // included, comes back discarded instead of throwing inside a C callback.
    auto body =
        nlohmann::json::parse(static_cast<const char*>(m->payload),
                              static_cast<const char*>(m->payload) + m->payloadlen, nullptr, false);
    if (body.is_discarded()) return;
    std::lock_guard lock(tally.mutex);
    if (topic.ends_with("/batch")) {
        ++tally.batchMessages;
        // Values are counted all the time and Measure takes a difference, while the bytes below
        // are counted only during the measured stretch.
        tally.batchValues += body["values"].size();
        if (tally.measuring)
            tally.batchBytes += static_cast<uint64_t>(m->payloadlen) + topic.size();
        // A new seq starts at 0 and becomes 1 here; the same batch delivered again makes it 2.
        ++tally.seqs[topic][body["seq"].get<uint64_t>()];
    } else if (topic == "bench/status") {
        // Only a status with a "batch" part replaces the kept one, as BrokerAway and PrintBatches
        // read their figures from that part.
        if (body.contains("batch")) tally.status = body;
    } else if (topic.ends_with("/status")) {
        if (body.contains("values")) tally.channelValues[topic] = body["values"].get<uint64_t>();
        // With watch "c0" this matches "bench/c0/status". The key is a fixed phrase instead of a
        // topic, and TimeDeadLine looks for the same phrase.
        if (!tally.watch.empty() && topic == "bench/" + tally.watch + "/status" &&
            body.value("communication", "") == "bad") {
            tally.firstSeen.emplace("communication bad", now);
        }
    } else if (body.contains("quality")) {
        ++tally.tagMessages;
        // A message flagged as retained was stored by the broker before the subscription, so its
        // age says nothing about delivery time and would spoil the percentiles.
        if (tally.measuring && !m->retain) {
            tally.latencyMs.push_back(
                static_cast<double>(now - ParseTs(body["ts"].get<std::string>())));
        }
    }
}

// Subscribing here rather than once at start renews both subscriptions on every successful
// connection, including the one after BrokerAway restarts the broker.
void OnConnect(struct mosquitto* client, void*, int rc) {
    if (rc == 0) mosquitto_subscribe(client, nullptr, "bench/#", 1);
    if (rc == 0) mosquitto_subscribe(client, nullptr, "spBv1.0/#", 1);
}

// cpuSeconds is the total since the process started, so a rate needs two samples; the memory
// figures are momentary, in kB.
struct Usage {
    double cpuSeconds = 0;
    long rssKb = 0, peakKb = 0;
};

Usage ProcessUsage(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are split only after the last ')' and the space behind it. f[0] is then the state, field 3
    // of the stat line, which makes f[11] and f[12] fields 14 and 15: user and system time in
    // clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() > 13) {
        usage.cpuSeconds =
            (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // VmRSS is the resident size now and VmHWM its highest so far. Both labels are six characters
    // long, and atol skips the blanks before the number and stops at the unit.
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) usage.rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) usage.peakKb = std::atol(line.c_str() + 6);
    }
    return usage;
}

// Processor seconds of the process's threads named `name`.
double ThreadsCpu(pid_t pid, const std::string& name) {
    double seconds = 0;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Each thread has its own directory here, with a stat line laid out like the process's, so the
    // same field positions apply. Only threads alive at the call are summed.
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() > 13) {
            seconds +=
                (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return seconds;
}

// Takes a copy so that sorting leaves the caller's order alone. The rank is rounded down: with 100
// values, p 0.99 gives index 98 (0.99 * 99 = 98.01), and p 1.0 gives the largest. p must lie
// between 0 and 1; no values give 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// One GET over a new connection; the body, or empty on any failure.
std::string HttpGet(int port, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // "Connection: close" makes the server end the connection after its answer, which is what
        // ends the receive loop below; no content length is parsed.
        std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    size_t body = reply.find("\r\n\r\n");
    // Any status other than 200, or a reply without the blank line after its headers, counts as a
    // failure. The 4 skips that blank line's "\r\n\r\n".
    if (reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return {};
    return reply.substr(body + 4);
}

// Fetches /metrics and /api/tags once a second until `stop`, timing /metrics.
struct HttpClient {
    // Written by the client thread without a lock, so main joins that thread before PrintHttp
    // reads these fields.
    std::vector<double> metricsMs;
    uint64_t failures = 0;
    size_t tagsBytes = 0, metricsBytes = 0;
    void Run(int port, const std::atomic<bool>& measuring, const std::atomic<bool>& stop) {
        while (!stop) {
            // The next start is fixed before the fetches, so their time is part of the second:
            // fetches of 200 ms are followed by a sleep of 800 ms. If they take longer than a
            // second, the next round starts at once.
            auto next = std::chrono::steady_clock::now() + 1s;
            auto began = std::chrono::steady_clock::now();
            std::string metrics = HttpGet(port, "/metrics");
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                    .count();
            std::string tags = HttpGet(port, "/api/tags");
            if (measuring) {
                // A round counts as one failure even if both fetches failed, and its /metrics time
                // is still recorded.
                if (metrics.empty() || tags.empty()) ++failures;
                metricsMs.push_back(ms);
                metricsBytes = metrics.size();
                tagsBytes = tags.size();
            }
            std::this_thread::sleep_until(next);
        }
    }
};

uint64_t DeliveredValues(Tally& tally) {
    std::lock_guard lock(tally.mutex);
    uint64_t sum = 0;
    for (const auto& [topic, values] : tally.channelValues) sum += values;
    return sum;
}

struct Options {
    int channels = 32, tags = 210, seconds = 20, away = 0, every = 0, http = 0, spb = 0;
};

// Flags come in pairs; an unknown one is an error (nothing when so).
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options o;
    // The loop needs a flag and its value together, so a last flag without a value is not read.
    // atoi turns text that is not a number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (flag == "--channels")
            o.channels = value;
        else if (flag == "--tags")
            o.tags = value;
        else if (flag == "--seconds")
            o.seconds = value;
        else if (flag == "--away")
            o.away = value;
        else if (flag == "--every")
            o.every = value;
        else if (flag == "--http")
            o.http = value;
        else if (flag == "--sparkplug")
            o.spb = value;
        else {
            std::fprintf(stderr, "korvel_gateway_bench: unknown flag %s\n", argv[i]);
            return std::nullopt;
        }
    }
    return o;
}

// The zero limits mean no limit in mosquitto, so the broker does not drop queued messages for a
// slow or absent subscriber. Persistence keeps the subscriber's session and queue on disk across
// the restart in BrokerAway.
void WriteBrokerConfig(const std::string& dir, int port) {
    std::ofstream conf(dir + "/mosquitto.conf");
    // Started as root, mosquitto changes to an unprivileged account unless told otherwise, and
    // that account may be unable to write the persistence files in `dir`.
    if (::getuid() == 0) conf << "user root\n";
    // QoS 0 messages to the subscriber get no acknowledgement to carry the next one: without
    // set_tcp_nodelay the broker holds them for the delayed ACK (Nagle).
    conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n"
         << "set_tcp_nodelay true\n"
         << "max_inflight_messages 0\npersistence true\npersistence_location " << dir << "/db/\n";
}

// Used for the first start and for the return in BrokerAway, with the same configuration and so
// the same persisted state. The pause gives the listener time to open; nothing checks that it did.
std::unique_ptr<Process> StartBroker(const std::string& dir) {
    auto broker = std::make_unique<Process>(
        Which("mosquitto"), std::vector<std::string>{"-c", dir + "/mosquitto.conf"});
    std::this_thread::sleep_for(300ms);
    return broker;
}

// Starts one simulator per channel and writes the gateway's configuration for them; false when
// a simulator did not come up.
bool StartLines(const Options& o, const std::string& dir, int port, int httpPort,
                std::vector<std::unique_ptr<Process>>& sims) {
    std::ostringstream config;
    config << "[broker]\nurl = \"mqtt://127.0.0.1:" << port << "\"\nclient_id = \"bench\"\n"
           << "topic_prefix = \"bench\"\nreconnect_min_ms = 200\nreconnect_max_ms = 1000\n\n";
    {
        std::ofstream tagFile(dir + "/tags.csv");
        for (int t = 0; t < o.tags; ++t) tagFile << "d" << t << ",analog,D:" << t << ":U16\n";
    }
    for (int c = 0; c < o.channels; ++c) {
        // Port 0 lets the system pick a free port for each simulator, which then reports its
        // address on its first line. The configuration needs that address, so the line is awaited
        // here for up to 10 seconds.
        sims.push_back(std::make_unique<Process>(
            MEWTOCOL_SIM_BINARY, std::vector<std::string>{"--listen", "127.0.0.1:0"}));
        auto ready = sims.back()->ReadLine(10s);
        if (!ready) return false;
        config << "[[channel]]\nname = \"c" << c << "\"\ndevice = \"tcp:" << ready->substr(10)
               << "\"\nsettings = \"1 115200 1 8 0 1\"\ntags = \"" << dir << "/tags.csv\"\n"
               << (o.every ? "max_interval_ms = 1\n" : "") << "\n";
    }
    // With Sparkplug on there are no per-tag topics, so the per-tag rate and latency in PrintLoad
    // have nothing to show.
    config << "[publish]\nmode = " << (o.spb ? "[\"batch\", \"sparkplug\"]" : "\"both\"")
           << "\nspool_dir = \"" << dir << "/spool\"\nqueue_limit = 100000000\n"
           << "status_interval_ms = 500\n";
    if (o.http) {
        config << "\n[http]\nlisten = \"127.0.0.1:" << httpPort << "\"\n";
    } else {
        config << "\n[http]\nenabled = false\n";
    }
    // These two names form the topic "spBv1.0/bench/DDEATH/gw" that TimeDeadLine waits for; change
    // them together.
    if (o.spb) config << "[sparkplug]\ngroup_id = \"bench\"\nedge_node_id = \"gw\"\n";
    std::ofstream(dir + "/gw.toml") << config.str();
    return true;
}

struct mosquitto* StartSubscriber(Tally& tally, int port) {
    mosquitto_lib_init();
    // The session is not clean, so the broker holds messages for "bench-sub" while it is
    // disconnected; otherwise a reconnect would look like lost batches. `tally` is handed to the
    // callbacks as a bare pointer and must outlive the client.
    struct mosquitto* sub = mosquitto_new("bench-sub", false, &tally);
    mosquitto_message_callback_set(sub, OnMessage);
    mosquitto_connect_callback_set(sub, OnConnect);
    // A steady one second between attempts, without back-off, keeps the subscriber's own return
    // from adding much to the drain time.
    mosquitto_reconnect_delay_set(sub, 1, 1, false);
    mosquitto_max_inflight_messages_set(sub, 0);
    mosquitto_connect(sub, "127.0.0.1", port, 30);
    // Starts the thread that runs the callbacks and reconnects, which is why the callbacks are set
    // before it.
    mosquitto_loop_start(sub);
    return sub;
}

// What one measured stretch at load saw.
struct Window {
    // The usage samples are running totals to be subtracted, whereas the counts below are already
    // differences over the stretch.
    double elapsed = 0, httpCpu = 0;
    Usage usageBefore, usage;
    uint64_t delivered = 0, received = 0, tagMessages = 0;
    std::vector<double> latency;
};

Window Measure(Tally& tally, const Process& gateway, int seconds) {
    Window w;
    // The counters run from the start of the session, so they are read before and after: 50000 and
    // then 250000 values over 20 s make 10000/s.
    uint64_t valuesBefore = DeliveredValues(tally);
    uint64_t batchValuesBefore, tagBefore;
    {
        std::lock_guard lock(tally.mutex);
        batchValuesBefore = tally.batchValues;
        tagBefore = tally.tagMessages;
    }
    w.usageBefore = ProcessUsage(gateway.Pid());
    double httpBefore = ThreadsCpu(gateway.Pid(), "korvel-http");
    tally.measuring = true;
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The time really slept, which may exceed the seconds asked for, is what the rates are divided
    // by.
    w.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    tally.measuring = false;
    w.usage = ProcessUsage(gateway.Pid());
    w.httpCpu = ThreadsCpu(gateway.Pid(), "korvel-http") - httpBefore;
    w.delivered = DeliveredValues(tally) - valuesBefore;
    {
        std::lock_guard lock(tally.mutex);
        w.received = tally.batchValues - batchValuesBefore;
        w.tagMessages = tally.tagMessages - tagBefore;
        // No baseline is needed here, because latencies are collected only while `measuring` is
        // set.
        w.latency = tally.latencyMs;
    }
    return w;
}

void PrintLoad(const Options& o, Tally& tally, const Window& w) {
    std::printf("channels %d, tags %d each, %d s at load\n", o.channels, o.tags, o.seconds);
    std::printf("values delivered by the driver: %.0f/s\n",
                static_cast<double>(w.delivered) / w.elapsed);
    std::printf("values received in batches:     %.0f/s\n",
                static_cast<double>(w.received) / w.elapsed);
    std::printf("per-tag messages received:      %.0f/s\n",
                static_cast<double>(w.tagMessages) / w.elapsed);
    std::printf("latency delivery->receipt (per-tag messages, %zu): p50 %.1f ms, p99 %.1f ms\n",
                w.latency.size(), Percentile(w.latency, 0.5), Percentile(w.latency, 0.99));
    {
        // The subscriber thread is still running and may replace the status. Until one arrives it
        // is null, for which contains gives false, so the line is left out.
        std::lock_guard lock(tally.mutex);
        if (tally.status.contains("tags")) {
            std::printf("per-tag messages made %s, replaced by a newer one before going out %s\n",
                        tally.status["tags"]["changes"].dump().c_str(),
                        tally.status["tags"]["coalesced"].dump().c_str());
        }
    }
    // Seconds of processor time per second of wall time: 0.25 is a quarter of one core, and
    // several busy threads can take it above 1.
    std::printf("gateway processor time: %.3f s per second; resident %ld kB (peak %ld kB)\n",
                (w.usage.cpuSeconds - w.usageBefore.cpuSeconds) / w.elapsed, w.usage.rssKb,
                w.usage.peakKb);
}

void PrintHttp(const HttpClient& client, const Window& w) {
    double gatewayCpu = w.usage.cpuSeconds - w.usageBefore.cpuSeconds;
    std::printf(
        "http: %zu fetches of /metrics (%zu bytes) and /api/tags (%zu bytes), %lu failed; "
        "/metrics answered in p50 %.2f ms, p99 %.2f ms, max %.2f ms; the HTTP threads' "
        "processor time %.4f s per second, %.2f%% of the gateway's\n",
        client.metricsMs.size(), client.metricsBytes, client.tagsBytes,
        static_cast<unsigned long>(client.failures), Percentile(client.metricsMs, 0.5),
        Percentile(client.metricsMs, 0.99), Percentile(client.metricsMs, 1.0),
        w.httpCpu / w.elapsed, 100 * w.httpCpu / gatewayCpu);
}

// The DDATA figures were gathered only while measuring and are divided directly; the seq gaps
// cover everything received so far.
void PrintSparkplug(Tally& tally, const Window& w) {
    std::lock_guard lock(tally.mutex);
    std::printf("values received in DDATA:       %.0f/s (%.0f messages/s), seq gaps %lu\n",
                static_cast<double>(tally.ddataValues) / w.elapsed,
                static_cast<double>(tally.ddataMessages) / w.elapsed,
                static_cast<unsigned long>(tally.seqGaps));
    std::printf(
        "bytes on the wire per value (payload and topic): DDATA %.1f, batch %.1f\n",
        tally.ddataValues
            ? static_cast<double>(tally.ddataBytes) / static_cast<double>(tally.ddataValues)
            : 0.0,
        w.received ? static_cast<double>(tally.batchBytes) / static_cast<double>(w.received) : 0.0);
    std::printf("latency read->receipt (DDATA metrics, %zu): p50 %.1f ms, p99 %.1f ms\n",
                tally.ddataLatencyMs.size(), Percentile(tally.ddataLatencyMs, 0.5),
                Percentile(tally.ddataLatencyMs, 0.99));
}

// One line dies: its DDEATH against the channel's own report of communication bad.
void TimeDeadLine(Tally& tally, Process& sim) {
    {
        // Set before the kill, so that the first message about this channel after it is caught.
        // "c0" is the name StartLines gave the first simulator, the one main passes in.
        std::lock_guard lock(tally.mutex);
        tally.watch = "c0";
    }
    int64_t killed = NowMs();
    sim.Signal(SIGKILL);
    // At most 300 rounds of 100 ms, about 30 s. The sleep comes before the lock so that the
    // callbacks can take the mutex in between.
    for (int i = 0; i < 300; ++i) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(tally.mutex);
        if (tally.firstSeen.count("communication bad") &&
            tally.firstSeen.count("spBv1.0/bench/DDEATH/gw")) {
            break;
        }
    }
    std::lock_guard lock(tally.mutex);
    auto after = [&](const std::string& what) {
        auto it = tally.firstSeen.find(what);
        // -1 in the printed line means the event was not seen in that time.
        return it == tally.firstSeen.end() ? -1.0 : static_cast<double>(it->second - killed);
    };
    std::printf("dead line: DDEATH after %.0f ms, the channel's communication bad after %.0f ms\n",
                after("spBv1.0/bench/DDEATH/gw"), after("communication bad"));
}

// The broker stopped for `away` seconds, then back: the spool's peak and the time to drain it.
void BrokerAway(Tally& tally, const Process& gateway, const std::string& dir, int away,
                std::unique_ptr<Process>& broker) {
    // SIGTERM and the wait let mosquitto write its persistent state before it exits; the new
    // broker reads it from the same directory.
    broker->Signal(SIGTERM);
    broker->Wait(10s);
    broker.reset();
    std::this_thread::sleep_for(std::chrono::seconds(away));
    // Sampled just before the broker returns, when the gateway has been without it for the whole
    // time.
    auto spooledAt = ProcessUsage(gateway.Pid());
    broker = StartBroker(dir);
    auto back = std::chrono::steady_clock::now();
    uint64_t peakSpooled = 0;
    double drained = -1;
    while (std::chrono::steady_clock::now() - back < 300s) {
        std::this_thread::sleep_for(200ms);
        std::lock_guard lock(tally.mutex);
        if (!tally.status.contains("batch")) continue;
        uint64_t spooled = tally.status["batch"]["spooled"].get<uint64_t>();
        peakSpooled = std::max(peakSpooled, spooled);
        // The kept status may date from before the stop and say 0 spooled; without peakSpooled > 0
        // the loop would end on it at once. The limit is 1000 and not 0 because the load goes on
        // and new batches keep coming. If this is not met within 300 s, `drained` stays -1.
        if (tally.status["connections"].get<int>() >= 2 && spooled < 1000 && peakSpooled > 0) {
            drained =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
            break;
        }
    }
    std::printf(
        "broker away %d s: %lu batches spooled at the most seen, drained in %.1f s, "
        "resident while away %ld kB\n",
        away, static_cast<unsigned long>(peakSpooled), drained, spooledAt.rssKb);
}

// Batches by their seq: those never seen and those seen twice.
void PrintBatches(Tally& tally) {
    uint64_t missing = 0, duplicates = 0, batches = 0;
    {
        std::lock_guard lock(tally.mutex);
        for (const auto& [topic, seqs] : tally.seqs) {
            // The map is ordered, so its last key is the highest seq received. Numbering is taken
            // to start at 1: with 1, 2 and 4 received, 4 - 3 = 1 is missing. Batches lost after
            // the highest one cannot be noticed here.
            uint64_t last = seqs.rbegin()->first;
            missing += last - seqs.size();
            for (const auto& [seq, times] : seqs) {
                duplicates += static_cast<uint64_t>(times - 1);
                ++batches;
            }
        }
    }
    std::printf(
        "batches received %lu, missing %lu, sent twice %lu; overflow %s\n",
        static_cast<unsigned long>(batches), static_cast<unsigned long>(missing),
        static_cast<unsigned long>(duplicates),
        tally.status.contains("batch") ? tally.status["batch"]["overflow"].dump().c_str() : "?");
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) return 2;
    const Options& o = *options;
    // The process id in the name keeps runs at the same time out of each other's files.
    std::string dir = std::filesystem::temp_directory_path().string() + "/korvel-gw-bench-" +
                      std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/db");
    int port = FreePort();
    WriteBrokerConfig(dir, port);
    auto broker = StartBroker(dir);
    std::vector<std::unique_ptr<Process>> sims;
    int httpPort = FreePort();
    if (!StartLines(o, dir, port, httpPort, sims)) return 1;

    Tally tally;
    // Subscribed before the gateway starts, so that its first batches are counted too.
    struct mosquitto* sub = StartSubscriber(tally, port);
    Process gateway(KORVEL_HOST_BINARY, {"gateway", "--config", dir + "/gw.toml"});
    HttpClient client;
    std::atomic<bool> stopClient{false};
    std::thread clientThread;
    // Without --http the thread object stays empty, so the join below is under the same condition.
    if (o.http)
        clientThread = std::thread([&] { client.Run(httpPort, tally.measuring, stopClient); });
    std::this_thread::sleep_for(3s);  // connected, channels good
    Window window = Measure(tally, gateway, o.seconds);

    PrintLoad(o, tally, window);
    if (o.http) {
        stopClient = true;
        clientThread.join();
        PrintHttp(client, window);
    }
    if (o.spb) {
        PrintSparkplug(tally, window);
        // Done after the measurement, since it kills a line for good and would lower the load.
        TimeDeadLine(tally, *sims[0]);
    }
    if (o.away > 0) BrokerAway(tally, gateway, dir, o.away, broker);
    // The gateway is stopped and waited for first, and the extra second lets the last messages
    // reach the subscriber; batches counted earlier could seem missing while still on their way.
    gateway.Signal(SIGINT);
    gateway.Wait(30s);
    std::this_thread::sleep_for(1s);
    PrintBatches(tally);

    // The client was never told to disconnect, so the loop thread has to be stopped by force. It
    // must end before the client is destroyed and before `tally` goes out of scope.
    mosquitto_loop_stop(sub, true);
    mosquitto_destroy(sub);
    for (auto& sim : sims) sim->Signal(SIGTERM);
    sims.clear();
    broker.reset();
    // Removed only after the broker object is released, because the broker keeps its persistence
    // files in this directory.
    std::filesystem::remove_all(dir);
    return 0;
}
