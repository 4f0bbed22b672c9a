// The gateway against a mosquitto whose TLS listener takes a client certificate as the login
// (require_certificate, use_identity_as_username, no anonymous clients): in with cert_file and
// key_file of a certificate the broker's CA signed, refused without one or with any other, the
// gateway never taking itself for connected and trying again with growing pauses.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "gateway/tests/integration/broker.h"

namespace gwtest {
namespace {

using namespace std::chrono_literals;
using hosttest::Process;

const std::string kHost = KORVEL_HOST_BINARY;

// A broker with a plain listener for the test's own subscriber and a TLS listener that wants a
// certificate of `ca`; its server certificate is for 127.0.0.1.
struct CertificateBroker {
    CertificateBroker(const TestFolder& folder, const TestCa& ca)
        : plainPort(FreePort()), tlsPort(FreePort()) {
        ca.Issue("server", "server", "IP:127.0.0.1");
        std::ostringstream config;
        config << "per_listener_settings true\npersistence false\n"
               << "listener " << plainPort << " 127.0.0.1\nallow_anonymous true\n"
               << "listener " << tlsPort << " 127.0.0.1\nallow_anonymous false\n"
               << "require_certificate true\nuse_identity_as_username true\n"
               << "cafile " << ca.Cert() << "\ncertfile " << folder.Path("server.crt")
               << "\nkeyfile " << folder.Path("server.key") << "\n";
        broker =
            std::make_unique<Mosquitto>(folder, config.str(), std::vector<int>{plainPort, tlsPort});
    }
    int plainPort, tlsPort;
    std::unique_ptr<Mosquitto> broker;
};

// A gateway on the built-in simulator to the TLS listener, with `tls` lines in [broker].
std::string GatewayConfig(const TestFolder& folder, int tlsPort, const std::string& tls) {
    std::string tags = folder.Write("tags.csv", "counter,analog,D:0:U16\n");
    std::ostringstream text;
    text << "[broker]\nurl = \"mqtts://127.0.0.1:" << tlsPort
         << "\"\nclient_id = \"gw-cert\"\ntopic_prefix = \"p\"\nca_file = \""
         << folder.Path("ca.crt") << "\"\nreconnect_min_ms = 200\nreconnect_max_ms = 1600\n"
         << tls
         // Its own state folder: the default one under $HOME is locked by any other run's.
         << "\n[publish]\nspool_dir = \"" << folder.Path("state") << "\""
         << "\n[[channel]]\nname = \"c\"\ndevice = \"sim\"\ntags = \"" << tags
         << "\"\ntimeout_ms = 400\n";
    return folder.Write("gw.toml", text.str());
}

// Reads `sub`'s "topic<TAB>payload" lines until one on `topic` holds `text`.
bool Sees(Process& sub, const std::string& topic, const std::string& text,
          std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        auto line = sub.ReadLine(left);
        if (!line) return false;
        if (line->rfind(topic + "\t", 0) == 0 && line->find(text) != std::string::npos) return true;
    }
}

TEST(GatewayClientCertificate, InWithACertificateOfTheBrokersCaRefusedWithoutOrWithAnother) {
    TestFolder folder;
    TestCa ca(folder, "ca");
    TestCa stranger(folder, "stranger");
    CertificateBroker broker(folder, ca);
    ca.Issue("gateway", "gateway");
    ca.Issue("other", "other");
    stranger.Issue("foreign", "gateway");
    auto pair = [&](const std::string& cert, const std::string& key) {
        return "cert_file = \"" + folder.Path(cert + ".crt") + "\"\nkey_file = \"" +
               folder.Path(key + ".key") + "\"\n";
    };
    struct {
        const char* name;
        std::string tls;
        bool connects;
        // In the log when refused. The broker's refusal of a certificate comes as a TLS 1.3
        // alert after the handshake, which the client library reports only when it reads it
        // before the connection is gone ("certificate required", "unknown ca"), else as a lost
        // connection: no reason is asked for there.
        std::string reason;
    } cases[] = {
        {"a certificate of the broker's CA", pair("gateway", "gateway"), true, ""},
        {"no certificate", "", false, ""},
        {"a certificate of another CA", pair("foreign", "foreign"), false, ""},
        {"the key of another certificate", pair("gateway", "other"), false, "key values mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Process sub(Which("mosquitto_sub"),
                    {"-h", "127.0.0.1", "-p", std::to_string(broker.plainPort), "-t", "p/#", "-F",
                     "%t\t%p"});
        Process gateway(kHost,
                        {"gateway", "--config", GatewayConfig(folder, broker.tlsPort, c.tls)});
        if (c.connects) {
            EXPECT_TRUE(Sees(sub, "p/status", "\"state\":\"online\"", 15s));
            // The simulator's counter, read and published through the certificate's connection.
            EXPECT_TRUE(Sees(sub, "p/c/counter", "\"quality\":\"good\"", 15s));
        } else {
            EXPECT_FALSE(Sees(sub, "p/status", "\"state\":\"online\"", 4s))
                << "online without a valid certificate";
        }
        gateway.Signal(SIGINT);
        EXPECT_EQ(gateway.Wait(15s), 0) << gateway.Stderr();
        std::string log = gateway.Stderr();
        EXPECT_EQ(log.find("connected as gw-cert") != std::string::npos, c.connects) << log;
        if (!c.connects) {
            EXPECT_NE(log.find(c.reason), std::string::npos) << log;
            for (const char* pause : {"0.2 s", "0.4 s", "0.8 s"}) {
                EXPECT_NE(log.find("trying again in " + std::string(pause)), std::string::npos)
                    << log;
            }
        }
    }
}

}  // namespace
}  // namespace gwtest
