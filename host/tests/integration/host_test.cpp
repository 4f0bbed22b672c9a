// korvel-host, the plug-in and the simulator together, as separate processes over a real
// pseudo-terminal and over TCP on loopback.
//
// The same cases test the Windows host under Wine (scripts/test-windows sets the variables):
// KORVEL_TEST_WINE names wine and KORVEL_TEST_HOST_EXE korvel-host.exe, which then loads the DLL
// beside it; KORVEL_TEST_COM_PORTS is the prefix's dosdevices folder, where each simulator's
// pseudo-terminal becomes a COM port of its own; KORVEL_TEST_INCOMPLETE_MODULE a DLL that lacks
// exports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/integration/process.h"

namespace hosttest {
namespace {

const std::string kSim = MEWTOCOL_SIM_BINARY;

std::string Setting(const char* name, const std::string& otherwise = "") {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : otherwise;
}

const std::string kWine = Setting("KORVEL_TEST_WINE");
const std::string kHost = Setting("KORVEL_TEST_HOST_EXE", KORVEL_HOST_BINARY);
const std::string kComPorts = Setting("KORVEL_TEST_COM_PORTS");
const std::string kIncompleteModule = Setting("KORVEL_TEST_INCOMPLETE_MODULE", INCOMPLETE_MODULE);
// A serial device that is not there, as the platform names it.
const std::string kMissingDevice = kWine.empty() ? "/dev/no-such-tty" : "COM250";
const std::string kOtherMissingDevice = kWine.empty() ? "/dev/no-such-tty-2" : "COM251";

// The host's program and arguments: korvel-host itself, or wine running korvel-host.exe.
std::pair<std::string, std::vector<std::string>> HostCommand(std::vector<std::string> args) {
    if (kWine.empty()) return {kHost, std::move(args)};
    args.insert(args.begin(), kHost);
    return {kWine, std::move(args)};
}

// A COM port of the Wine prefix that leads to `pty`; the link is made only when the name is
// free, so that test processes running side by side never share one. Removed with the object.
class ComPort {
  public:
    explicit ComPort(const std::string& pty) {
        for (int i = 0; i < 200 && m_link.empty(); ++i) {
            int number = 20 + static_cast<int>((::getpid() * 7 + i) % 200);
            std::string link = kComPorts + "/com" + std::to_string(number);
            if (::symlink(pty.c_str(), link.c_str()) == 0) {
                m_link = link;
                m_name = "COM" + std::to_string(number);
            } else if (errno != EEXIST) {
                throw std::runtime_error("cannot link " + link + " to " + pty);
            }
        }
        if (m_link.empty()) throw std::runtime_error("no free COM port in " + kComPorts);
    }
    ~ComPort() { ::unlink(m_link.c_str()); }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;
    const std::string& Name() const { return m_name; }

  private:
    std::string m_link;
    std::string m_name;
};

// A standalone simulator with its memory at zero (no demo values).
class Simulator {
  public:
    enum class Link { kPty, kTcp };
    explicit Simulator(Link link, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--no-demo"};
        if (link == Link::kTcp) {
            args.insert(args.end(), {"--listen", "127.0.0.1:0"});
        } else {
            args.push_back("--pty");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        m_process = std::make_unique<Process>(kSim, args);
        auto line = m_process->ReadLine(10s);
        if (!line) throw std::runtime_error("simulator not ready: " + m_process->Stderr());
        if (line->rfind("ready pty ", 0) == 0) {
            m_device = line->substr(10);
            if (!kComPorts.empty()) {
                m_comPort = std::make_unique<ComPort>(m_device);
                m_device = m_comPort->Name();
            }
        } else if (line->rfind("ready tcp ", 0) == 0) {
            m_device = "tcp:" + line->substr(10);
        } else {
            throw std::runtime_error("unexpected ready line: " + *line);
        }
    }
    ~Simulator() {
        m_process->Signal(SIGTERM);
        m_process->Wait(10s);
    }
    const std::string& Device() const { return m_device; }
    // SIGUSR1 wakes the --silent stations, the next one silences them again.
    void Signal(int signal) { m_process->Signal(signal); }

  private:
    std::unique_ptr<Process> m_process;
    std::unique_ptr<ComPort> m_comPort;
    std::string m_device;
};

// The driver's port number of a device as scan reports it: COMn is port n, anything else 1.
std::string PortOf(const std::string& device) {
    return device.rfind("COM", 0) == 0 ? device.substr(3) : "1";
}

std::string WriteFile(const std::string& name, const std::string& text) {
    // ctest runs the tests in parallel processes: one file per process.
    std::string path =
        ::testing::TempDir() + "korvel-host-" + std::to_string(::getpid()) + "-" + name;
    std::ofstream(path) << text;
    return path;
}

Result Host(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
    auto [program, arguments] = HostCommand(std::move(args));
    // Under Wine the locale is the Windows system's code page: the caller's to choose.
    std::vector<std::string> env;
    if (kWine.empty()) env.push_back("LC_ALL=C.UTF-8");
    return Run(program, arguments, limit, env);
}

// The JSON lines of a poll run, split into values (last one per tag) and the summary.
struct PollRun {
    Result result;
    std::map<std::string, nlohmann::json> values;
    std::vector<nlohmann::json> statuses;
    nlohmann::json summary;
};

PollRun Poll(std::vector<std::string> args) {
    // Verb options go before the first --channel group.
    args.insert(args.begin(), {"poll", "--format", "json"});
    PollRun run;
    run.result = Host(args);
    std::istringstream in(run.result.out);
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line);
        if (j["type"] == "value") run.values[j["tag"]] = j;
        if (j["type"] == "status") run.statuses.push_back(j);
        if (j["type"] == "summary") run.summary = j;
    }
    return run;
}

uint64_t Reports(const nlohmann::json& channel, int code) {
    return channel["status_reports"].value(std::to_string(code), uint64_t{0});
}

struct Place {
    const char* address;
    const char* value;  // written, and read back as this text
};

// Every area with a write command and every data type, words and bits.
const Place kPlaces[] = {
    {"D:100:U16", "4660"}, {"D:101:I16", "-1234"},     {"D:102:U32", "305419896"},
    {"D:104:I32", "-2"},   {"D:106:FLOAT", "1.5"},     {"LD:5:I16", "-7"},
    {"F:2:FLOAT", "0.1"},  {"SV:5:U16", "1000"},       {"EV:6:I16", "-5"},
    {"Y:1:U16", "43981"},  {"R:12:U32", "3000000000"}, {"L:3:U16", "7"},
    {"R:20.A:BIT", "1"},   {"Y:2.F:BIT", "1"},         {"L:4.0:BIT", "1"},
};

class EveryPlace : public ::testing::TestWithParam<Simulator::Link> {};

TEST_P(EveryPlace, IsWrittenReadOnceAndPolled) {
    Simulator sim(GetParam());
    std::string tags;
    for (const Place& p : kPlaces) {
        std::string address = p.address;
        Result w = Host({"write", address + "=" + p.value, "--device", sim.Device()});
        EXPECT_EQ(w.exitCode, 0) << address << "\n" << w.out << w.err;
        EXPECT_TRUE(w.out.ends_with(": done\n")) << address << "\n" << w.out;
        Result r = Host({"read", address, "--device", sim.Device()});
        EXPECT_EQ(r.exitCode, 0) << address << "\n" << r.err;
        EXPECT_EQ(r.out, address + " = " + p.value + "\n");
        bool digital = address.find('.') != std::string::npos;
        std::string name = "t" + std::to_string(&p - kPlaces);
        tags += name + (digital ? ",digital," : ",analog,") + address + "\n";
    }
    // A word written as a whole shows its bits to digital tags, and X reads though it has no
    // write command.
    tags += "r20_bit10,digital,R:20.A:BIT\nr20_bit9,digital,R:20.9:BIT\nx0,analog,X:0:U16\n";
    std::string file = WriteFile("every_place.csv", tags);
    PollRun run = Poll({"--tags", file, "--device", sim.Device(), "--count", "40"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    for (const Place& p : kPlaces) {
        std::string name = "t" + std::to_string(&p - kPlaces);
        ASSERT_TRUE(run.values.count(name)) << p.address << " never polled";
        const auto& v = run.values[name];
        EXPECT_EQ(v["address"], p.address);
        if (v["kind"] == "digital") {
            EXPECT_EQ(v["value"].get<bool>(), std::string(p.value) == "1") << p.address;
        } else {
            EXPECT_EQ(v["value"].get<double>(), std::stod(p.value)) << p.address;
        }
        EXPECT_EQ(v["quality"], "good");
    }
    EXPECT_EQ(run.values["r20_bit9"]["value"], false);
    EXPECT_EQ(run.values["x0"]["value"], 0);
    const auto& ch = run.summary["channels"][0];
    EXPECT_EQ(ch["failures"], 0);
    EXPECT_EQ(ch["transactions"], 40);
    EXPECT_GE(Reports(ch, 8), 4u);
}

INSTANTIATE_TEST_SUITE_P(Links, EveryPlace,
                         ::testing::Values(Simulator::Link::kPty, Simulator::Link::kTcp),
                         [](const auto& param) {
                             return param.param == Simulator::Link::kPty ? "Pty" : "Tcp";
                         });

// Timer and counter contacts the controller holds, polled in contact reads (up to eight in one
// command) and read once with the single-contact read.
TEST_P(EveryPlace, TimerAndCounterContactsArePolledAndReadOnce) {
    const std::string memory = WriteFile("contacts-memory.txt", "T5=1\nT9=1\nC12=1\nC999=1\n");
    Simulator sim(GetParam(), {"--memory", memory});
    const std::map<std::string, bool> expected = {
        {"t5", true},   {"t6", false},    {"t9", true},  {"c12", true}, {"c13", false},
        {"c999", true}, {"t1000", false}, {"t7", false}, {"t8", false}, {"t10", false}};
    std::string tags;
    for (const auto& [name, on] : expected) {
        tags += name + ",digital," + static_cast<char>(std::toupper(name[0])) + ":" +
                name.substr(1) + ":BIT\n";
    }
    PollRun run =
        Poll({"--tags", WriteFile("contacts.csv", tags), "--device", sim.Device(), "--count", "6"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    for (const auto& [name, on] : expected) {
        ASSERT_TRUE(run.values.count(name)) << name << " never polled";
        EXPECT_EQ(run.values[name]["value"].get<bool>(), on) << name;
        EXPECT_EQ(run.values[name]["quality"], "good") << name;
    }
    // Seven timer contacts: one command of seven; three counter contacts: one of three.
    const auto& ch = run.summary["channels"][0];
    EXPECT_EQ(ch["failures"], 0);
    EXPECT_EQ(ch["transactions"], 6);
    for (const auto& [address, shown] : {std::pair{"T:9:BIT", "1"}, {"C:13:BIT", "0"}}) {
        Result r = Host({"read", address, "--device", sim.Device()});
        EXPECT_EQ(r.exitCode, 0) << address << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(address) + " = " + shown + "\n");
    }
}

TEST(Write, VerifyReadsTheValueBackAndBitWritesLeaveTheRestOfTheWord) {
    Simulator sim(Simulator::Link::kPty);
    Result w = Host({"write", "R:30:U16=255", "--device", sim.Device()});
    ASSERT_EQ(w.exitCode, 0) << w.err;
    w = Host({"write", "R:30.3:BIT=off", "--verify", "--device", sim.Device()});
    EXPECT_EQ(w.exitCode, 0) << w.err;
    EXPECT_NE(w.out.find("verified: 0"), std::string::npos) << w.out;
    Result r = Host({"read", "R:30:U16", "--device", sim.Device()});
    EXPECT_EQ(r.out, "R:30:U16 = 247\n");
    // A value the word cannot hold is refused before anything is sent: the controller would
    // otherwise keep its low bits (4464) and the write would read as done.
    w = Host({"write", "D:7:U16=70000", "--device", sim.Device()});
    EXPECT_EQ(w.exitCode, 2) << w.out;
    EXPECT_NE(w.err.find("outside U16"), std::string::npos) << w.err;
    r = Host({"read", "D:7:U16", "--device", sim.Device()});
    EXPECT_EQ(r.out, "D:7:U16 = 0\n");
}

TEST(Write, ANamedTagFromTheTagFileIsWrittenAtItsAddress) {
    Simulator sim(Simulator::Link::kPty);
    std::string file = WriteFile("named.csv", "Setpoint,analog,D:300:I16\n");
    Result w = Host({"write", "Setpoint=-300", "--tags", file, "--device", sim.Device()});
    EXPECT_EQ(w.exitCode, 0) << w.err;
    Result r = Host({"read", "D:300:I16", "--device", sim.Device()});
    EXPECT_EQ(r.out, "D:300:I16 = -300\n");
    r = Host({"read", "Setpoint", "--tags", file, "--device", sim.Device()});
    EXPECT_EQ(r.out, "Setpoint = -300\n");
}

TEST(Write, WhatReachesNoControllerIsNeverCalledDone) {
    Simulator sim(Simulator::Link::kPty);
    // Suspended: the driver refuses silently and hands nothing back.
    Result w = Host({"write", "D:9:U16=5", "--suspended", "--device", sim.Device()});
    EXPECT_EQ(w.exitCode, 1);
    EXPECT_NE(w.out.find("not completed"), std::string::npos) << w.out;
    Result r = Host({"read", "D:9:U16", "--device", sim.Device()});
    EXPECT_EQ(r.out, "D:9:U16 = 0\n");
    // No acknowledgement: the controller refuses every command.
    Simulator refusing(Simulator::Link::kPty, {"--error", "1"});
    w = Host({"write", "D:9:U16=5", "--device", refusing.Device()});
    EXPECT_EQ(w.exitCode, 1);
    EXPECT_NE(w.out.find("D:9:U16 = 5: failed: controller error 40: BCC error"), std::string::npos)
        << w.out;
}

// What the controller cannot take is refused before anything is sent, with the reason; what it
// refuses itself, the host explains from the frames on its port. No request status shows as a
// number: 4 means "done" to a request and "port open failed" to a status report.
TEST(Write, SaysWhyAWriteCannotBeOrWasRefused) {
    Simulator sim(Simulator::Link::kPty);
    struct {
        const char* assignment;
        int exitCode;
        const char* why;  // on standard error for a refusal before sending, else standard output
    } cases[] = {
        {"X:5.0:BIT=1", 2, "the controller takes no writes to X: X holds input contacts"},
        {"X:5:U16=1", 2, "the controller takes no writes to X"},
        {"T:0:BIT=1", 2, "T contacts are set by the controller's timers and counters"},
        {"C:3:BIT=0", 2, "the controller takes no writes to C"},
        {"IY:0:U16=1", 2, "the controller takes no writes to IY"},
        // Beyond the simulated controller's 32765 data registers.
        {"D:40000:U16=5", 1, "D:40000:U16 = 5: failed: controller error 61: data error"},
    };
    for (const auto& c : cases) {
        Result w = Host({"write", c.assignment, "--device", sim.Device(), "--trace"});
        EXPECT_EQ(w.exitCode, c.exitCode) << c.assignment;
        const std::string& shown = c.exitCode == 2 ? w.err : w.out;
        EXPECT_NE(shown.find(c.why), std::string::npos) << c.assignment << "\n" << shown;
        EXPECT_EQ(w.out.find("status"), std::string::npos) << w.out;
        if (c.exitCode == 2) {
            EXPECT_EQ(w.err.find(" > "), std::string::npos) << "sent:\n" << w.err;
        }
    }
    // Input contacts cannot be written (the controller would answer error 60): refused before
    // anything is sent.
    Result refused = Host({"write", "X:5.0:BIT=1", "--device", sim.Device()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("the controller takes no writes to X"), std::string::npos)
        << refused.err;
    Result r = Host({"read", "X:5:U16", "--device", sim.Device()});
    EXPECT_EQ(r.out, "X:5:U16 = 0\n") << "a refused write changed the controller";
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A value or a write shown as good must come from or reach a controller: the built-in simulator
// answers only to --device sim, and every verb names what it talks to in its first line.
TEST(Device, TheSimulatorAnswersOnlyWhenAskedFor) {
    // As the issue saw it: the settings' port 3, no --device.
    const std::vector<std::string> write = {"write", "DT100=5", "--settings", "3 9600 1 8 0 1",
                                            "--verify"};
    Result r = Host(write);
    EXPECT_EQ(r.out.find("done"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("simulator,"), std::string::npos) << r.err;
    if (kWine.empty()) {
        // A port number names no device on Linux.
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err,
                  "korvel-host: no device for port 3: give --device (a serial device such as "
                  "/dev/ttyUSB0, tcp:HOST:PORT, or sim for the built-in simulator) or --port-map "
                  "3=DEVICE (see korvel-host help write)\n");
    } else {
        // COM3 as the Korvel runtime would open it; the prefix has none.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(FirstLine(r.err), "korvel-host: channel 1: COM3 9600 8O1 station 1") << r.err;
    }

    // The port number picks the serial port: COMn under Wine, --port-map on Linux.
    Simulator sim(Simulator::Link::kPty);
    std::vector<std::string> byPort = {"--port", "7"};
    if (kWine.empty()) {
        byPort.insert(byPort.end(), {"--port-map", "7=" + sim.Device()});
    } else {
        byPort[1] = sim.Device().substr(3);
    }
    std::vector<std::string> args = {"write", "D:100:U16=5"};
    args.insert(args.end(), byPort.begin(), byPort.end());
    r = Host(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "D:100:U16 = 5: done\n");
    const std::string port = kWine.empty() ? sim.Device() + " (port 7)" : sim.Device();
    EXPECT_EQ(FirstLine(r.err), "korvel-host: channel 1: " + port + " 9600 8O1 station 1");
    r = Host({"read", "D:100:U16", "--device", sim.Device()});
    EXPECT_EQ(r.out, "D:100:U16 = 5\n") << "the write did not reach the controller\n" << r.err;

    // Each verb's first line on standard error, whatever follows it.
    const std::string one = WriteFile("device-one.csv", "Level,analog,D:0:U16\n");
    const std::vector<std::vector<std::string>> verbs = {
        {"read", "D:0:U16"},
        {"write", "D:0:U16=1"},
        {"poll", "--tags", one, "--count", "1", "--format", "csv"},
        {"scan", "--baud", "9600", "--parity", "odd", "--stations", "1"},
    };
    for (std::vector<std::string> verb : verbs) {
        verb.insert(verb.end(), {"--device", "sim"});
        r = Host(verb);
        EXPECT_EQ(FirstLine(r.err).rfind("korvel-host: channel 1: built-in simulator", 0), 0u)
            << verb[0] << "\n"
            << r.err;
        verb.back() = sim.Device();
        r = Host(verb);
        EXPECT_EQ(FirstLine(r.err).rfind("korvel-host: channel 1: " + sim.Device(), 0), 0u)
            << verb[0] << "\n"
            << r.err;
    }
}

TEST(Read, ReportsWhenNoValueCame) {
    // IX has no read command: the host says so before anything is sent.
    Result r = Host({"read", "IX:3:BIT", "--device", "sim"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("area IX cannot be read"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // The controller is another station and stays silent.
    r = Host({"read", "--device", "sim", "D:0:U16", "--sim-station", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no value came for D:0:U16: no reply within the time-out"),
              std::string::npos)
        << r.err;
    // An address the host cannot make sense of never reaches the driver.
    r = Host({"read", "Q:1:U16", "--device", "sim"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("unknown area"), std::string::npos) << r.err;
}

// The simulated controller holds 256 relay words: it refuses R1000 with error 61.
TEST(Poll, NamesWhyEachTagHasNoValue) {
    std::string file = WriteFile("refused.csv", "good,analog,D:0:U16\nbad,digital,R:1000.0:BIT\n");
    PollRun run = Poll({"--device", "sim", "--tags", file, "--count", "10"});
    EXPECT_TRUE(run.values.count("good"));
    const auto& tags = run.summary["channels"][0]["tags_without_value"];
    ASSERT_EQ(tags.size(), 1u) << tags;
    EXPECT_EQ(tags[0]["tag"], "bad");
    EXPECT_EQ(tags[0]["never_got_value"], true);
    EXPECT_EQ(tags[0]["code"], 61);
    EXPECT_EQ(tags[0]["where"], "R1000");
    EXPECT_EQ(tags[0]["text"],
              "never got a value: refused by the controller: error 61 (data error) at R1000; "
              "retried every 60 s");
}

TEST(Poll, BuiltInSimulatorDeliversTheExampleTagsAndReportsGoodCommunication) {
    PollRun run = Poll({"--device", "sim", "--tags", EXAMPLE_TAGS, "--count", "20"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_GE(run.values.size(), 15u);
    EXPECT_TRUE(run.values.count("counter"));
    EXPECT_TRUE(run.values.count("sine"));
    EXPECT_TRUE(run.values.count("timer_done"));
    const auto& ch = run.summary["channels"][0];
    // A report comes with the Poll after every eighth success: steps 9 and 17.
    EXPECT_EQ(Reports(ch, 8), 2u);
    EXPECT_EQ(Reports(ch, 1), 0u);
    ASSERT_EQ(run.statuses.size(), 1u) << "only changes of the status are shown";
    EXPECT_EQ(run.statuses[0]["code"], 8);
    EXPECT_EQ(run.summary["open_count"]["while_running"], 1);
    EXPECT_EQ(run.summary["open_count"]["after_close"], 0);
}

// A spreadsheet's description and unit come with every value, as the file names them.
TEST(Poll, TheTagFilesOtherColumnsComeWithEveryValue) {
    std::string excel = EXAMPLE_TAGS;
    excel.replace(excel.rfind("tags.csv"), std::string::npos, "tags-excel.csv");
    PollRun run = Poll({"--device", "sim", "--tags", excel, "--once"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.values["设定值"]["columns"],
              nlohmann::json::parse(R"({"描述": "写入后可读回", "单位": "℃"})"));
    EXPECT_EQ(run.values["输入字"]["columns"],
              nlohmann::json::parse(R"({"描述": "", "单位": ""})"));

    Result csv = Host({"poll", "--device", "sim", "--tags", excel, "--once", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    std::erase(csv.out, '\r');  // Windows line ends under Wine
    EXPECT_EQ(csv.out.rfind("time,channel,tag,address,value,quality,描述,单位\n", 0), 0u)
        << csv.out;
    // The row of a tag ends in its columns, quoted as spreadsheets quote them.
    auto rowEnd = [&csv](const std::string& tag) {
        size_t at = csv.out.find(",1," + tag + ",");
        if (at == std::string::npos) return std::string("no row for ") + tag;
        std::string row = csv.out.substr(at, csv.out.find('\n', at) - at);
        return row.substr(row.find(",good,") + 6);
    };
    EXPECT_EQ(rowEnd("1号炉温度"), "\"炉膛温度 \"\"上部\"\"\",℃");
    EXPECT_EQ(rowEnd("正弦"), "\"演示：正弦波, 浮点数\",");
}

TEST(Poll, StationMismatchFailsEveryTransactionAndReportsBadCommunication) {
    std::string file = WriteFile("one.csv", "Level,analog,D:0:U16\n");
    // The driver's own report needs four failures: the host's silence rule waits for more.
    PollRun run = Poll({"--device", "sim", "--tags", file, "--count", "5", "--sim-station", "2",
                        "--demote-after", "10"});
    EXPECT_EQ(run.result.exitCode, 1) << "no value at all is a failed run";
    const auto& ch = run.summary["channels"][0];
    EXPECT_EQ(ch["failures"], 5);
    EXPECT_EQ(ch["failure_reasons"], nlohmann::json::parse(R"([{"reason": "no_reply", "count": 5,
                                         "text": "no reply within the time-out"}])"));
    EXPECT_EQ(ch["values_delivered"], 0);
    EXPECT_EQ(Reports(ch, 1), 1u);  // the fifth Poll reports
    // The report makes the tag bad, once: it never had a value to show.
    ASSERT_EQ(run.values.size(), 1u);
    EXPECT_EQ(run.values["Level"]["quality"], "bad");
    EXPECT_TRUE(run.values["Level"]["value"].is_null());
}

TEST(Poll, SuspendedStepsSendNothingAndDeferTheReport) {
    std::string file = WriteFile("one.csv", "Level,analog,D:0:U16\n");
    PollRun run = Poll({"--device", "sim", "--tags", file, "--count", "14", "--suspend", "9:4"});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const auto& ch = run.summary["channels"][0];
    EXPECT_EQ(ch["suspended"], 4);
    EXPECT_EQ(ch["transactions"], 10);
    // Eight successes by step 8; steps 9 to 12 are suspended, so step 13 reports.
    EXPECT_EQ(Reports(ch, 8), 1u);
}

TEST(Poll, PortThatCannotOpenIsReportedWithStatus4) {
    std::string file = WriteFile("one.csv", "Level,analog,D:0:U16\n");
    PollRun run = Poll({"--tags", file, "--count", "3", "--device", kMissingDevice});
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_NE(run.result.err.find(kMissingDevice + ": cannot open"), std::string::npos)
        << run.result.err;
    const auto& ch = run.summary["channels"][0];
    EXPECT_EQ(ch["opened"], false);
    EXPECT_EQ(Reports(ch, 4), 1u);
    EXPECT_EQ(ch["poll_steps"], 0);
    EXPECT_EQ(run.summary["open_count"]["while_running"], 0);
    // The same through a port number mapped to nothing.
    Result r = Host({"read", "D:0:U16", "--port-map", "1=" + kOtherMissingDevice});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(kOtherMissingDevice), std::string::npos) << r.err;
}

TEST(Poll, SeveralChannelsKeepTheOpenCountRight) {
    Simulator tcp(Simulator::Link::kTcp);
    std::string a = WriteFile("a.csv", "A,analog,D:0:U16\n");
    std::string b = WriteFile("b.csv", "B,analog,D:1:U16\n");
    PollRun run =
        Poll({"--count", "10", "--channel", "--tags", a, "--device", "sim", "--channel", "--tags",
              b, "--device", tcp.Device(), "--channel", "--tags", a, "--device", kMissingDevice});
    EXPECT_EQ(run.result.exitCode, 1) << "the third channel did not open";
    ASSERT_EQ(run.summary["channels"].size(), 3u);
    EXPECT_EQ(run.summary["open_count"]["while_running"], 2);
    EXPECT_EQ(run.summary["open_count"]["expected"], 2);
    EXPECT_EQ(run.summary["open_count"]["after_close"], 0);
    EXPECT_EQ(run.summary["channels"][0]["transactions"], 10);
    EXPECT_EQ(run.summary["channels"][1]["transactions"], 10);
    EXPECT_EQ(run.values.count("A") + run.values.count("B"), 2u);
}

TEST(Poll, CtrlCEndsCleanlyWithASummary) {
    std::string file = WriteFile("one.csv", "Level,analog,D:0:U16\n");
    auto [program, arguments] =
        HostCommand({"poll", "--device", "sim", "--tags", file, "--format", "json"});
    Process host(program, arguments);
    auto first = host.ReadLine(10s);
    ASSERT_TRUE(first) << host.Stderr();
    EXPECT_NE(first->find("\"type\":\"value\""), std::string::npos) << *first;
    host.Signal(SIGINT);
    auto status = host.Wait(10s);
    ASSERT_TRUE(status) << "still running after Ctrl-C";
    EXPECT_EQ(*status, 0) << host.Stderr();
    auto summaryAt = host.Stdout().find("\"type\":\"summary\"");
    ASSERT_NE(summaryAt, std::string::npos) << host.Stdout();
    auto summary =
        nlohmann::json::parse(host.Stdout().substr(host.Stdout().rfind('\n', summaryAt) + 1));
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["open_count"]["after_close"], 0);
}

// Value lines are written in batches, but a run that then rests between scans writes its scan
// out before it rests: a reader of a pipe sees it long before the next scan.
TEST(Poll, ValueLinesGoOutBeforeALongRest) {
    std::string file = WriteFile("rest.csv", "Level,analog,D:0:U16\nFlow,analog,D:1:U16\n");
    auto [program, arguments] = HostCommand(
        {"poll", "--device", "sim", "--tags", file, "--format", "json", "--interval", "20000"});
    Process host(program, arguments);
    for (int line = 0; line < 2; ++line) {
        auto value = host.ReadLine(5s);
        ASSERT_TRUE(value) << "value line " << line << " held through the rest; " << host.Stderr();
        EXPECT_NE(value->find("\"type\":\"value\""), std::string::npos) << *value;
    }
    host.Signal(SIGINT);
    auto status = host.Wait(10s);
    ASSERT_TRUE(status) << "still running after Ctrl-C";
    EXPECT_NE(host.Stdout().find("\"type\":\"summary\""), std::string::npos) << host.Stdout();
}

// Columns a line of UTF-8 takes on a terminal, for the tests' texts: a Chinese character two.
size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte & 0xC0) == 0x80) continue;
        columns += byte >= 0xE3 && byte <= 0xE9 ? 2 : 1;
    }
    return columns;
}

// The live table on a terminal of 40 columns (COLUMNS, through script(1)'s pseudo-terminal):
// the tag and its value stay, the rest gives way; --match shows only the tags asked for.
TEST(Poll, TheLiveTableKeepsTagAndValueOnANarrowTerminal) {
    if (!kWine.empty()) GTEST_SKIP() << "the console under Wine is tested by scripts/test-windows";
    const std::string tags =
        WriteFile("narrow.csv",
                  "名称,地址,描述\n一号炉出口温度传感器测量值甲乙,DT100,"
                  "炉膛温度上部热电偶K型\n泵运行,R10F,主泵\n二号炉温度,DT101,\n");
    const std::string command = "COLUMNS=40 LINES=20 '" + kHost + "' poll --tags '" + tags +
                                "' --device sim --duration 1 --match 炉 --refresh-ms 100";
    Result r =
        hosttest::Run("/usr/bin/script", {"-qfec", command, "/dev/null"}, 30s, {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The last screen drawn: from the cursor's going home to the clearing of what lies below.
    const size_t home = r.out.rfind("\x1b[H");
    ASSERT_NE(home, std::string::npos) << r.out;
    std::string screen = r.out.substr(home + 3, r.out.find("\x1b[J", home) - home - 3);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = screen.find("\x1b[K", at)) != std::string::npos;) {
        std::string line = screen.substr(at, end - at);
        std::erase(line, '\r');
        std::erase(line, '\n');
        lines.push_back(line);
        at = end + 3;
    }
    std::string shown;
    for (const auto& line : lines) {
        EXPECT_LE(Columns(line), 39u) << line;
        shown += line + "\n";
    }
    EXPECT_NE(shown.find("TAG "), std::string::npos) << shown;
    EXPECT_NE(shown.find("VALUE"), std::string::npos) << shown;
    // A name cut to fit says so; a tag that does not match is not shown.
    EXPECT_NE(shown.find("一号炉出口温度传感器测~"), std::string::npos) << shown;
    EXPECT_NE(shown.find("二号炉温度"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("泵运行"), std::string::npos) << shown;

    r = Host({"poll", "--tags", tags, "--device", "sim", "--match", "xyz", "--once"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--match \"xyz\" is in no tag's name or address"), std::string::npos)
        << r.err;
}

TEST(Poll, DurationEndsTheRun) {
    std::string file = WriteFile("one.csv", "Level,analog,D:0:U16\n");
    Result r = Host(
        {"poll", "--device", "sim", "--tags", file, "--duration", "0.5", "--format", "csv"}, 20s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("time,channel,tag,address,value,quality\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(",1,Level,D:0:U16,"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("summary"), std::string::npos) << r.err;
}

TEST(Poll, BadTagLinesStopTheRunBeforeAnyPortUnlessToldToGoOn) {
    std::string file = WriteFile("bad.csv",
                                 "# tags\nLevel,analog,D:0:U16\nPump,digital,R:10:BIT\n"
                                 "Speed,anlog,D:2:U16\n");
    Result r = Host({"poll", "--tags", file, "--count", "3", "--device", kMissingDevice});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("bad.csv:3: a digital tag in R needs a bit"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.csv:4: kind \"anlog\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kMissingDevice), std::string::npos) << "a port was opened:\n" << r.err;

    PollRun run = Poll({"--device", "sim", "--tags", file, "--count", "3", "--keep-going"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_TRUE(run.values.count("Level"));
    EXPECT_EQ(run.values.size(), 1u);
}

// A path as the user types it: under Wine a Windows path (Z:\tmp\...).
std::string TypedPath(const std::string& path) {
    if (kWine.empty()) return path;
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// Chinese tag names and paths on any system code page: names reach the driver in code page 936
// and come back as UTF-8; a file exported as plain "CSV" on a Chinese system is code page 936.
TEST(Text, ChineseNamesAndPathsWorkOnEveryCodePage) {
    const std::string folder =
        ::testing::TempDir() + "korvel-host-" + std::to_string(::getpid()) + "-测试";
    ::mkdir(folder.c_str(), 0700);
    const std::string utf8 = folder + "/tags.csv";
    const std::string gbk = folder + "/tags-gbk.csv";
    std::ofstream(utf8, std::ios::binary)
        << "\xEF\xBB\xBF名称,类型,地址,描述\r\n一号炉出口温度传感器测量值甲乙,analog,DT100,"
           "出口\r\n泵,digital,"
           "R10F,主泵\r\n";
    // 温度 and 名称,类型,地址 in code page 936.
    std::ofstream(gbk, std::ios::binary) << "\xC3\xFB\xB3\xC6,\xC0\xE0\xD0\xCD,"
                                            "\xB5\xD8\xD6\xB7\r\n\xCE\xC2\xB6\xC8,analog,DT100\r\n";
    const std::string memory = WriteFile("chinese-memory.txt", "D100=1234\nR10.F=1\n");
    const std::vector<std::string> sim = {"--device", "sim", "--sim-no-demo", "--sim-memory",
                                          memory};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), sim.begin(), sim.end());
        return args;
    };

    PollRun run = Poll(with({"--tags", TypedPath(utf8), "--count", "4"}));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.values["一号炉出口温度传感器测量值甲乙"]["value"], 1234) << run.result.out;
    EXPECT_EQ(run.values["泵"]["value"], true) << run.result.out;
    EXPECT_EQ(run.values.size(), 2u) << run.result.out;

    run = Poll(with({"--tags", TypedPath(gbk), "--count", "2"}));
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.values["温度"]["value"], 1234) << run.result.out;
    EXPECT_NE(run.result.err.find("tags-gbk.csv: read as code page 936 (GBK)"), std::string::npos)
        << run.result.err;

    Result r = Host(with({"read", "一号炉出口温度传感器测量值甲乙", "--tags", TypedPath(utf8)}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "一号炉出口温度传感器测量值甲乙 = 1234\n");
    r = Host(with({"write", "泵=0", "--tags", TypedPath(utf8), "--verify"}));
    EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
    // The maker's notation and any letter case on the command line too.
    r = Host(with({"read", "dt100"}));
    EXPECT_EQ(r.out, "dt100 = 1234\n") << r.err;
    r = Host(with({"read", "r:10.f:bit"}));
    EXPECT_EQ(r.out, "r:10.f:bit = 1\n") << r.err;

    r = Host({"check", "--tags", TypedPath(utf8)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(":2: ok: 一号炉出口温度传感器测量值甲乙, analog, D:100:U16 (written "
                         "\"DT100\"), 描述: 出口"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(": 2 good tag(s), 0 bad line(s)"), std::string::npos) << r.out;
    std::remove(utf8.c_str());
    std::remove(gbk.c_str());
    ::rmdir(folder.c_str());
}

TEST(Check, ReportsEveryLineAndFailsOnABadOneWithoutOpeningAnything) {
    std::string file = WriteFile("check.csv",
                                 "name;kind;address;unit\nLevel;analog;d:1:u16;m\n"
                                 "Pump;digital;R10;\nSpeed;analog;DT65536;rpm\n");
    Result r = Host({"check", "--tags", file});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.out.find("check.csv:1: header row\n"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("check.csv:2: ok: Level, analog, D:1:U16 (written \"d:1:u16\"), unit: m\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("check.csv:3: ok: Pump, digital, R:1.0:BIT (written \"R10\")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("check.csv:4: word 65536 is above 65535 (for example \"D:100:U16\" or "
                         "\"DT100\")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("check.csv: 2 good tag(s), 1 bad line(s)"), std::string::npos) << r.out;
}

// A spreadsheet's data-type column decides how the controller's words are read: a FLOAT at D210
// is no U16 0 with good quality.
TEST(TagFile, TheDataTypeColumnReadsTheWordsAsTheControllerHoldsThem) {
    const std::string memory =
        WriteFile("typed-memory.txt", "DF210=21.5\nD10=0xFFFE\nD11=0xFFFF\nR10.F=1\n");
    const std::string tags = WriteFile(
        "typed.csv", "名称,地址,数据类型\n温度,DT210,FLOAT\n计数,DT10,DINT\n泵,R10F,BOOL\n");
    PollRun run = Poll(
        {"--tags", tags, "--once", "--device", "sim", "--sim-no-demo", "--sim-memory", memory});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.values["温度"]["value"], 21.5) << run.result.out;
    EXPECT_EQ(run.values["温度"]["address"], "D:210:FLOAT");
    EXPECT_EQ(run.values["计数"]["value"], -2) << run.result.out;
    EXPECT_EQ(run.values["泵"]["value"], true) << run.result.out;

    // Both give a type and they differ: refused at its line, nothing opened.
    const std::string clash =
        WriteFile("clash.csv", "名称,地址,数据类型\n温度,DT210,FLOAT\n压力,DT12:I32,REAL\n");
    Result r = Host({"check", "--tags", clash});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find(clash + ":2: ok: 温度, analog, D:210:FLOAT (written \"DT210\")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(clash + ":3: the address \"DT12:I32\" gives the data type I32, the "
                                 "data-type column REAL (FLOAT)"),
              std::string::npos)
        << r.out;
    r = Host({"poll", "--tags", clash, "--once", "--device", "sim"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.find("channel 1:"), std::string::npos) << r.err;
}

// A tag set that holds nothing is a mistake, not a run that polls nothing; a read or a write
// with such a file stops before any port too, even for a plain address.
TEST(TagFile, AnEmptyFolderOrMissingOneStopsEveryVerb) {
    const std::string empty = WriteFile("empty.csv", "# nothing yet\n");
    const std::vector<std::vector<std::string>> verbs = {
        {"poll", "--device", "sim"},
        {"check"},
        {"read", "D:0:U16", "--trace", "--device", "sim"},
        {"write", "D:0:U16=1", "--trace", "--device", "sim"}};
    for (const std::string& tags : {empty, ::testing::TempDir(), empty + ".missing"}) {
        for (std::vector<std::string> args : verbs) {
            const std::string verb = args[0];
            args.insert(args.end(), {"--tags", tags});
            Result r = Host(args);
            EXPECT_EQ(r.exitCode, 2) << verb << " " << tags << "\n" << r.err << r.out;
            EXPECT_NE((r.err + r.out).find(tags + ": "), std::string::npos) << r.err << r.out;
            EXPECT_EQ(r.err.find("> %"), std::string::npos) << "nothing is sent\n" << r.err;
        }
    }
    Result r = Host({"poll", "--count", "1", "--device", "sim"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("no tags to poll"), std::string::npos) << r.err;
}

// Whatever a user types wrong ends the run before anything is opened, with one line that says
// what and exit 2.
TEST(TypedInput, EveryMistakeIsOneLineAndStatus2) {
    const std::string memory = WriteFile("bad-memory.txt", "D1=1\nD2=--5\n");
    const std::string tags = WriteFile("typed.csv", "Level,analog,D:0:U16\n");
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"poll", "--tags", tags, "--sim-memory", memory}, memory + ":2: word value"},
        {{"read", "D:1:U16", "--sim-memory", memory}, memory + ":2: word value"},
        {{"write", "D:1:U16=abc"}, "write: \"abc\" is not a number"},
        {{"write", "R:1000.0:BIT=1"}, "R:1000.0:BIT: word 1000 is above 999"},
        {{"read", "SV:10000:U16"}, "SV:10000:U16: word 10000 is above 9999"},
        {{"read", "D:1:U16", "--settings", "1 9600 1 8 0"}, "--settings \"1 9600 1 8 0\""},
        {{"settings", "--settings", "1 9600 1 8 9 1"}, "stop-bits code \"9\""},
        {{"poll", "--tags", tags, "--timeout", "50"}, "--timeout"},
        {{"read", "D:1:U16", "--device", "tcp:127.0.0.1"}, "expected tcp:HOST:PORT"},
        // Nothing to poll is no success.
        {{"poll", "--tags", ::testing::TempDir(), "--count", "1"}, "is a folder"},
        {{"poll", "--tags", WriteFile("empty.csv", "# none yet\n"), "--count", "1"},
         "empty.csv: holds no tags"},
    };
    for (auto& c : cases) {
        // The mistake itself, not the missing device, is what each case is about.
        const bool opens = c.args[0] != "settings";
        if (opens && std::find(c.args.begin(), c.args.end(), "--device") == c.args.end()) {
            c.args.insert(c.args.end(), {"--device", "sim"});
        }
        Result r = Host(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("korvel-host: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "") << r.out;
    }
}

TEST(Trace, ShowsEveryFrameWithItsDirection) {
    Result r = Host({"read", "--device", "sim", "D:100:U16", "--trace"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("> %01#RDD001000010055<CR>\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("< %01$RD"), std::string::npos) << r.err;
}

TEST(Module, MissingOrIncompleteModuleIsAClearErrorWithStatus2) {
    Result r = Host({"info", "--module", "/nonexistent/Korvel_Mewtocol.so"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("korvel-host: cannot load module /nonexistent/Korvel_Mewtocol.so"),
              std::string::npos)
        << r.err;
    r = Host({"poll", "--module", kIncompleteModule, "--count", "1", "--device", "sim"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("lacks the export InstallProtocol"), std::string::npos) << r.err;
}

// The help names the module the host loads and only the verbs it has: the Windows host has no
// MQTT gateway.
TEST(Module, HelpNamesThisPlatformsModuleAndVerbs) {
    Result r = Host({"help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("  gateway ") == std::string::npos, !kWine.empty()) << r.out;
    r = Host({"help", "read"});
    const std::string module = kWine.empty() ? "Korvel_Mewtocol.so" : "Korvel_Mewtocol.dll";
    EXPECT_NE(r.out.find("(default: " + module + " beside korvel-host)"), std::string::npos)
        << r.out;
    if (kWine.empty()) return;
    r = Host({"gateway", "--config", "plant.toml"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not in the Windows host"), std::string::npos) << r.err;
}

TEST(Module, InfoAndSettingsComeOutInTheTerminalsEncoding) {
    Result r = Host({"info"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("name:        Mewtocol\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("description: 松下MEWTOCOL协议\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("release:     Vemrak 2004.10.15\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("values:      8 1\n"), std::string::npos) << r.out;
    r = Host({"settings", "--settings", "2 19200 2 7 2 5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "串口号: 2\n波特率: 19200\n校验位: 偶校验\n数据位: 7\n停止位: 2\n\n站号: 5\n");
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

// A controller whose replies are dropped, late, garbled, cut short, bit-flipped or refused: every
// value that reaches the host must still be the one in the controller's memory. Late replies
// come while the next block waits for its own, delayed reply; the one-word D blocks (and D600-601
// against F10-11) would take each other's words if a late reply were ever read as the next one.
// Late replies below, at and far beyond the 400 ms time-out, up to ten times it.
struct LatenessCase {
    const char* name;
    const char* lateMs;
    const char* lateRate;
    bool allFaults;  // every other fault kind too, and the check that each shows its reason
    uint64_t minFailures;
};
void PrintTo(const LatenessCase& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public ::testing::TestWithParam<LatenessCase> {};

TEST_P(Faults, NoDamagedReplyEverBecomesAValue) {
    const LatenessCase& c = GetParam();
    std::map<std::string, double> expected;
    std::string memory;
    std::string tags;
    // Twenty one-word blocks: every reply has the same length and echo as the next block's.
    for (int i = 0; i < 20; ++i) {
        const int word = 100 + 20 * i;
        const int value = 1000 + 37 * i;
        memory += "D" + std::to_string(word) + "=" + std::to_string(value) + "\n";
        tags += "d" + std::to_string(word) + ",analog,D:" + std::to_string(word) + ":U16\n";
        expected["d" + std::to_string(word)] = value;
    }
    memory += "D600=0x1DC0\nD601=0xFFFE\nFF10=12.5\nR5=0x5A5A\nT5=1\nC7=1\n";
    tags += "s600,analog,D:600:I32\nf10,analog,F:10:FLOAT\n";
    // Contact reads of two and of one contact: their replies have the shapes of probes.
    tags += "t5,digital,T:5:BIT\nt6,digital,T:6:BIT\nc7,digital,C:7:BIT\n";
    expected["t5"] = 1;
    expected["t6"] = 0;
    expected["c7"] = 1;
    expected["s600"] = -123456;
    expected["f10"] = 12.5;
    for (int bit = 0; bit < 4; ++bit) {
        tags += "r5_" + std::to_string(bit) + ",digital,R:5." + std::to_string(bit) + ":BIT\n";
        expected["r5_" + std::to_string(bit)] = (0x5A5A >> bit) & 1;
    }
    const std::string memoryFile = WriteFile("fault-memory.txt", memory);
    const std::string tagFile = WriteFile("fault-tags.csv", tags);

    std::vector<std::string> simArgs = {"--memory",   memoryFile, "--seed", "11",
                                        "--delay-ms", "30",       "--late", c.lateRate,
                                        "--late-ms",  c.lateMs};
    if (c.allFaults) {
        for (const char* arg : {"--drop", "0.05", "--garbage", "0.05", "--truncate", "0.05",
                                "--bitflip", "0.3", "--error", "0.05"}) {
            simArgs.emplace_back(arg);
        }
    }
    Simulator sim(Simulator::Link::kPty, simArgs);
    // Dropped and late replies are silence: a run of them must not stop this run of 80 steps.
    Result run = Host({"poll", "--format", "json", "--count", "80", "--timeout", "400",
                       "--demote-after", "80", "--tags", tagFile, "--device", sim.Device()});

    std::istringstream in(run.out);
    std::string line;
    std::map<std::string, int> delivered;
    uint64_t failures = 0;
    std::map<std::string, uint64_t> reasons;  // "controller_error 40" for error replies
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] == "summary") {
            failures = j["channels"][0]["failures"].get<uint64_t>();
            for (const auto& r : j["channels"][0]["failure_reasons"]) {
                std::string id = r["reason"];
                if (r.contains("code")) id += " " + std::to_string(r["code"].get<int>());
                reasons[id] += r["count"].get<uint64_t>();
            }
        }
        if (j["type"] != "value") continue;
        const std::string tag = j["tag"];
        ASSERT_TRUE(expected.count(tag)) << line;
        // A bad row repeats the last value, if there was one; it delivers nothing new.
        if (j["quality"] == "bad" && j["value"].is_null()) continue;
        const double value =
            j["value"].is_boolean() ? (j["value"].get<bool>() ? 1 : 0) : j["value"].get<double>();
        EXPECT_EQ(value, expected[tag]) << line;
        if (j["quality"] != "bad") ++delivered[tag];
    }
    // The faults really happened, and communication still got through.
    EXPECT_GE(failures, c.minFailures) << run.err;
    EXPECT_GE(delivered.size(), expected.size() / 2) << run.err;
    if (!c.allFaults) return;
    // Every failure has its reason, and the seeded faults show as theirs: silence for drops and
    // late replies, a refusal with code 40, and replies that fail their checks.
    uint64_t counted = 0;
    std::string seen;
    for (const auto& [id, count] : reasons) {
        counted += count;
        seen += id + "=" + std::to_string(count) + " ";
    }
    EXPECT_EQ(counted, failures) << seen;
    EXPECT_TRUE(reasons.count("no_reply")) << seen;
    EXPECT_TRUE(reasons.count("controller_error 40")) << seen;
    EXPECT_GE(reasons.size(), 4u) << seen;
    EXPECT_FALSE(reasons.count("unreadable_command")) << seen;
}

INSTANTIATE_TEST_SUITE_P(Lateness, Faults,
                         ::testing::Values(LatenessCase{"AllKinds600ms", "600", "0.2", true, 6},
                                           // Within the time-out a late reply is no failure at all.
                                           LatenessCase{"Late200ms", "200", "0.2", false, 0},
                                           LatenessCase{"Late400ms", "400", "0.2", false, 1},
                                           LatenessCase{"Late1000ms", "1000", "0.15", false, 1},
                                           LatenessCase{"Late4000ms", "4000", "0.05", false, 1}),
                         [](const ::testing::TestParamInfo<LatenessCase>& param) {
                             return param.param.name;
                         });

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

// A controller at a rate and station it does not announce: scan finds both. The pseudo-terminal
// keeps the rate the host sets and the simulator answers only at its own (--check-baud); a
// pseudo-terminal has no parity, so parity cannot be told apart here.
TEST(Scan, FindsTheRateAndStationAControllerAnswersOn) {
    Simulator sim(Simulator::Link::kPty, {"--station", "7", "--baud", "19200", "--check-baud"});
    Result r = Host({"scan", "--device", sim.Device(), "--baud", "9600,19200", "--stations", "9"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The settings, then what to paste: the device it scanned, as a command and a gateway table.
    const std::string settings = "\"" + PortOf(sim.Device()) + " 19200 1 8 0 7\"";
    EXPECT_EQ(r.out, "--settings " + settings + "\n\nkorvel-host poll --device " + sim.Device() +
                         " --settings " + settings +
                         " --tags station7.csv\n\n[[channel]]\nname = \"station7\"\ndevice = \"" +
                         sim.Device() + "\"\nsettings = " + settings +
                         "\ntags = \"station7.csv\"\n")
        << r.err;
    EXPECT_NE(r.err.find("9600 8O1: no reply"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("19200 8O1: answers"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("19200 8O1 station 6: no reply"), std::string::npos) << r.err;
    // What it found works.
    Result read =
        Host({"read", "D:0:U16", "--device", sim.Device(), "--settings", "1 19200 1 8 0 7"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    // At none of the rates tried: nothing answered, exit 1; and a one-shot read at a wrong
    // rate points to scan.
    r = Host({"scan", "--device", sim.Device(), "--baud", "9600", "--parity", "odd"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("nothing answered on"), std::string::npos) << r.err;
    read = Host({"read", "D:0:U16", "--device", sim.Device(), "--station", "7"});
    EXPECT_NE(read.err.find("check station, baud rate and parity, or run korvel-host scan"),
              std::string::npos)
        << read.err;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Poll, OnceReadsEveryTagAndScansMakeOneWideRowEach) {
    PollRun once = Poll({"--device", "sim", "--tags", EXAMPLE_TAGS, "--once"});
    ASSERT_EQ(once.result.exitCode, 0) << once.result.err;
    std::ifstream file(EXAMPLE_TAGS);
    size_t tags = 0;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') ++tags;
    }
    EXPECT_EQ(once.values.size(), tags);
    // --count stays poll steps: one block.
    PollRun step = Poll({"--device", "sim", "--tags", EXAMPLE_TAGS, "--count", "1"});
    EXPECT_EQ(step.summary["channels"][0]["poll_steps"], 1);
    EXPECT_LT(step.values.size(), tags);

    Result wide = Host({"poll", "--device", "sim", "--tags", EXAMPLE_TAGS, "--scans", "3", "--wide",
                        "--bom", "--time", "local", "--interval", "50"});
    ASSERT_EQ(wide.exitCode, 0) << wide.err;
    std::vector<std::string> rows = Lines(wide.out);
    ASSERT_EQ(rows.size(), 4u) << wide.out;
    EXPECT_EQ(rows[0].rfind("\xEF\xBB\xBFtime,channel,counter,sawtooth,", 0), 0u) << rows[0];
    for (size_t i = 1; i < rows.size(); ++i) {
        // "2026-12-25 10:05:12.123,1,": local time, then one cell per tag, every one filled.
        EXPECT_EQ(rows[i][4], '-') << rows[i];
        EXPECT_EQ(rows[i][10], ' ') << rows[i];
        EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), static_cast<long>(tags + 1));
        EXPECT_EQ(rows[i].find(",,"), std::string::npos) << rows[i];
    }
}

TEST(Poll, OnChangeShowsAValueOnlyWhenItMovesBeyondTheDeadband) {
    std::string file = WriteFile("change.csv", "still,analog,D:5:U16\nramp,analog,D:1:U16\n");
    // The demo ramp moves by 10 every 100 ms; D5 holds still.
    Result r =
        Host({"poll", "--device", "sim", "--tags", file, "--duration", "1", "--format", "csv",
              "--on-change", "--deadband", "35", "--sim-memory", WriteFile("still.txt", "D5=7\n")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t still = 0, ramp = 0;
    for (const auto& line : Lines(r.out)) {
        if (line.find(",still,") != std::string::npos) ++still;
        if (line.find(",ramp,") != std::string::npos) ++ramp;
    }
    EXPECT_EQ(still, 1u) << r.out;
    // The ramp moves ten times a second; beyond a band of 35 it shows every fourth step at most.
    EXPECT_GE(ramp, 2u) << r.out;
    EXPECT_LE(ramp, 5u) << r.out;
}

TEST(Read, CountReadsConsecutivePlacesOnePerLine) {
    Simulator sim(Simulator::Link::kPty,
                  {"--memory", WriteFile("count.txt",
                                         "D100=1\nD101=2\nD102=3\nD104=0xFFFF\n"
                                         "D105=0x7FFF\nR10=0x8000\nR11=1\n")});
    Result r = Host({"read", "D:100:U16", "--count", "3", "--device", sim.Device()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "D:100:U16 = 1\nD:101:U16 = 2\nD:102:U16 = 3\n");
    r = Host({"read", "D:102:I32", "--count", "2", "--device", sim.Device()});
    EXPECT_EQ(r.out, "D:102:I32 = 3\nD:104:I32 = 2147483647\n") << r.err;
    r = Host({"read", "R:10.E:BIT", "--count", "3", "--device", sim.Device()});
    EXPECT_EQ(r.out, "R:10.E:BIT = 0\nR:10.F:BIT = 1\nR:11.0:BIT = 1\n") << r.err;
    // Stepping past what the command can name is refused before anything is sent.
    r = Host({"read", "SV:9999:U16", "--count", "2", "--device", sim.Device()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("SV:10000:U16"), std::string::npos) << r.err;
}

// A free loopback port, for a peer that starts later.
std::string FreePort() {
    Simulator probe(Simulator::Link::kTcp);
    return probe.Device().substr(probe.Device().rfind(':') + 1);
}

TEST(Tcp, TheFirstConnectionIsRetriedUntilTheConnectTimeOut) {
    const std::string port = FreePort();
    auto [program, arguments] = HostCommand(
        {"read", "D:0:U16", "--device", "tcp:127.0.0.1:" + port, "--connect-timeout", "8000"});
    Process host(program, arguments);
    std::this_thread::sleep_for(700ms);
    Process late(kSim, {"--no-demo", "--listen", "127.0.0.1:" + port});
    ASSERT_TRUE(late.ReadLine(10s)) << late.Stderr();
    auto status = host.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << host.Stderr();
    EXPECT_EQ(host.Stdout(), "D:0:U16 = 0\n");
    late.Signal(SIGTERM);
    late.Wait(10s);
    // Nobody comes: the run gives up at the time-out and says how often it tried.
    Result r =
        Host({"read", "D:0:U16", "--device", "tcp:127.0.0.1:" + port, "--connect-timeout", "600"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("attempts in 600 ms"), std::string::npos) << r.err;
}

// The rows a poll writes, one per line, as "TAG VALUE QUALITY" ("Level 7 good"), from CSV or
// JSON lines; other lines give nothing.
std::optional<std::string> RowOf(const std::string& line) {
    if (line.rfind("{", 0) == 0) {
        const auto j = nlohmann::json::parse(line);
        if (j["type"] != "value") return std::nullopt;
        return std::string(j["tag"]) + " " + j["value"].dump() + " " + std::string(j["quality"]);
    }
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (cells.size() < 6 || cells[0] == "time") return std::nullopt;
    return cells[2] + " " + cells[4] + " " + cells[5];
}

// Reads the host's rows until `wanted` have all come (in any order), at most `limit`; the rows
// read are added to `seen`.
bool RowsCome(Process& host, std::vector<std::string> wanted, std::vector<std::string>& seen,
              std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!wanted.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        std::optional<std::string> line = host.ReadLine(left);
        if (!line) return false;
        std::erase(*line, '\r');
        std::optional<std::string> row = RowOf(*line);
        if (!row) continue;
        seen.push_back(*row);
        std::erase(wanted, *row);
    }
    return true;
}

std::string Joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const auto& row : rows) text += row + "\n";
    return text;
}

// A link that drops and comes back: when the port fails, every tag is written once as bad with
// its last value, also with --on-change; the values read after the peer is back are good.
TEST(Reopen, ATcpPeerStoppedAndRestartedGivesBadRowsThenGoodOnes) {
    const std::string memory = WriteFile("reopen-memory.txt", "D0=7\nD1=9\n");
    const std::string tags = WriteFile("reopen.csv", "Level,analog,D:0:U16\nFlow,analog,D:1:U16\n");
    for (const char* format : {"csv", "json"}) {
        auto peer = std::make_unique<Process>(
            kSim,
            std::vector<std::string>{"--listen", "127.0.0.1:0", "--no-demo", "--memory", memory});
        auto ready = peer->ReadLine(10s);
        ASSERT_TRUE(ready && ready->rfind("ready tcp ", 0) == 0) << peer->Stderr();
        const std::string address = ready->substr(10);
        auto [program, arguments] =
            HostCommand({"poll", "--tags", tags, "--device", "tcp:" + address, "--format", format,
                         "--on-change", "--timeout", "400"});
        Process host(program, arguments);
        std::vector<std::string> rows;
        ASSERT_TRUE(RowsCome(host, {"Level 7 good", "Flow 9 good"}, rows)) << host.Stderr();

        peer.reset();  // stopped: SIGKILL
        ASSERT_TRUE(RowsCome(host, {"Level 7 bad", "Flow 9 bad"}, rows))
            << Joined(rows) << host.Stderr();
        // Down for a while: the port is tried again and again, said once.
        std::this_thread::sleep_for(1500ms);
        peer = std::make_unique<Process>(
            kSim, std::vector<std::string>{"--listen", address, "--no-demo", "--memory", memory});
        ASSERT_TRUE(peer->ReadLine(10s)) << peer->Stderr();
        ASSERT_TRUE(RowsCome(host, {"Level 7 good", "Flow 9 good"}, rows))
            << Joined(rows) << host.Stderr();
        host.Signal(SIGINT);
        ASSERT_TRUE(host.Wait(20s));
        // Each tag: good, bad once, good again; nothing else.
        EXPECT_EQ(rows.size(), 6u) << format << "\n" << Joined(rows) << host.Stderr();
        // What was said while it ran; the summary counts the reasons after it.
        const std::string err = host.Stderr().substr(0, host.Stderr().find("summary"));
        const std::string lost = "channel 1: TCP connection to " + address + " lost\n";
        EXPECT_NE(err.find(lost), std::string::npos) << err;
        EXPECT_EQ(err.find(lost), err.rfind(lost)) << err;
        const std::string refused = "TCP connection to " + address + ": cannot connect";
        EXPECT_EQ(err.find(refused), err.rfind(refused)) << "told at every try\n" << err;
        EXPECT_NE(err.find("channel 1: tcp " + address + " open again"), std::string::npos) << err;
    }
}

// A USB adapter pulled out and plugged in again: a pseudo-terminal behind a symbolic link, its
// simulator stopped, the link gone for a while, then pointing to another simulator's.
TEST(Reopen, ASerialDeviceThatGoesAwayIsOpenedAgainWhenItIsBack) {
    if (!kWine.empty()) GTEST_SKIP() << "a serial device's link is a Linux path";
    const std::string link =
        ::testing::TempDir() + "korvel-host-" + std::to_string(::getpid()) + "-ttyUSB0";
    auto start = [](const std::string& memory) {
        auto sim = std::make_unique<Process>(
            kSim, std::vector<std::string>{"--pty", "--no-demo", "--memory", memory});
        auto ready = sim->ReadLine(10s);
        if (!ready || ready->rfind("ready pty ", 0) != 0) throw std::runtime_error(sim->Stderr());
        return std::pair{std::move(sim), ready->substr(10)};
    };
    auto [first, firstPty] = start(WriteFile("adapter-a.txt", "D0=1\nD1=2\n"));
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(firstPty.c_str(), link.c_str()), 0);
    const std::string tags =
        WriteFile("adapter.csv", "Level,analog,D:0:U16\nFlow,analog,D:1:U16\n");
    Process host(kHost,
                 {"poll", "--tags", tags, "--device", link, "--format", "json", "--on-change"});
    std::vector<std::string> rows;
    ASSERT_TRUE(RowsCome(host, {"Level 1 good", "Flow 2 good"}, rows)) << host.Stderr();

    first.reset();
    ::unlink(link.c_str());
    ASSERT_TRUE(RowsCome(host, {"Level 1 bad", "Flow 2 bad"}, rows))
        << Joined(rows) << host.Stderr();
    std::this_thread::sleep_for(1500ms);
    auto [second, secondPty] = start(WriteFile("adapter-b.txt", "D0=3\nD1=4\n"));
    ASSERT_EQ(::symlink(secondPty.c_str(), link.c_str()), 0);
    ASSERT_TRUE(RowsCome(host, {"Level 3 good", "Flow 4 good"}, rows))
        << Joined(rows) << host.Stderr();
    host.Signal(SIGINT);
    ASSERT_TRUE(host.Wait(20s));
    ::unlink(link.c_str());
    EXPECT_EQ(rows.size(), 6u) << Joined(rows);
    // The system's reasons, each said once: the device failed, then it could not be opened.
    const std::string err = host.Stderr().substr(0, host.Stderr().find("summary"));
    const std::string failed = "channel 1: " + link + ": input/output error";
    const std::string missing = link + ": cannot open: No such file or directory";
    EXPECT_NE(err.find(failed), std::string::npos) << err;
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    EXPECT_EQ(err.find(missing), err.rfind(missing)) << err;
    // The summary names the reason of the failures, the driver's words only after it.
    EXPECT_NE(host.Stdout().find("\"reason\":\"port_failed\""), std::string::npos) << host.Stdout();
}

TEST(Trace, TraceFileKeepsTheFramesOffTheScreen) {
    const std::string file = WriteFile("trace.txt", "");
    Result r = Host({"read", "--device", "sim", "D:100:U16", "--trace-file", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "korvel-host: channel 1: built-in simulator, station 1\n");
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_NE(first.find(" > %01#RDD001000010055<CR>"), std::string::npos) << first;
    EXPECT_EQ(first[2], ':') << first;
    EXPECT_EQ(first[8], '.') << first;
}

}  // namespace
}  // namespace hosttest

// Several controllers on one line: one port, the stations in turn, a silent one set aside.
namespace hosttest {
namespace {

// The JSON lines of a poll run, by channel: the last value of each tag and the summary's entry.
struct LineRun {
    std::map<int, std::map<std::string, nlohmann::json>> values;
    std::map<int, nlohmann::json> summary;
};

LineRun ByChannel(const std::string& out) {
    LineRun run;
    for (const auto& line : Lines(out)) {
        auto j = nlohmann::json::parse(line);
        if (j["type"] == "value") run.values[j["channel"].get<int>()][j["tag"]] = j;
        if (j["type"] != "summary") continue;
        for (const auto& ch : j["channels"]) run.summary[ch["channel"].get<int>()] = ch;
    }
    return run;
}

// A --channel group for each station, with one tag file for all.
std::vector<std::string> Stations(std::vector<std::string> args, const std::string& tags,
                                  std::initializer_list<int> stations) {
    args.insert(args.end(), {"--tags", tags});
    for (int station : stations)
        args.insert(args.end(), {"--channel", "--station", std::to_string(station)});
    return args;
}

class SharedLine : public ::testing::TestWithParam<Simulator::Link> {};

TEST_P(SharedLine, EachStationsValuesLandOnItsOwnTagsOnly) {
    Simulator sim(GetParam(), {"--stations", "1,2,5"});
    for (auto [station, value] : {std::pair{"1", "1001"}, {"2", "2002"}, {"5", "5005"}}) {
        Result w = Host({"write", std::string("D:10:U16=") + value, "--device", sim.Device(),
                         "--station", station, "--verify"});
        ASSERT_EQ(w.exitCode, 0) << w.err;
    }
    const std::string tags =
        WriteFile("shared.csv", "Level,analog,D:10:U16\nSpare,analog,D:11:U16\n");
    Result r = Host(Stations({"poll", "--format", "json", "--scans", "5", "--device", sim.Device()},
                             tags, {1, 2, 5}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    LineRun run = ByChannel(r.out);
    const std::map<int, double> expected = {{1, 1001}, {2, 2002}, {3, 5005}};
    for (const auto& [channel, value] : expected) {
        EXPECT_EQ(run.values[channel]["Level"]["value"], value) << channel;
        EXPECT_EQ(run.values[channel]["Spare"]["value"], 0) << channel;
        EXPECT_EQ(run.summary[channel]["failures"], 0) << channel;
        EXPECT_EQ(run.summary[channel]["station"]["state"], "answering") << channel;
    }
    // The three driver objects were open at once, each on the one line.
    const auto summary = nlohmann::json::parse(Lines(r.out).back());
    EXPECT_EQ(summary["open_count"]["while_running"], 3) << summary;
    EXPECT_EQ(summary["open_count"]["after_close"], 0) << summary;
}

INSTANTIATE_TEST_SUITE_P(Links, SharedLine,
                         ::testing::Values(Simulator::Link::kPty, Simulator::Link::kTcp),
                         [](const auto& param) {
                             return param.param == Simulator::Link::kPty ? "Pty" : "Tcp";
                         });

// Station 5 is dead: set aside after three time-outs, tried again after its pause while the
// others go on, and back with its first reply once it answers.
TEST(SharedLine, ADeadStationIsSetAsideTriedAgainAndRestored) {
    Simulator sim(Simulator::Link::kPty, {"--stations", "1,2,5", "--silent", "5"});
    const std::string tags = WriteFile("dead.csv", "Level,analog,D:10:U16\n");
    auto [program, arguments] =
        HostCommand(Stations({"poll", "--format", "json", "--duration", "60", "--demote-ms", "500",
                              "--device", sim.Device()},
                             tags, {1, 2, 5}));
    Process host(program, arguments);
    auto waitFor = [&](const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (host.Stderr().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            host.ReadLine(100ms);
        }
        return host.Stderr().find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("channel 3: no reply from station 5 since ")) << host.Stderr();
    EXPECT_TRUE(waitFor("(3 time-outs): check power, cable, baud rate and station; set aside"))
        << host.Stderr();
    // Set aside, it cost the others one exchange per pause: they went on meanwhile.
    const size_t before = Lines(host.Stdout()).size();
    std::this_thread::sleep_for(1500ms);
    host.ReadLine(100ms);
    EXPECT_GT(Lines(host.Stdout()).size(), before + 20) << host.Stderr();
    sim.Signal(SIGUSR1);
    ASSERT_TRUE(waitFor("channel 3: station 5 answers again")) << host.Stderr();
    host.Signal(SIGINT);
    ASSERT_TRUE(host.Wait(30s));
    LineRun run = ByChannel(host.Stdout());
    EXPECT_TRUE(run.values[3].count("Level")) << host.Stdout();
    const nlohmann::json& dead = run.summary[3];
    EXPECT_EQ(dead["station"]["state"], "answering") << dead;
    EXPECT_EQ(dead["station"]["times_set_aside"], 1) << dead;
    // Three time-outs, then one try at the end of each pause (0.5 s, 1 s, 2 s...) until it came
    // back: far fewer than one per turn.
    EXPECT_GE(dead["failures"].get<uint64_t>(), 4u) << dead;
    EXPECT_LE(dead["failures"].get<uint64_t>(), 12u) << dead;
}

TEST(SharedLine, ChannelsThatDisagreeOnTheLineOrItsStationsAreRefusedAtStart) {
    Simulator sim(Simulator::Link::kPty, {"--stations", "1,2"});
    const std::string tags = WriteFile("refused.csv", "Level,analog,D:10:U16\n");
    Result r = Host({"poll", "--once", "--tags", tags, "--device", sim.Device(), "--channel",
                     "--station", "1", "--channel", "--station", "2", "--baud", "19200",
                     "--channel", "--station", "1"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("channel 1 and channel 2 share " + sim.Device() +
                         " but differ in --baud (9600 and 19200)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("channel 1 and channel 3 both name station 1"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("channel(s)"), std::string::npos) << "nothing opened: " << r.err;
}

TEST(SharedLine, ScanListsEveryStationAndPrintsTheLineAsCommandAndGatewayTables) {
    Simulator sim(Simulator::Link::kPty, {"--stations", "1,2,5"});
    Result r = Host({"scan", "--device", sim.Device(), "--baud", "9600", "--stations", "1-6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    const std::string port = PortOf(sim.Device());
    EXPECT_EQ(lines[0], "--settings \"" + port + " 9600 1 8 0 1\"");
    EXPECT_EQ(lines[1], "--settings \"" + port + " 9600 1 8 0 2\"");
    EXPECT_EQ(lines[2], "--settings \"" + port + " 9600 1 8 0 5\"");
    EXPECT_EQ(lines[4], "korvel-host poll --device " + sim.Device() + " --settings \"" + port +
                            " 9600 1 8 0 1\" --channel --station 1 --tags station1.csv --channel "
                            "--station 2 --tags station2.csv --channel --station 5 --tags "
                            "station5.csv");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[[channel]]"), 3);
    EXPECT_NE(r.out.find("name = \"station5\"\ndevice = \"" + sim.Device() + "\"\nsettings = \"" +
                         port + " 9600 1 8 0 5\""),
              std::string::npos)
        << r.out;
}

// Nothing answers: a run that is to end says so after three time-outs, whatever the tag count.
TEST(SilentLine, OnceAndReadStopAfterThreeTimeOutsWithTheReasonInTheUsersWords) {
    Simulator sim(Simulator::Link::kPty, {"--station", "7"});
    std::string many;
    for (int i = 0; i < 200; ++i) {
        many += "T" + std::to_string(i) + ",analog,D:" + std::to_string(i * 40) + ":U16\n";
    }
    const std::string tags = WriteFile("silent.csv", many);
    const auto began = std::chrono::steady_clock::now();
    Result r =
        Host({"poll", "--once", "--format", "csv", "--tags", tags, "--device", sim.Device()});
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("channel 1: no reply from station 1 since "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (3 time-outs): check power, cable, baud rate and station; stopped"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("poll steps 3,"), std::string::npos) << r.err;
    // 200 blocks would be 80 s of time-outs; three take 1.2 s (a bound for slow machines).
    EXPECT_LT(took, 20s);
    r = Host({"read", "D:0:U16", "--count", "50", "--device", sim.Device()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("(3 time-outs): check power, cable, baud rate and station; 47 place(s) "
                         "not read"),
              std::string::npos)
        << r.err;
}

TEST(SilentLine, Rs485OnADeviceThatHasNoneIsAClearError) {
    if (!kWine.empty()) GTEST_SKIP() << "the kernel's RS-485 mode is Linux's";
    Simulator sim(Simulator::Link::kPty);
    Result r =
        Host({"read", "D:0:U16", "--device", sim.Device(), "--rs485", "--rts-delay-ms", "1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(sim.Device() + ": the device has no RS-485 mode ("), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("leave rs485 off where the adapter switches direction by itself"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace hosttest
