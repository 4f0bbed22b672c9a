// The HTTP endpoints' pure parts: the [http] table, the token file, the health and metrics
// bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gateway/config.h"
#include "gateway/http/render.h"
#include "gateway/http/token.h"

namespace korvelgw {
namespace {

const std::string kBase =
    "[broker]\nurl = \"mqtt://127.0.0.1:1883\"\nclient_id = \"a\"\ntopic_prefix = \"p\"\n"
    "[[channel]]\nname = \"c\"\ndevice = \"sim\"\ntags = \"t.csv\"\n";

struct HttpCase {
    const char* name;
    std::string table;
    std::string problem;  // empty: accepted
};

void PrintTo(const HttpCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpSection : public testing::TestWithParam<HttpCase> {};

// Runs both kinds of case: an empty problem means that the table must be accepted, anything else
// must begin the first problem reported.
TEST_P(HttpSection, AcceptsLoopbackAndRefusesAnOpenListenerWithoutAToken) {
    ConfigOutcome outcome = ParseConfig(kBase + GetParam().table, "/etc/korvel/gw.toml");
    if (GetParam().problem.empty()) {
        // The streamed text is evaluated only when the check fails, so front() is not called on
        // the empty list of an accepted configuration.
        EXPECT_TRUE(outcome.config) << outcome.problems.front();
    } else {
        ASSERT_FALSE(outcome.problems.empty());
        EXPECT_EQ(outcome.problems[0].substr(0, GetParam().problem.size()), GetParam().problem)
            << outcome.problems[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpSection,
    testing::Values(
        HttpCase{"absent", "", ""},
        HttpCase{"loopback_v6", "[http]\nlisten = \"[::1]:9000\"\n", ""},
        HttpCase{"off_anywhere", "[http]\nenabled = false\nlisten = \"0.0.0.0:9180\"\n", ""},
        HttpCase{"remote_with_token",
                 "[http]\nlisten = \"0.0.0.0:9180\"\nallow_remote = true\ntoken_file = \"t\"\n",
                 ""},
        HttpCase{"remote_without_allow", "[http]\nlisten = \"0.0.0.0:9180\"\ntoken_file = \"t\"\n",
                 "/etc/korvel/gw.toml:9: listen = \"0.0.0.0:9180\" can be reached"},
        HttpCase{"remote_without_token", "[http]\nlisten = \"10.1.2.3:80\"\nallow_remote = true\n",
                 "/etc/korvel/gw.toml:9: listen = \"10.1.2.3:80\" can be reached"},
        HttpCase{"no_port", "[http]\nlisten = \"127.0.0.1\"\n",
                 "/etc/korvel/gw.toml:10: listen: expected HOST:PORT"},
        HttpCase{"port_zero", "[http]\nlisten = \"127.0.0.1:0\"\n",
                 "/etc/korvel/gw.toml:10: listen: expected HOST:PORT with a port from 1"},
        HttpCase{"v6_unbracketed", "[http]\nlisten = \"::1:9180\"\n",
                 "/etc/korvel/gw.toml:10: listen: expected HOST:PORT"},
        HttpCase{"unknown_key", "[http]\nport = 1\n",
                 "/etc/korvel/gw.toml:10: unknown key \"port\" in [http]"},
        HttpCase{"not_bool", "[http]\nallow_remote = \"yes\"\n",
                 "/etc/korvel/gw.toml:10: allow_remote must be true or false"}));

TEST(HttpSection, DefaultsAndATokenPathBesideTheFile) {
    // Neither enabled nor listen is given, so the values checked below are the defaults: on, and
    // reachable from this machine only.
    ConfigOutcome outcome =
        ParseConfig(kBase + "[http]\ntoken_file = \"secret/token\"\n", "/etc/korvel/gw.toml");
    ASSERT_TRUE(outcome.config);
    const HttpConfig& http = outcome.config->http;
    EXPECT_TRUE(http.enabled);
    EXPECT_EQ(http.host, "127.0.0.1");
    EXPECT_EQ(http.port, 9180);
    EXPECT_EQ(http.tokenFile, "/etc/korvel/secret/token");
}

// Gives each test a folder of its own for token files with chosen permissions, removed again
// afterwards.
class TokenFile : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from sharing, and then
        // deleting, one folder.
        m_dir =
            std::filesystem::temp_directory_path() / ("korvel-token-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Replaces the one token file and returns its path, so every call overwrites the text and mode
    // of the call before. The mode is set by chmod because the permissions of a newly created file
    // also depend on the umask.
    std::string Write(const std::string& text, mode_t mode) {
        std::string path = (m_dir / "token").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::filesystem::path m_dir;
};

TEST_F(TokenFile, OnlyAFileOthersCannotReadOrChangeGivesAToken) {
    const std::string good = "0123456789abcdef0123";
    struct Case {
        std::string text;
        mode_t mode;
        const char* problem;  // nullptr: the token is `good`
    };
    // Only the first line counts, without its line ending, whether \r\n or \n. Reading by the
    // group (0640) is allowed, but reading by others (0644) is not, nor is writing by the group
    // (0620) or by others (0602). An empty file is reported as unreadable, not as too short.
    for (const Case& c :
         {Case{good + "\r\nsecond line", 0600, nullptr}, Case{good + "\n", 0640, nullptr},
          Case{good, 0644, "other users may read or change"},
          Case{good, 0620, "other users may read or change"},
          Case{good, 0602, "other users may read or change"},
          Case{"short\n", 0600, "shorter than 16 characters"},
          Case{"", 0600, "cannot read the token file"}}) {
        http::TokenOutcome outcome = http::ReadTokenFile(Write(c.text, c.mode));
        if (!c.problem) {
            EXPECT_EQ(outcome.token, good) << std::oct << c.mode;
        } else {
            EXPECT_FALSE(outcome.token) << std::oct << c.mode;
            EXPECT_NE(outcome.problem.find(c.problem), std::string::npos) << outcome.problem;
        }
    }
    // The problem names the path, so the message alone shows which file is absent.
    http::TokenOutcome missing = http::ReadTokenFile((m_dir / "absent").string());
    EXPECT_FALSE(missing.token);
    EXPECT_NE(missing.problem.find("absent: cannot read"), std::string::npos);
}

TEST(Token, ComparesWholeTokensOnly) {
    EXPECT_TRUE(http::SameToken("abcdef0123456789", "abcdef0123456789"));
    // A matching beginning is not enough: the second token is the first without its last
    // character, and in the next check just the last character differs.
    EXPECT_FALSE(http::SameToken("abcdef0123456789", "abcdef012345678"));
    EXPECT_FALSE(http::SameToken("abcdef0123456789", "abcdef0123456788"));
    EXPECT_FALSE(http::SameToken("", "x"));
}

// One good channel and one failed channel under a connected broker; tests copy this view and
// change single fields. The first name holds quotes and a backslash on purpose, so that escaping
// is exercised.
http::GatewayView TwoChannels() {
    http::GatewayView view;
    view.version = "1.2.3";
    view.brokerConnected = true;
    http::ChannelView press;
    press.name = "压机\"1\"\\";
    press.state = "good";
    press.values = 42;
    press.failures = {{"no_reply", 3}, {"bad_bcc", 1}};
    http::ChannelView oven;
    oven.name = "oven";
    oven.state = "port_failed";
    oven.lastFailure = "tcp 10.0.0.9:9094: cannot connect";
    oven.stationsSetAside = 2;
    view.channels = {press, oven};
    return view;
}

TEST(Health, NamesEveryPartThatIsNotGood) {
    http::GatewayView view = TwoChannels();
    // The oven is the one bad part of the view, so repairing it must make the whole gateway good.
    view.channels[1].state = "good";
    EXPECT_TRUE(http::HealthOf(view).good);

    view = TwoChannels();
    view.brokerConnected = false;
    http::Health health = http::HealthOf(view);
    EXPECT_FALSE(health.good);
    auto body = nlohmann::json::parse(health.body);
    EXPECT_EQ(body["status"], "bad");
    // Broker and oven are listed, broker first; the good channel does not appear.
    ASSERT_EQ(body["problems"].size(), 2u);
    EXPECT_EQ(body["problems"][0]["what"], "broker");
    EXPECT_EQ(body["problems"][1]["name"], "oven");
    EXPECT_EQ(body["problems"][1]["state"], "port_failed");
    EXPECT_EQ(body["problems"][1]["reason"], "tcp 10.0.0.9:9094: cannot connect");

    // The broker is connected again in this fresh view, so the unknown channel alone has to make
    // the result bad.
    view = TwoChannels();
    view.channels[1].state = "unknown";  // not yet heard from is not good
    EXPECT_FALSE(http::HealthOf(view).good);
}

TEST(Metrics, LabelsEscapedStatesAsOneHotAndOnlyWhatIsKnown) {
    std::string text = http::MetricsText(TwoChannels());
    // In a label value each quote and each backslash gets a backslash in front, as the Prometheus
    // text format requires; the C++ literal doubles them once more.
    EXPECT_NE(text.find("korvel_gateway_values_total{channel=\"压机\\\"1\\\"\\\\\"} 42\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("korvel_gateway_failures_total{channel=\"压机\\\"1\\\"\\\\\","
                        "reason=\"no_reply\"} 3\n"),
              std::string::npos);
    EXPECT_NE(text.find("korvel_gateway_channel_state{channel=\"oven\",state=\"port_failed\"} 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("korvel_gateway_stations_set_aside{channel=\"oven\"} 2\n"),
              std::string::npos);
    // The view says nothing about a spool, so the metric is left out entirely instead of being
    // shown as 0, which would read as an empty spool.
    EXPECT_EQ(text.find("korvel_gateway_spool_messages"), std::string::npos);  // no spool
    // A raw line break would end the sample line early, so it is written as a backslash and the
    // letter n.
    EXPECT_EQ(http::LabelValue("a\nb"), "a\\nb");
}

TEST(TagsJson, TextThatIsNotUtf8IsReplacedNotThrown) {
    http::GatewayView view;
    http::TagView tag;
    tag.channel = "c";
    // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump() throws on such text by default.
    // The test expects U+FFFD, the bytes EF BF BD, in its place and the rest of the name
    // unchanged.
    tag.name = "bad\xff<script>";
    tag.value = nullptr;
    tag.reason = "not read yet";
    view.tags.push_back(tag);
    auto body = nlohmann::json::parse(http::TagsJson(view));
    EXPECT_EQ(body["tags"][0]["name"], "bad\xEF\xBF\xBD<script>");
    EXPECT_EQ(body["tags"][0]["quality"], "bad");
    EXPECT_TRUE(body["tags"][0]["value"].is_null());
    // No reading has been made, so the age is null; a number would claim that a value exists.
    EXPECT_TRUE(body["tags"][0]["age_ms"].is_null());
}

}  // namespace
}  // namespace korvelgw
