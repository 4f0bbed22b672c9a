/*
 * Checks how configuration text becomes a GatewayConfig or a list of problems. The tests hand
 * ParseConfig the TOML text itself and a file name, which stands before each problem and gives the
 * folder that relative paths are resolved against. Accepted text is compared field by field;
 * refused text is judged by the wording of its problems, line number included. The shared
 * fragments below are joined in a fixed order, so their line counts decide the numbers expected
 * later. The last tests call DefaultSpoolDir and TopicLevelProblem directly.
 */
#include "gateway/config.h"

#include <gtest/gtest.h>

namespace korvelgw {
namespace {

const std::string kGood = R"([broker]
url = "mqtts://broker.plant:8883"
client_id = "gw1"
username = "gw"
password_file = "secret/pass"
ca_file = "ca.pem"
topic_prefix = "plant/line1"

[[channel]]
name = "press"
device = "tcp:127.0.0.1:9094"
tags = "press.csv"
writable = ["setpoint"]
deadband = 0.5

[[channel]]
name = "压机2"
device = "sim"
tags = "/etc/korvel/press2.csv"

[publish]
mode = "both"
spool_dir = "spool"
queue_limit = 5000
)";

TEST(Config, GoodFileReadsEveryKeyAndResolvesPathsBesideIt) {
    ConfigOutcome outcome = ParseConfig(kGood, "/etc/korvel/gw.toml");
    // The message is built only when the assertion fails; the empty() test then keeps it from
    // indexing an empty list.
    ASSERT_TRUE(outcome.config) << (outcome.problems.empty() ? "" : outcome.problems[0]);
    const GatewayConfig& config = *outcome.config;
    EXPECT_TRUE(config.broker.tls);
    EXPECT_EQ(config.broker.host, "broker.plant");
    EXPECT_EQ(config.broker.port, 8883);
    EXPECT_EQ(config.broker.passwordFile, "/etc/korvel/secret/pass");
    EXPECT_EQ(config.broker.caFile, "/etc/korvel/ca.pem");
    // The text sets no qos, so this is the default.
    EXPECT_EQ(config.broker.qos, 1);
    ASSERT_EQ(config.channels.size(), 2u);
    EXPECT_EQ(config.channels[0].tagsFile, "/etc/korvel/press.csv");
    EXPECT_EQ(config.channels[0].writable, std::vector<std::string>{"setpoint"});
    // Holds one line number for each name in writable, in the same order.
    EXPECT_EQ(config.channels[0].writableLines, std::vector<int>{13});
    EXPECT_DOUBLE_EQ(config.channels[0].deadband, 0.5);
    EXPECT_EQ(config.channels[1].name, "压机2");
    EXPECT_EQ(config.channels[1].device, "sim");
    EXPECT_TRUE(config.channels[1].writable.empty());
    EXPECT_EQ(config.publish.mode, PublishMode::kBoth);
    EXPECT_EQ(config.publish.spoolDir, "/etc/korvel/spool");
    EXPECT_EQ(config.publish.queueLimit, 5000u);
}

struct BadCase {
    const char* name;
    std::string text;
    std::string problem;  // "FILE:LINE: reason" begins with this
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase.
// Failures then show the case's name instead of the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kBroker =
    "[broker]\nurl = \"mqtt://127.0.0.1:1883\"\nclient_id = \"a\"\ntopic_prefix = \"p\"\n";
const std::string kChannel = "[[channel]]\nname = \"c\"\ntags = \"t.csv\"\ndevice = \"sim\"\n";
const std::string kSparkplugMode = "[publish]\nmode = \"sparkplug\"\nspool_dir = \"s\"\n";
const std::string kSparkplug = "[sparkplug]\ngroup_id = \"g\"\nedge_node_id = \"节点1\"\n";

class ConfigBad : public testing::TestWithParam<BadCase> {};

TEST_P(ConfigBad, NamesTheLineAndTheReason) {
    ConfigOutcome outcome = ParseConfig(GetParam().text, "gw.toml");
    EXPECT_FALSE(outcome.config);
    ASSERT_FALSE(outcome.problems.empty());
    // Only the beginning is compared, so a case may stop at the words that identify its problem. A
    // reported text shorter than that makes substr return what there is, and the comparison fails
    // without throwing.
    EXPECT_EQ(outcome.problems[0].substr(0, GetParam().problem.size()), GetParam().problem)
        << outcome.problems[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigBad,
    testing::Values(
        BadCase{"not_toml", "[broker\n", "gw.toml:1: "},
        BadCase{"no_broker", kChannel, "gw.toml:1: a [broker] table"},
        BadCase{"no_channel", kBroker, "gw.toml:1: no [[channel]]"},
        BadCase{"unknown_key", kBroker + "qso = 1\n" + kChannel, "gw.toml:5: unknown key \"qso\""},
        BadCase{
            "bad_scheme",
            "[broker]\nurl = \"http://x:1\"\nclient_id = \"a\"\ntopic_prefix = \"p\"\n" + kChannel,
            "gw.toml:2: url must start with mqtt://"},
        BadCase{"bad_port",
                "[broker]\nurl = \"mqtt://x:70000\"\nclient_id = \"a\"\ntopic_prefix = \"p\"\n" +
                    kChannel,
                "gw.toml:2: url: the port"},
        BadCase{"qos_2", kBroker + "qos = 2\n" + kChannel,
                "gw.toml:5: qos must be a whole number from 0 to 1"},
        BadCase{
            "wildcard_prefix",
            "[broker]\nurl = \"mqtt://127.0.0.1\"\nclient_id = \"a\"\ntopic_prefix = \"p/#\"\n" +
                kChannel,
            "gw.toml:4: topic_prefix may not hold"},
        BadCase{
            "plain_password_to_remote",
            "[broker]\nurl = \"mqtt://10.0.0.5:1883\"\nclient_id = \"a\"\ntopic_prefix = \"p\"\n"
            "username = \"u\"\npassword_env = \"PW\"\n" +
                kChannel,
            "gw.toml:1: the password would cross the network unencrypted"},
        BadCase{"password_without_user", kBroker + "password_env = \"PW\"\n" + kChannel,
                "gw.toml:1: a password needs a username"},
        BadCase{
            "both_password_sources",
            kBroker + "username = \"u\"\npassword_env = \"PW\"\npassword_file = \"f\"\n" + kChannel,
            "gw.toml:1: give password_file or password_env"},
        BadCase{"ca_without_tls", kBroker + "ca_file = \"ca.pem\"\n" + kChannel,
                "gw.toml:1: ca_file, cert_file, key_file and insecure need an mqtts:// url"},
        BadCase{"channel_name_slash", kBroker + "[[channel]]\nname = \"a/b\"\ntags = \"t.csv\"\n",
                "gw.toml:6: channel name \"a/b\" holds +, # or /"},
        BadCase{"channel_name_plus", kBroker + "[[channel]]\nname = \"a+\"\ntags = \"t.csv\"\n",
                "gw.toml:6: channel name \"a+\" holds"},
        BadCase{"channel_without_tags", kBroker + "[[channel]]\nname = \"c\"\n",
                "gw.toml:5: [[channel]] needs tags"},
        BadCase{"channel_without_device", kBroker + "[[channel]]\nname = \"c\"\ntags = \"t.csv\"\n",
                "gw.toml:5: [[channel]] \"c\" needs device = \"/dev/ttyUSB0\" (a serial port), "
                "\"tcp:HOST:PORT\" or \"sim\" (the built-in simulator)"},
        BadCase{"duplicate_channel", kBroker + kChannel + kChannel, "gw.toml:9: a second channel"},
        BadCase{"writable_not_list", kBroker + kChannel + "writable = \"x\"\n",
                "gw.toml:9: writable must be a list"},
        BadCase{"timeout_low", kBroker + kChannel + "timeout_ms = 10\n",
                "gw.toml:9: timeout_ms must be a whole number from 400"},
        BadCase{"unknown_mode", kBroker + kChannel + "[publish]\nmode = \"all\"\n",
                "gw.toml:10: mode must be"},
        BadCase{"unknown_mode_in_list",
                kBroker + kChannel + "[publish]\nmode = [\"tags\", \"spb\"]\n",
                "gw.toml:10: mode must be"},
        BadCase{"sparkplug_without_table",
                kBroker + kChannel + "[publish]\nmode = \"sparkplug\"\nspool_dir = \"s\"\n",
                "gw.toml:1: mode \"sparkplug\" needs a [sparkplug] table"},
        BadCase{"sparkplug_table_without_mode", kBroker + kChannel + kSparkplug,
                "gw.toml:9: [sparkplug] is set but [publish] mode does not name"},
        BadCase{"sparkplug_group_with_slash",
                kBroker + kChannel + kSparkplugMode +
                    "[sparkplug]\ngroup_id = \"a/b\"\nedge_node_id = \"n\"\n",
                "gw.toml:13: group_id \"a/b\" holds +, # or /"},
        BadCase{"sparkplug_without_node",
                kBroker + kChannel + kSparkplugMode + "[sparkplug]\ngroup_id = \"g\"\n",
                "gw.toml:12: [sparkplug] needs edge_node_id"},
        BadCase{"sparkplug_same_client_id",
                kBroker + kChannel + kSparkplugMode + kSparkplug + "client_id = \"a\"\n",
                "gw.toml:15: client_id must be a string other than [broker] client_id"},
        BadCase{"sparkplug_unknown_key",
                kBroker + kChannel + kSparkplugMode + kSparkplug + "host_id = \"h\"\n",
                "gw.toml:15: unknown key \"host_id\" in [sparkplug]"}));

TEST(Config, SparkplugBesidePlainTopics) {
    // In a mode list "sparkplug" is split off: it sets sparkplug.enabled, and publish.mode keeps
    // only the plain half, here kBatch.
    ConfigOutcome outcome = ParseConfig(
        kBroker + kChannel + "[publish]\nmode = [\"batch\", \"sparkplug\"]\nspool_dir = \"/s\"\n" +
            kSparkplug + "primary_host_id = \"scada\"\n",
        "gw.toml");
    ASSERT_TRUE(outcome.config) << outcome.problems[0];
    EXPECT_EQ(outcome.config->publish.mode, PublishMode::kBatch);
    const SparkplugConfig& spb = outcome.config->sparkplug;
    EXPECT_TRUE(spb.enabled);
    EXPECT_EQ(spb.groupId, "g");
    EXPECT_EQ(spb.edgeNodeId, "节点1");
    EXPECT_EQ(spb.primaryHostId, "scada");
    // No client_id is given in [sparkplug], so it is derived from the broker's "a" by adding
    // "-sparkplug". The two must differ, as the sparkplug_same_client_id case shows.
    EXPECT_EQ(spb.clientId, "a-sparkplug");

    // With "sparkplug" alone no plain topics remain, so the mode is kNone. That is an accepted
    // configuration, not an error.
    outcome = ParseConfig(kBroker + kChannel + kSparkplugMode + kSparkplug, "gw.toml");
    ASSERT_TRUE(outcome.config) << outcome.problems[0];
    EXPECT_EQ(outcome.config->publish.mode, PublishMode::kNone);
    EXPECT_TRUE(outcome.config->sparkplug.primaryHostId.empty());
}

TEST(Config, DeviceAndSettingsAreCheckedByTheHostsRules) {
    // The caller supplies these checks; each returns nullopt to accept a value or the reason for
    // refusing it. ParseConfig puts the file, the line and the key in front of that reason.
    ConfigChecks checks;
    checks.device = [](const std::string& d) -> std::optional<std::string> {
        if (d == "tcp:x") return "tcp:x: expected tcp:HOST:PORT";
        return std::nullopt;
    };
    checks.settings = [](const std::string&) -> std::optional<std::string> { return "bad baud"; };
    ConfigOutcome outcome =
        ParseConfig(kBroker +
                        "[[channel]]\nname = \"c\"\ntags = \"t.csv\"\ndevice = \"tcp:x\"\n"
                        "settings = \"1 7 1 8 0 1\"\n",
                    "gw.toml", checks);
    ASSERT_EQ(outcome.problems.size(), 2u);
    EXPECT_EQ(outcome.problems[0], "gw.toml:8: device tcp:x: expected tcp:HOST:PORT");
    EXPECT_EQ(outcome.problems[1], "gw.toml:9: settings: bad baud");
}

TEST(Config, PlainPasswordIsAllowedToLoopbackOrWhenTheFileSaysSo) {
    // The counterpart of the plain_password_to_remote case: the same remote host is accepted once
    // allow_plain_password is set, while the two loopback forms need no such key.
    for (const std::string& broker :
         {std::string("url = \"mqtt://127.0.0.1:1883\"\n"),
          std::string("url = \"mqtt://localhost\"\n"),
          std::string("url = \"mqtt://10.0.0.5\"\nallow_plain_password = true\n")}) {
        ConfigOutcome outcome = ParseConfig("[broker]\n" + broker +
                                                "client_id = \"a\"\ntopic_prefix = \"p\"\n"
                                                "username = \"u\"\npassword_env = \"PW\"\n" +
                                                kChannel,
                                            "gw.toml");
        EXPECT_TRUE(outcome.config) << broker;
    }
}

// U+2E79, U+3002 and U+0416 are among the characters toml++ 3.3 cannot classify; in strings,
// keys and comments they must arrive as written, and outside them be refused by line.
TEST(Config, AnyCharacterReadsAsWrittenInStringsAndCommentsAndIsRefusedElsewhere) {
    // The tags value is a literal string, so its backslash stays as written. In the multi-line
    // strings the line break right after the opening quotes is dropped. Of the five closing double
    // quotes, three end the string and two belong to it; of the four single quotes, one belongs to
    // it. The \\t reaches the parser as an escape and becomes a tab.
    ConfigOutcome outcome =
        ParseConfig("# 注释。⹹\n" + kBroker +
                        "[[channel]]\nname = \"压机。⹹Ж\"  # 二号。\ndevice = \"sim\"\n"
                        "tags = '路径\\⹹\"x\".csv'\n"
                        "writable = [\"\"\"\n阀⹹\\t\"\"\"\"\", '''\n泵'''']\n",
                    "gw.toml");
    ASSERT_TRUE(outcome.config) << outcome.problems[0];
    const ChannelConfig& channel = outcome.config->channels[0];
    EXPECT_EQ(channel.name, "压机。⹹Ж");
    EXPECT_EQ(channel.tagsFile, "路径\\⹹\"x\".csv");
    EXPECT_EQ(channel.writable, (std::vector<std::string>{"阀⹹\t\"\"", "泵'"}));
    EXPECT_EQ(channel.writableLines, (std::vector<int>{10, 11}));
    EXPECT_EQ(ParseConfig(kBroker + "\"温度⹹\" = 1\n" + kChannel, "gw.toml").problems,
              std::vector<std::string>{"gw.toml:5: unknown key \"温度⹹\" in [broker]"});

    for (const auto& [bad, problem] : std::initializer_list<std::pair<std::string, std::string>>{
             {"x = 1 ⹹\n", "gw.toml:5: \"⹹\" (U+2E79) outside quotes"},
             {"名 = 1\n", "gw.toml:5: \"名\" (U+540D) outside quotes"},
             {"x = \"\\⹹\"\n", "gw.toml:5: a backslash before \"⹹\" (U+2E79) is no escape"},
             {"x = \"\xC3\"\n", "gw.toml:5: the file is not UTF-8 text here"}}) {
        outcome = ParseConfig(kBroker + bad + kChannel, "gw.toml");
        // Exactly one problem is expected: a bad character is reported alone, without further
        // complaints about the key x that it stands beside.
        ASSERT_EQ(outcome.problems.size(), 1u) << bad;
        EXPECT_EQ(outcome.problems[0].substr(0, problem.size()), problem);
    }
    EXPECT_TRUE(ParseConfig("\xEF\xBB\xBF" + kBroker + kChannel, "gw.toml").config)
        << "a byte order mark";
}

TEST(Config, TheDefaultSpoolFolderIsPerClientIdUnderTheStatePlaces) {
    // The first place may be a list separated by colons; its first entry wins and gets the spool
    // folder directly, without a korvel-gateway level.
    EXPECT_EQ(DefaultSpoolDir("gw1", {"/var/lib/korvel:/var/lib/other", "/x", "/home/u"}),
              "/var/lib/korvel/spool-gw1");
    // The slash in the client id becomes an underscore, since otherwise it would open another
    // folder level.
    EXPECT_EQ(DefaultSpoolDir("线1/a", {"", "/home/u/st", "/home/u"}),
              "/home/u/st/korvel-gateway/spool-线1_a");
    // A relative second place is passed over, and the folder goes below the home folder.
    EXPECT_EQ(DefaultSpoolDir("gw1", {"", "relative", "/home/u"}),
              "/home/u/.local/state/korvel-gateway/spool-gw1");
    // With no place known the result is empty, so a caller has to handle that case.
    EXPECT_EQ(DefaultSpoolDir("gw1", {}), "");
    // Subtracting 3 removes "/s/" and leaves the folder's own name, which must fit the usual limit
    // of 255 bytes for a file name.
    std::string longName = DefaultSpoolDir(std::string(300, 'a'), {"/s", "", ""});
    EXPECT_LT(longName.size() - 3, 255u);
    // Shortening must still keep ids apart: 300 and 301 letters may not end in the same folder, or
    // two clients would share a spool.
    EXPECT_NE(longName, DefaultSpoolDir(std::string(301, 'a'), {"/s", "", ""}));
}

TEST(TopicLevel, RefusesWhatCannotStandInOneLevelAndKeepsChinese) {
    // The function returns the problem, so false means that the level is accepted.
    EXPECT_FALSE(TopicLevelProblem("温度_1"));
    EXPECT_FALSE(TopicLevelProblem("valve open"));
    // Besides the empty level and the MQTT characters +, # and /, this covers a control character,
    // a cut-off UTF-8 sequence and a surrogate encoded in three bytes, which UTF-8 forbids.
    for (std::string bad :
         std::initializer_list<std::string>{"", "+", "a#", "a/b", "a\x01", std::string("\xC3"),
                                            std::string("\xED\xA0\x80") /* a surrogate */}) {
        EXPECT_TRUE(TopicLevelProblem(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvelgw
