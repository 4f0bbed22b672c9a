/*
 * Tests the record encoding and the spool that keeps such records in segment files. The encoding
 * test feeds DecodeRecord whole, truncated and altered bytes. The spool tests share one pattern:
 * append records whose payload is built from their number, take entries in order, acknowledge them
 * by their end position, then look at the counters, the next take or the files left. A restart is
 * played by opening a second Spool on the same directory.
 */
#include "gateway/spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace korvelgw {
namespace {

TEST(SpoolRecord, RoundTripsAndTellsATornOrDamagedRecord) {
    SpoolRecord record{42, "plant/c/batch", R"({"seq":42})"};
    std::string bytes = EncodeRecord(record);
    // The extra bytes stand for a following record: decoding must stop at the record's own end and
    // report that size.
    DecodedRecord decoded = DecodeRecord(bytes + "next");
    ASSERT_EQ(decoded.status, DecodeStatus::kOk);
    EXPECT_EQ(decoded.size, bytes.size());
    EXPECT_EQ(decoded.record.seq, 42u);
    EXPECT_EQ(decoded.record.topic, record.topic);
    EXPECT_EQ(decoded.record.payload, record.payload);
    // Every proper prefix, the empty one included, must read as incomplete and not as corrupt,
    // which is what tells a cut-off write from damage.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_EQ(DecodeRecord(bytes.substr(0, cut)).status, DecodeStatus::kIncomplete) << cut;
    }
    for (size_t at : {size_t{4}, size_t{9}, bytes.size() - 1}) {
        std::string flipped = bytes;
        flipped[at] ^= 0x20;
        EXPECT_EQ(DecodeRecord(flipped).status, DecodeStatus::kCorrupt) << at;
    }
    std::string huge = bytes;
    huge[3] = '\x7F';  // a length beyond the bound
    EXPECT_EQ(DecodeRecord(huge).status, DecodeStatus::kCorrupt);
    EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
}

class SpoolFiles : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep test programs running side by side out of each other's
        // files.
        m_dir = testing::TempDir() + "spool-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static void Append(Spool& spool, const std::string& topic, int count) {
        for (int i = 0; i < count; ++i) {
            // The payload repeats the number the spool hands out, so a test can check that the two
            // stay together.
            spool.Append(topic, [](uint64_t seq) { return "p" + std::to_string(seq); });
        }
    }
    static std::vector<uint64_t> Seqs(const std::vector<SpoolEntry>& entries) {
        std::vector<uint64_t> out;
        for (const auto& e : entries) out.push_back(e.record.seq);
        return out;
    }
    std::string m_dir;
};

TEST_F(SpoolFiles, KeepsOrderAcrossSegmentsAndResendsWhatWasNotAcknowledged) {
    Spool spool(m_dir, 100, 64);  // tiny segments: a few records each
    Append(spool, "t", 10);
    auto first = spool.Take(4);
    EXPECT_EQ(Seqs(first), (std::vector<uint64_t>{1, 2, 3, 4}));
    spool.Acknowledge(first[0].end);
    spool.Acknowledge(first[1].end);
    spool.Rewind();  // the connection dropped with 3 and 4 unacknowledged
    auto again = spool.Take(100);
    EXPECT_EQ(Seqs(again), (std::vector<uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(again[0].record.payload, "p3");
    // Ten appended less two acknowledged; entries taken but not acknowledged still count as
    // pending.
    EXPECT_EQ(spool.Counters().pending, 8u);
}

TEST_F(SpoolFiles, SurvivesARestartWithATornTailAndGoesOnCounting) {
    {
        Spool spool(m_dir, 100);
        Append(spool, "a", 5);
        Append(spool, "b", 2);
        auto taken = spool.Take(2);
        spool.Acknowledge(taken[0].end);
        spool.Acknowledge(taken[1].end);
        spool.Checkpoint();
        Append(spool, "a", 1);
        // Ends without a checkpoint: acknowledged later than the cursor says count again.
    }
    // A write that a kill cut short.
    std::string segment;
    // Directory order is unspecified, so this counts on the default segment size keeping these few
    // records in one file.
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
        if (e.path().extension() == ".seg") segment = e.path().string();
    }
    std::string torn = EncodeRecord({99, "a", "torn"});
    std::ofstream(segment, std::ios::app | std::ios::binary) << torn.substr(0, torn.size() - 3);

    Spool spool(m_dir, 100);
    EXPECT_EQ(spool.Counters().damaged, 1u);
    auto rest = spool.Take(100);
    // Numbers run per topic while the order is that of appending: what is left of a's first five,
    // b's two, then a's sixth.
    EXPECT_EQ(Seqs(rest), (std::vector<uint64_t>{3, 4, 5, 1, 2, 6}));
    EXPECT_EQ(spool.Counters().pending, 6u);
    Append(spool, "a", 1);
    Append(spool, "b", 1);
    auto next = spool.Take(100);
    ASSERT_EQ(next.size(), 2u);
    // Topic a had reached 6; the torn record's 99 must not move the count.
    EXPECT_EQ(next[0].record.seq, 7u);  // numbers go on from the last one given
    EXPECT_EQ(next[1].record.seq, 3u);
}

TEST_F(SpoolFiles, HoldsAtMostTheLimitAndCountsTheRest) {
    Spool spool(m_dir, 3);
    Append(spool, "t", 5);
    SpoolCounters counters = spool.Counters();
    EXPECT_EQ(counters.pending, 3u);
    EXPECT_EQ(counters.overflow, 2u);
    auto taken = spool.Take(10);
    EXPECT_EQ(Seqs(taken), (std::vector<uint64_t>{1, 2, 3}));
    // Frees one of the three places, so the next append is accepted.
    spool.Acknowledge(taken[0].end);
    Append(spool, "t", 1);
    EXPECT_EQ(spool.Take(10).back().record.seq, 4u);  // no number spent on what was refused
}

TEST_F(SpoolFiles, AcknowledgedSegmentsAreRemovedAtTheCheckpoint) {
    Spool spool(m_dir, 1000, 64);
    Append(spool, "t", 20);
    for (const auto& entry : spool.Take(20)) spool.Acknowledge(entry.end);
    spool.Checkpoint();
    size_t segments = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
        segments += e.path().extension() == ".seg";
    }
    // One segment stays even when nothing is pending.
    EXPECT_EQ(segments, 1u);
    EXPECT_EQ(spool.Counters().pending, 0u);
}

}  // namespace
}  // namespace korvelgw
