// The field log of a driver object on a fake host: the lines of a channel with faults, read back
// from the files, and a log whose folder cannot be written, which changes nothing the host sees.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fieldlog/settings.h"
#include "tests/unit/engine_fixture.h"

namespace {

using testing_support::MakeTag;
using testing_support::WithBcc;

// The settings the next Open takes; a plain function pointer carries no state of its own.
fieldlog::LogSettings g_logSettings;

fieldlog::LoadedSettings TestSettings() {
    return {g_logSettings, {"Korvel_Mewtocol.ini line 3: unknown key \"colour\" ignored"}};
}

class FieldLogTest : public testing_support::EngineTest {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvel-log.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        g_logSettings = {m_folder + "/logs", fieldlog::Level::kFrames, 4, 3};
        driver.SetLogSource({&TestSettings, nullptr});
    }
    void TearDown() override {
        driver.Close();
        std::filesystem::remove_all(m_folder);
    }

    // The lines of the file being written, without their timestamps.
    std::vector<std::string> Lines(const std::string& name = "Korvel_Mewtocol-COM1-01.log") {
        std::ifstream file(m_folder + "/logs/" + name, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        std::vector<std::string> lines;
        const std::string text = bytes.str();
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                lines.push_back("unterminated: " + text.substr(start));
                break;
            }
            lines.push_back(text.substr(start + 24, end - start - 24));
            start = end + 2;
        }
        return lines;
    }

    std::string m_folder;
};

TEST_F(FieldLogTest, AChannelWithFaultsLineByLine) {
    Open({MakeTag("Level", "D:100:U16")});
    host.m_port.Script({WithBcc("%01$RD3412")});
    driver.Poll(nullptr);
    host.m_port.Script({"%01$RD34\x8F"});  // garbled, and short: the time-out passes
    driver.Poll(nullptr);
    host.m_port.Script({WithBcc("%01!61")});  // the controller refuses D100
    driver.Poll(nullptr);
    driver.SetSettings("2 19200 2 8 0 1");  // for the next Open: the close line keeps the old
    driver.Close();

    const std::string summary =
        "串口号: 1; 波特率: 9600; 校验位: 奇校验; 数据位: 8; 停止位: 1; 站号: 1";
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 7u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "open COM1 station 01: " + summary +
                            "; time-out 400 ms; log frames, 3 files of 4 KiB in " + m_folder +
                            "/logs");
    EXPECT_EQ(lines[1], "Korvel_Mewtocol.ini line 3: unknown key \"colour\" ignored");
    EXPECT_EQ(lines[2],
              "> %01#RDD0010000100"
              "55<CR>");
    EXPECT_EQ(lines[3], "< %01$RD3412" + WithBcc("%01$RD3412").substr(10, 2) + "<CR>");
    EXPECT_EQ(lines[4],
              "> %01#RDD0010000100"
              "55<CR>");
    EXPECT_EQ(lines[5], "< %01$RD34<8F>");
    EXPECT_EQ(lines[6], "failed RDD0010000100: incomplete 超时内应答不完整");
    const std::string refusal = "61 数据错误（控制器不接受的字地址、范围或数据）";
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "failed RDD0010000100: controller_error " + refusal),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "set aside D100: error " + refusal + "; asked again every 60 s"),
              lines.end());
    EXPECT_EQ(lines.back(), "close COM1 station 01: " + summary);
}

// Named, and told when they change: a healthy channel reports "good" every eight transactions.
TEST_F(FieldLogTest, StatusReportsAreNamedAndToldWhenTheyChange) {
    Open({MakeTag("Level", "D:100:U16")});
    g_logSettings.level = fieldlog::Level::kFailures;
    driver.Close();
    ASSERT_EQ(driver.Open(), 1);  // the settings are read at every Open
    auto answer = [](const std::string&) {
        return std::optional<testing_support::Reply>{{WithBcc("%01$RD3412")}};
    };
    host.m_port.m_responder = answer;
    for (int i = 0; i < 17; ++i) driver.Poll(nullptr);
    host.m_port.m_responder = nullptr;
    for (int i = 0; i < 5; ++i) driver.Poll(nullptr);
    host.m_port.m_responder = answer;
    for (int i = 0; i < 12; ++i) driver.Poll(nullptr);
    driver.Close();
    EXPECT_EQ(host.m_statuses, (std::vector<int>{8, 8, 1, 8}));
    std::vector<std::string> statuses;
    for (const std::string& line : Lines()) {
        if (line.starts_with("status")) statuses.push_back(line);
        EXPECT_FALSE(line.starts_with(">") || line.starts_with("<")) << "frames at failures";
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"status 8 communication good", "status 1 communication bad",
                                        "status 8 communication good"}));
}

// A station that stops answering, its tags in several blocks: the first time-out in full, one
// line when it counts as silent, none for every further time-out, one when it answers again.
TEST_F(FieldLogTest, ASilentStationIsToldOnceAndItsReturnToo) {
    g_logSettings.level = fieldlog::Level::kFailures;
    Open({MakeTag("A", "D:100:U16"), MakeTag("B", "D:2000:U16"), MakeTag("C", "D:4000:U16")});
    for (int i = 0; i < 12; ++i) driver.Poll(nullptr);
    host.m_port.m_responder = [](const std::string&) {
        return std::optional<testing_support::Reply>{{WithBcc("%01$RD3412")}};
    };
    for (int i = 0; i < 3; ++i) driver.Poll(nullptr);
    driver.Close();
    std::vector<std::string> told;
    for (const std::string& line : Lines()) {
        if (!line.starts_with("open") && !line.starts_with("close") &&
            !line.starts_with("status") && !line.starts_with("Korvel_Mewtocol.ini")) {
            told.push_back(line);
        }
    }
    ASSERT_EQ(told.size(), 3u) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(told[0].starts_with("failed RDD")) << told[0];
    EXPECT_TRUE(told[0].ends_with(": no_reply 超时内无应答")) << told[0];
    EXPECT_TRUE(told[1].starts_with("no reply from station 1 since ")) << told[1];
    EXPECT_NE(told[1].find(" (3 time-outs): check power, cable, baud rate and station; 站号 1 自 "),
              std::string::npos)
        << told[1];
    EXPECT_TRUE(told[2].starts_with("station 1 answers again after 12 time-outs since "))
        << told[2];
}

TEST_F(FieldLogTest, APortThatDoesNotOpenIsTold) {
    host.m_failOpen = true;
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    EXPECT_EQ(driver.Open(), 0);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("open COM1 station 01: "));
    EXPECT_EQ(lines[2], "status 4 port open failed");
    EXPECT_TRUE(lines[3].starts_with("close COM1 station 01: "));
    EXPECT_EQ(driver.FieldLog(), nullptr);
}

TEST_F(FieldLogTest, TwoObjectsOnOnePortAndStationWriteFilesOfTheirOwn) {
    Open({MakeTag("Level", "D:100:U16")});
    testing_support::FakeHost otherHost(clock);
    korvel::CMewtocolProtocol other(clock);
    other.SetLogSource({&TestSettings, nullptr});
    other.SetHost(&otherHost);
    other.SetSettings("1 9600 1 8 0 1");
    ASSERT_EQ(other.Open(), 1);
    other.Close();
    driver.Close();
    EXPECT_EQ(Lines().size(), 3u);  // open, the INI's note, close
    EXPECT_EQ(Lines("Korvel_Mewtocol-COM1-01-2.log").size(), 3u);
}

// On the machine's own disk: the newest lines in the file being written, the set within its bound.
TEST_F(FieldLogTest, RealFilesRotateWithinTheirBound) {
    Open({MakeTag("Level", "D:100:U16")});
    host.m_port.m_responder = [](const std::string&) {
        return std::optional<testing_support::Reply>{{WithBcc("%01$RD3412")}};
    };
    for (int i = 0; i < 300; ++i) driver.Poll(nullptr);  // about 30 KiB of lines
    driver.Close();
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder + "/logs")) {
        ++files;
        EXPECT_LE(entry.file_size(), 4096u) << entry.path();
    }
    EXPECT_EQ(files, 3u);
    EXPECT_GT(std::filesystem::file_size(m_folder + "/logs/Korvel_Mewtocol-COM1-01.2.log"), 4000u);
    EXPECT_TRUE(Lines().back().starts_with("close COM1 station 01: "));
}

// The engine reads a reply as it comes: the log tells whole frames, and what came without its CR
// once the next command goes out.
TEST_F(FieldLogTest, RepliesReadInPiecesAreToldAsFrames) {
    {
        const std::unique_ptr<korvel::CFieldLog> log =
            korvel::CFieldLog::Start(g_logSettings, 1, 1, {});
        ASSERT_NE(log, nullptr);
        log->OnSent("%01#RDD0010000100**\r");
        log->OnReceived("%01$R");
        log->OnReceived("D3412**\r%01");
        log->OnReceived("$RD");
        log->OnSent("%01#RCSX0000**\r");
        log->OnReceived("%01$RC0**\r");
    }
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"> %01#RDD0010000100**<CR>", "< %01$RD3412**<CR>",
                                        "< %01$RD", "> %01#RCSX0000**<CR>", "< %01$RC0**<CR>"}));
}

// What the host sees of a run of polls with faults.
std::vector<std::string> RunWithFaults(const std::string& folder) {
    testing_support::FakeClock clock;
    testing_support::FakeHost host(clock);
    korvel::CMewtocolProtocol driver(clock);
    g_logSettings = {folder, fieldlog::Level::kFrames, 4, 2};
    driver.SetLogSource({&TestSettings, nullptr});
    host.m_tagLists[korvel::KIND_ANALOG].tags = {MakeTag("Level", "D:100:U16")};
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    EXPECT_EQ(driver.Open(), 1);
    int step = 0;
    host.m_port.m_responder = [&step](const std::string&) -> std::optional<testing_support::Reply> {
        if (++step % 3 == 0) return std::nullopt;
        return testing_support::Reply{WithBcc(step % 3 == 1 ? "%01$RD3412" : "%01!53")};
    };
    for (int i = 0; i < 30; ++i) driver.Poll(nullptr);
    driver.Close();
    host.m_log.push_back("slept " + std::to_string(clock.m_micros));
    return host.m_log;
}

TEST_F(FieldLogTest, AFolderThatCannotBeWrittenChangesNothingTheHostSees) {
    const std::string blocked = m_folder + "/file";
    std::ofstream(blocked) << "a file where the folder should be";
    const std::vector<std::string> withLog = RunWithFaults(blocked + "/logs");
    g_logSettings.strFolder.clear();
    const std::vector<std::string> withoutLog = RunWithFaults("");
    EXPECT_EQ(withLog, withoutLog);
    // The run had values and faults to tell.
    EXPECT_NE(std::find(withLog.begin(), withLog.end(), "analog Level=4660"), withLog.end());
    EXPECT_NE(std::find(withLog.begin(), withLog.end(), "status 1,0"), withLog.end())
        << ::testing::PrintToString(withLog);
}

}  // namespace
