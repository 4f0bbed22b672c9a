// The gateway's state folder: the lock that keeps a second gateway out and goes with its
// process, and the ids of writes kept across a restart.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "gateway/id_journal.h"
#include "gateway/state_lock.h"

namespace korvelgw {
namespace {

using namespace std::chrono_literals;

// Gives each test its own folder path and removes what is there before and after. The folder
// itself is not created here: the lock makes it where missing, and the journal test creates it
// first.
class StateFolder : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs side by side out of each other's folder.
        m_dir = testing::TempDir() + "state-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string m_dir;
};

TEST_F(StateFolder, ASecondLockIsRefusedNamingTheHolderAndAKilledHolderLeavesItFree) {
    {
        FolderLock first(m_dir + "/a/b");  // made where missing
        // Both locks belong to this process, so the refusal has to work between two objects and
        // not just between two processes.
        try {
            FolderLock second(m_dir + "/a/b");
            FAIL() << "a second lock on one folder";
        } catch (const FolderInUse& e) {
            EXPECT_NE(std::string(e.what()).find(m_dir +
                                                 "/a/b is in use by another gateway, "
                                                 "process " +
                                                 std::to_string(getpid())),
                      std::string::npos)
                << e.what();
        }
    }
    FolderLock again(m_dir + "/a/b");  // freed by the first one's end

    // A holder killed with SIGKILL: the system drops its lock with it.
    int ready[2];
    // The pipe tells the parent when the child has the lock; without it the parent could try the
    // folder too early.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        try {
            FolderLock held(m_dir + "/k");
            (void)!write(ready[1], "1", 1);
            // Holds the lock until the signal comes; SIGKILL then ends the process with no
            // destructor run.
            pause();
        } catch (...) {
        }
        // Leaves without returning into the test, where the child would go on to run TearDown and
        // delete the parent's folder.
        _exit(1);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_THROW(FolderLock(m_dir + "/k"), FolderInUse);
    kill(child, SIGKILL);
    // kill only sends the signal; once waitpid returns the child has ended, so the next try can't
    // come too soon.
    waitpid(child, nullptr, 0);
    EXPECT_NO_THROW(FolderLock(m_dir + "/k"));
    close(ready[0]);
    close(ready[1]);
}

TEST_F(StateFolder, IdsTakenWithinTheWindowAreKnownAfterARestart) {
    const auto start = WallClock::now();
    std::filesystem::create_directories(m_dir);
    {
        IdJournal journal(m_dir, 10s, start);
        IdMemory ids;
        journal.Keep(ids, {});
        EXPECT_TRUE(ids.Remember("p/c/sp/set\nold"));
        journal.Note("p/c/sp/set\nr1", true, start + 8s);
        // A quote and line breaks inside an id must survive a journal that keeps one event per
        // line.
        journal.Note("p/c/sp/set\n多\"行\n", true, start + 9s);
        journal.Note("p/c/sp/set\nback", true, start + 9s);
        journal.Note("p/c/sp/set\nback", false, start + 9s);  // not carried out after all
    }
    {
        std::ofstream torn(m_dir + "/write-ids", std::ios::app);
        torn << "+ 12";  // a kill in the middle of a line
    }
    // Twelve seconds after the start with a ten-second window, r1 is 4 s old and the id after it 3
    // s, so both still count.
    IdJournal journal(m_dir, 10s, start + 12s);
    EXPECT_EQ(journal.Known(),
              (std::vector<std::string>{"p/c/sp/set\nr1", "p/c/sp/set\n多\"行\n"}));
    IdMemory ids;
    journal.Keep(ids, {});
    EXPECT_FALSE(ids.Remember("p/c/sp/set\nr1"));
    EXPECT_TRUE(ids.Remember("p/c/sp/set\nback"));
    EXPECT_TRUE(ids.Remember("p/c/sp/set\nold"));
}

TEST(IdJournalText, SkipsWhatIsNoEventAndKeepsTheNewestTake) {
    const WallClock::time_point now{std::chrono::milliseconds(100000)};
    // With now at 100000 ms and a 5 s window, d's take at 80000 is too old but its later one at
    // 99900 counts. The skipped lines lack a readable time, an id or a known mark, or have a
    // number as id.
    auto live = LiveIds(
        "+ 99000 \"a\"\n+ x \"b\"\n+ 99500\n- \"nothing\"\n? 1 \"c\"\n"
        "+ 80000 \"d\"\n+ 99900 \"d\"\n+ 99950 5\n",
        now, 5s);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].second, "a");
    EXPECT_EQ(live[1].second, "d");
}

}  // namespace
}  // namespace korvelgw
