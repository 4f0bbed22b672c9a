// Block reads take nothing from the heap: every command and reply goes through the frame buffer.
// Operations that run out of memory fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mewtocol/address.h"
#include "plugin/mewtocol_protocol.h"
#include "tests/support/fake_host.h"
#include "tests/support/quiet_host.h"
#include "tests/unit/alloc_hook.h"

namespace {

using testing_support::FakeClock;
using testing_support::QuietHost;

TEST(Allocation, BlockReadsUseNoHeap) {
    FakeClock clock;
    QuietHost host;
    korvel::CMewtocolProtocol driver(clock);
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    ASSERT_EQ(driver.Open(), 1);
    ASSERT_EQ(driver.Poll(nullptr), 0);  // the first poll groups the tags

    alloc_hook::StartCounting();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) failures += driver.Poll(nullptr);
    const long allocations = alloc_hook::StopCounting();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(host.m_values, 21 * 1001);
    EXPECT_GT(host.m_reports, 0);
    EXPECT_EQ(allocations, 0);
    driver.Close();
}

}  // namespace

namespace {

// Makes each allocation of Open fail in turn: every failure leaves no port open, nothing leaked
// (the sanitizer build checks) and the open count unchanged, and the next Open works.
TEST(Allocation, OpenFailsCleanlyWhereverMemoryRunsOut) {
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        FakeClock clock;
        QuietHost host;
        korvel::CMewtocolProtocol driver(clock);
        // The field log stays off: without memory it would stay off by itself, and Open succeed.
        driver.SetLogSource({[] { return fieldlog::LoadedSettings{}; }, nullptr});
        driver.SetHost(&host);
        driver.SetSettings("1 9600 1 8 0 1");
        const uint16_t count = driver.GetOpenCount();
        alloc_hook::FailAfter(n);
        const int opened = driver.Open();
        alloc_hook::FailAfter(-1);
        if (!alloc_hook::Failed()) {
            EXPECT_EQ(opened, 1);
            EXPECT_GE(n, 2);  // the frame buffer and the tag records at least
            driver.Close();
            break;
        }
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(host.m_openedPorts, host.m_closedPorts);
        EXPECT_EQ(driver.GetOpenCount(), count);
        EXPECT_EQ(driver.Poll(nullptr), 1);  // no port: a counted failure, no crash
        ASSERT_EQ(driver.Open(), 1);
        EXPECT_EQ(driver.Poll(nullptr), 0);
        driver.Close();
    }
}

fieldlog::LoadedSettings LogInTemporaryFolder() {
    fieldlog::LoadedSettings loaded;
    loaded.settings.strFolder =
        (std::filesystem::temp_directory_path() / "korvel-alloc-log").string();
    loaded.settings.level = fieldlog::Level::kFrames;
    return loaded;
}

// A field log that runs out of memory anywhere in Open stays off or loses lines; the channel
// opens, polls and closes as it would without it.
TEST(Allocation, AFieldLogWithoutMemoryIsNeverInTheWay) {
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        FakeClock clock;
        QuietHost host;
        korvel::CMewtocolProtocol driver(clock);
        driver.SetLogSource({&LogInTemporaryFolder, nullptr});
        driver.SetHost(&host);
        driver.SetSettings("1 9600 1 8 0 1");
        alloc_hook::FailAfter(n);
        const int opened = driver.Open();
        alloc_hook::FailAfter(-1);
        if (opened == 1) {
            EXPECT_EQ(driver.Poll(nullptr), 0);
        }
        driver.Close();
        EXPECT_EQ(host.m_openedPorts, host.m_closedPorts);
        EXPECT_EQ(driver.GetOpenCount(), 0);
        if (!alloc_hook::Failed()) break;
    }
    std::filesystem::remove_all(LogInTemporaryFolder().settings.strFolder);
}

TEST(Allocation, OperationsGiveTheirFailureResult) {
    FakeClock clock;
    korvel::CMewtocolProtocol driver(clock);
    const std::string settings = "2 19200 1 8 0 1 and a tail";  // too long to stay inline
    alloc_hook::FailAfter(0);
    driver.SetSettings(settings.c_str());
    alloc_hook::FailAfter(-1);
    char* kept = driver.EditSettings();  // no dialog here: hands back the settings string
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "");  // nothing changed
    std::free(kept);

    driver.SetSettings(settings.c_str());
    alloc_hook::FailAfter(0);
    char* summary = driver.GetSettingsText();
    alloc_hook::FailAfter(-1);
    EXPECT_TRUE(alloc_hook::Failed());
    EXPECT_EQ(summary, nullptr);
    std::free(summary);
}

}  // namespace

namespace {

TEST(Allocation, AddressParsingUsesNoHeap) {
    std::string longest(256, ' ');
    longest.replace(0, 12, "LD:65535:U32");
    const std::string addresses[] = {"D:100:U16", "R:10.F:BIT", "X : 1 0 . 3 : BIT",
                                     longest,     "Q:1:U16",    std::string(300, 'D')};
    uint16_t area = 0, word = 0, bit = 0, type = 0;
    int parsed = 0;
    alloc_hook::StartCounting();
    for (const std::string& address : addresses) {
        for (const uint16_t kind : {korvel::KIND_ANALOG, korvel::KIND_DIGITAL}) {
            parsed += mewtocol::ParseAddress(kind, address.c_str(), &area, &word, &bit, &type);
        }
    }
    EXPECT_EQ(alloc_hook::StopCounting(), 0);
    EXPECT_EQ(parsed, 8);  // all but "Q" and the single 300-character field, for both kinds
}

}  // namespace
