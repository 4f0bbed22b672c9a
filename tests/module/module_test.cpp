// Drives the built module as a host does: loaded with dlopen, reached only through its three
// exports and the driver interface.
#include <dlfcn.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "abi/protocol_interface.h"
#include "tests/support/fake_host.h"

namespace {

using korvel::IProtocol;
using testing_support::FakeClock;
using testing_support::FakeHost;
using testing_support::MakeTag;
using testing_support::WithBcc;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Module {
  public:
    Module() {
        m_handle = dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        getVersionInfo =
            reinterpret_cast<korvel::GetVersionInfoFn>(dlsym(m_handle, "GetVersionInfo"));
        install = reinterpret_cast<korvel::InstallProtocolFn>(dlsym(m_handle, "InstallProtocol"));
        uninstall =
            reinterpret_cast<korvel::UninstallProtocolFn>(dlsym(m_handle, "UninstallProtocol"));
    }
    ~Module() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    bool Loaded() const { return m_handle && getVersionInfo && install && uninstall; }

    korvel::GetVersionInfoFn getVersionInfo = nullptr;
    korvel::InstallProtocolFn install = nullptr;
    korvel::UninstallProtocolFn uninstall = nullptr;

  private:
    void* m_handle = nullptr;
};

// Takes a string the driver handed out and releases it as a host must, with free().
std::string Take(char* text) {
    if (text == nullptr) return "<null>";
    std::string copy(text);
    std::free(text);
    return copy;
}

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(module.Loaded()) << dlerror(); }
    IProtocol* Install() {
        IProtocol* p = module.install();
        EXPECT_NE(p, nullptr);
        installed.push_back(p);
        return p;
    }
    void TearDown() override {
        for (IProtocol* p : installed) {
            p->Close();
            module.uninstall(p);
        }
    }

    // Hosts outlive TearDown, which closes every object through its host.
    FakeHost& NewHost() { return *hosts.emplace_back(std::make_unique<FakeHost>(clock)); }

    Module module;
    std::vector<IProtocol*> installed;
    FakeClock clock;
    std::vector<std::unique_ptr<FakeHost>> hosts;
};

TEST_F(ModuleTest, VersionRecordBytes) {
    unsigned char buffer[sizeof(korvel::VersionInfo)];
    std::memset(buffer, 0xFF, sizeof buffer);
    ASSERT_EQ(module.getVersionInfo(reinterpret_cast<korvel::VersionInfo*>(buffer)), 0);

    EXPECT_EQ(std::memcmp(buffer, "Mewtocol", 9), 0);
    for (int i = 9; i < 64; ++i) EXPECT_EQ(buffer[i], 0xFF) << "name tail byte " << i;
    // "松下MEWTOCOL协议" in code page 936.
    const unsigned char description[] = {0xCB, 0xC9, 0xCF, 0xC2, 'M',  'E',  'W',  'T', 'O',
                                         'C',  'O',  'L',  0xD0, 0xAD, 0xD2, 0xE9, 0x00};
    EXPECT_EQ(std::memcmp(buffer + 64, description, sizeof description), 0);
    EXPECT_EQ(buffer[81], 0xFF);
    EXPECT_EQ(std::memcmp(buffer + 192, "Vemrak 2004.10.15", 18), 0);
    EXPECT_EQ(buffer[210], 0xFF);
    for (int i = 256; i < 384; ++i) EXPECT_EQ(buffer[i], 0) << "reserved byte " << i;
    const unsigned char tail[] = {0x08, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(buffer + 384, tail, 4), 0);
}

TEST_F(ModuleTest, OpenWithoutHostCallsNothing) {
    IProtocol* p = Install();
    EXPECT_EQ(p->Open(), 0);
    EXPECT_EQ(p->GetOpenCount(), 0);
    module.uninstall(nullptr);  // a null object is ignored
}

TEST_F(ModuleTest, PortFailureReportsStatus4AndFetchesNoTags) {
    FakeHost& host = NewHost();
    host.m_failOpen = true;
    host.m_tagLists[korvel::KIND_ANALOG].tags = {MakeTag("A", "D:1:U16")};
    IProtocol* p = Install();
    p->SetHost(&host);
    EXPECT_EQ(p->Open(), 0);
    EXPECT_EQ(host.m_statuses, std::vector<int>{korvel::STATUS_PORT_FAILED});
    EXPECT_EQ(host.m_tagListCalls, 0);
    EXPECT_EQ(p->GetOpenCount(), 0);
}

TEST_F(ModuleTest, OpenBuildsPortSettingsFromTheSettingsString) {
    FakeHost& host = NewHost();
    IProtocol* p = Install();
    p->SetHost(&host);
    p->SetSettings("2 19200 1 7 2 1");
    ASSERT_EQ(p->Open(), 1);
    ASSERT_EQ(host.m_openSettings.size(), 1u);
    const unsigned char expected[24] = {1, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x4B, 0,    0,
                                        7, 0, 2, 0, 1, 0, 0, 0, 0x00, 0x04, 0x00, 0x02};
    EXPECT_EQ(std::memcmp(&host.m_openSettings[0], expected, 24), 0);
}

TEST_F(ModuleTest, OpenCountFollowsEveryObject) {
    FakeHost& hostA = NewHost();
    FakeHost& hostB = NewHost();
    IProtocol* a = Install();
    IProtocol* b = Install();
    a->SetHost(&hostA);
    b->SetHost(&hostB);
    ASSERT_EQ(a->Open(), 1);
    ASSERT_EQ(b->Open(), 1);
    EXPECT_EQ(a->GetOpenCount(), 2);
    EXPECT_EQ(b->GetOpenCount(), 2);
    EXPECT_EQ(a->Close(), 1);
    EXPECT_EQ(b->GetOpenCount(), 1);
    EXPECT_EQ(a->Close(), 1);  // closing twice closes the port once
    EXPECT_EQ(b->GetOpenCount(), 1);
    EXPECT_EQ(std::count(hostA.m_log.begin(), hostA.m_log.end(), "close-port"), 1);

    // Opening an open object closes its port first: nothing leaks, the count stays true.
    ASSERT_EQ(b->Open(), 1);
    EXPECT_EQ(b->GetOpenCount(), 1);
    EXPECT_EQ(hostB.m_openPorts, 1);
    b->Close();
    EXPECT_EQ(b->GetOpenCount(), 0);
    EXPECT_EQ(hostB.m_openPorts, 0);
}

TEST_F(ModuleTest, APortIsClosedOnlyThroughTheHostThatOpenedIt) {
    FakeHost& first = NewHost();
    FakeHost& second = NewHost();
    IProtocol* p = Install();
    const uint16_t before = p->GetOpenCount();
    p->SetHost(&first);
    ASSERT_EQ(p->Open(), 1);
    p->SetHost(&first);  // the same host again changes nothing
    EXPECT_EQ(first.m_openPorts, 1);

    // Another host takes over: the first host's port is closed through the first host.
    p->SetHost(&second);
    EXPECT_EQ(first.m_openPorts, 0);
    EXPECT_EQ(first.m_log.back(), "close-port");
    EXPECT_EQ(p->GetOpenCount(), before);
    EXPECT_EQ(p->Close(), 1);
    ASSERT_EQ(p->Open(), 1);
    EXPECT_EQ(p->Close(), 1);
    // The second host closed only the port it opened, and never saw the first host's.
    EXPECT_EQ(second.m_openPorts, 0);
    EXPECT_EQ(std::count(second.m_log.begin(), second.m_log.end(), "close-port ?"), 0);
    EXPECT_EQ(std::count(second.m_log.begin(), second.m_log.end(), "close-port"), 1);
    EXPECT_EQ(p->GetOpenCount(), before);

    // No host at all: the port still goes back to the host that opened it.
    p->SetHost(&first);
    ASSERT_EQ(p->Open(), 1);
    p->SetHost(nullptr);
    EXPECT_EQ(first.m_openPorts, 0);
    EXPECT_EQ(p->Close(), 1);
    EXPECT_EQ(p->GetOpenCount(), before);
}

TEST_F(ModuleTest, OpenCountStaysTrueAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<IProtocol*> objects;
    for (int i = 0; i < kThreads; ++i) {
        objects.push_back(Install());
        objects.back()->SetHost(&NewHost());
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([p = objects[i]] {
            for (int round = 0; round < kRounds; ++round) {
                p->Open();
                p->Close();
            }
            p->Open();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(objects[0]->GetOpenCount(), kThreads);
    for (IProtocol* p : objects) p->Close();
    EXPECT_EQ(objects[0]->GetOpenCount(), 0);
}

TEST_F(ModuleTest, TagListsAreAddedAndReleasedWithFree) {
    FakeHost& host = NewHost();
    // Large enough that keeping it would show in the heap figures.
    auto& analog = host.m_tagLists[korvel::KIND_ANALOG];
    analog.tags.assign(2000, korvel::TagDescriptor{});
    analog.tags[0] = MakeTag("Level", "D:100:U16");
    analog.tags[1] = MakeTag("Flow", "D:101:U16");
    host.m_tagLists[korvel::KIND_DIGITAL].nullList = true;
    host.m_tagLists[korvel::KIND_DIGITAL].overrideCount = 5;
    host.m_port.m_responder = [](const std::string&) {
        // Words 100 and 101: 0x1234 and 0x0001, with their check code.
        return testing_support::Reply{testing_support::WithBcc("%01$RD34120100"), 0};
    };

    IProtocol* p = Install();
    p->SetHost(&host);
    p->SetSettings("1 9600 1 8 0 1");
    const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    ASSERT_EQ(p->Open(), 1);
    const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
    EXPECT_EQ(host.m_tagListCalls, 2);
    EXPECT_EQ(p->GetOpenCount(), 1);
    if (!kSanitized) {
        // The 576 000-byte list was released; what remains is the frame buffer and two tags.
        EXPECT_LT(after - std::min(after, before), 64u * 1024u);
    }

    EXPECT_EQ(p->Poll(nullptr), 0);
    EXPECT_EQ(host.m_analog["Level"], 4660.0);
    EXPECT_EQ(host.m_analog["Flow"], 1.0);
    EXPECT_EQ(host.m_analog.size(), 2u);
}

TEST_F(ModuleTest, LoadTagsReplacesOrAppends) {
    FakeHost& host = NewHost();
    host.m_tagLists[korvel::KIND_ANALOG].tags = {MakeTag("Old", "D:1:U16")};
    IProtocol* p = Install();
    p->SetHost(&host);
    p->SetSettings("1 9600 1 8 0 1");
    ASSERT_EQ(p->Open(), 1);
    const korvel::TagDescriptor more[] = {MakeTag("New1", "D:2:U16"), MakeTag("New2", "D:3:U16"),
                                          MakeTag("New3", "D:4:U16")};

    auto polledTags = [&] {
        host.m_port.m_written.clear();
        host.m_analog.clear();
        host.m_port.m_responder = [](const std::string& frame) {
            // Answer any D read with zeros for the words asked.
            const int start = std::stoi(frame.substr(7, 5));
            const int end = std::stoi(frame.substr(12, 5));
            return testing_support::Reply{testing_support::WithBcc(
                "%01$RD" + std::string(4 * static_cast<size_t>(end - start + 1), '0'))};
        };
        p->Poll(nullptr);
        std::string names;
        for (const auto& [name, value] : host.m_analog) names += name + " ";
        return names;
    };

    p->LoadTags(korvel::KIND_ANALOG, nullptr, 5, 1);  // no list: nothing changes
    EXPECT_EQ(polledTags(), "Old ");
    p->LoadTags(korvel::KIND_ANALOG, more, 3, 1);  // appended after grouping: read from now on
    EXPECT_EQ(polledTags(), "New1 New2 New3 Old ");
    p->LoadTags(korvel::KIND_ANALOG, more, 0, 0);  // replace with nothing: empty table
    EXPECT_EQ(polledTags(), "");
    EXPECT_TRUE(host.m_port.m_written.empty());
}

TEST_F(ModuleTest, StringsCrossByValueAndComeBackOnTheCHeap) {
    IProtocol* p = Install();
    EXPECT_EQ(Take(p->GetStoredText()), "");
    std::string text = "opaque host text";
    p->SetStoredText(text.c_str());
    text[0] = 'X';  // the driver kept its own copy
    EXPECT_EQ(Take(p->GetStoredText()), "opaque host text");
    p->SetStoredText(nullptr);
    EXPECT_EQ(Take(p->GetStoredText()), "");
    EXPECT_EQ(p->GetReserved(), 0);

    // Without a dialog toolkit the edit operations behave as a cancelled dialog.
    p->SetSettings("2 19200 1 8 0 1");
    EXPECT_EQ(Take(p->EditSettings()), "2 19200 1 8 0 1");
    p->SetDigitalAddress("R:10.F:BIT");
    EXPECT_EQ(Take(p->EditAnalogAddress()), "R:10.F:BIT");
    EXPECT_EQ(Take(p->EditDigitalAddress()), "R:10.F:BIT");
}

TEST_F(ModuleTest, SettingsSummaryInCodePage936) {
    IProtocol* p = Install();
    // 串口号: 1 / 波特率: 9600 / 校验位: 无校验 / 数据位: 8 / 停止位: 1 / (empty) / 站号: 0
    const std::string expected =
        "\xB4\xAE\xBF\xDA\xBA\xC5: 1\r\n"
        "\xB2\xA8\xCC\xD8\xC2\xCA: 9600\r\n"
        "\xD0\xA3\xD1\xE9\xCE\xBB: \xCE\xDE\xD0\xA3\xD1\xE9\r\n"
        "\xCA\xFD\xBE\xDD\xCE\xBB: 8\r\n"
        "\xCD\xA3\xD6\xB9\xCE\xBB: 1\r\n"
        "\r\n"
        "\xD5\xBE\xBA\xC5: 0\r\n";
    EXPECT_EQ(Take(p->GetSettingsText()), expected);

    // Values that no table lists leave their line blank; parity 2 reads 偶校验.
    p->SetSettings("3 12345 2 9 2 17");
    const std::string summary = Take(p->GetSettingsText());
    EXPECT_NE(summary.find("\xB2\xA8\xCC\xD8\xC2\xCA: \r\n"), std::string::npos);
    EXPECT_NE(summary.find(": \xC5\xBC\xD0\xA3\xD1\xE9\r\n"), std::string::npos);
    EXPECT_NE(summary.find("\xCA\xFD\xBE\xDD\xCE\xBB: \r\n"), std::string::npos);
    EXPECT_NE(summary.find("\xCD\xA3\xD6\xB9\xCE\xBB: 2\r\n"), std::string::npos);
    EXPECT_NE(summary.find("\xD5\xBE\xBA\xC5: 17\r\n"), std::string::npos);
}

// The field log switched on by the environment variable alone, as on a machine without the INI:
// a channel whose controller refuses one block and leaves another unanswered, read back from the
// file line by line.
TEST_F(ModuleTest, FieldLogByTheEnvironmentVariable) {
    std::string folder = (std::filesystem::temp_directory_path() / "korvel-module-log.XXXXXX");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(setenv("KORVEL_MEWTOCOL_LOG", folder.c_str(), 1), 0);
    FakeHost& host = NewHost();
    host.m_tagLists[korvel::KIND_ANALOG].tags = {MakeTag("Refused", "D:100:U16"),
                                                 MakeTag("Silent", "D:200:U16")};
    host.m_port.m_responder =
        [](const std::string& frame) -> std::optional<testing_support::Reply> {
        if (frame.find("RDD00100") != std::string::npos) return {{WithBcc("%05!61")}};
        return std::nullopt;
    };
    IProtocol* p = Install();
    p->SetHost(&host);
    p->SetSettings("3 19200 2 8 0 5");
    ASSERT_EQ(p->Open(), 1);
    for (int i = 0; i < 6; ++i) p->Poll(nullptr);
    p->Close();
    unsetenv("KORVEL_MEWTOCOL_LOG");

    std::ifstream file(folder + "/Korvel_Mewtocol-COM3-05.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        ASSERT_TRUE(line.ends_with("\r")) << line;
        ASSERT_GT(line.size(), 24u);
        lines.push_back(line.substr(24, line.size() - 25));
    }
    std::filesystem::remove_all(folder);
    const std::string summary =
        "串口号: 3; 波特率: 19200; 校验位: 偶校验; 数据位: 8; 停止位: 1; 站号: 5";
    const std::string refusal = "61 数据错误（控制器不接受的字地址、范围或数据）";
    ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "open COM3 station 05: " + summary +
                            "; time-out 400 ms; log failures, 5 files of 1024 KiB in " + folder);
    EXPECT_EQ(lines[1], "failed RDD0010000100: controller_error " + refusal);
    EXPECT_EQ(lines[2], "set aside D100: error " + refusal + "; asked again every 60 s");
    EXPECT_EQ(lines[3], "failed RDD0020000200: no_reply 超时内无应答");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "status 1 communication bad"), lines.end());
    EXPECT_EQ(lines.back(), "close COM3 station 05: " + summary);
}

// A host that unloads the module without closing a driver object whose field log runs: the
// module stops the log's writer as it goes, so that no thread runs on in code that is gone, and
// what was queued is in the file. In a child process, which a crash would end.
TEST(ModuleUnload, WithoutCloseStopsARunningFieldLogFirst) {
    std::string folder = (std::filesystem::temp_directory_path() / "korvel-unload-log.XXXXXX");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    EXPECT_EXIT(
        {
            setenv("KORVEL_MEWTOCOL_LOG", folder.c_str(), 1);
            void* handle = dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) _exit(10);
            auto install =
                reinterpret_cast<korvel::InstallProtocolFn>(dlsym(handle, "InstallProtocol"));
            FakeClock clock;
            FakeHost host(clock);
            host.m_tagLists[korvel::KIND_ANALOG].tags = {MakeTag("Silent", "D:200:U16")};
            IProtocol* p = install();
            p->SetHost(&host);
            p->SetSettings("1 9600 1 8 0 1");
            if (p->Open() != 1) _exit(11);
            p->Poll(nullptr);
            dlclose(handle);
            // Still loaded, the run would prove nothing.
            if (dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) _exit(12);
            // A writer left running wakes within a second, in code no longer mapped.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream file(folder + "/Korvel_Mewtocol-COM1-01.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    EXPECT_NE(text.find("open COM1 station 01: "), std::string::npos) << text;
    EXPECT_NE(text.find("failed RDD0020000200: no_reply"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\n")) << text;
}

}  // namespace
