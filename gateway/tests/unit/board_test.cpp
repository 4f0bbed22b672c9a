#include "gateway/board.h"

#include <gtest/gtest.h>

namespace korvelgw {
namespace {

using Steady = std::chrono::steady_clock;

std::vector<std::string> Topics(const std::vector<TagBoard::Ready>& ready) {
    std::vector<std::string> out;
    for (const auto& r : ready) out.push_back(r.topic);
    return out;
}

TEST(TagBoard, KeepsTheNewestMessagePerTagInTheOrderTheyChanged) {
    TagBoard board;
    size_t a = board.Add(0, "p/c/a", "D:0:U16", 3, {});
    size_t b = board.Add(0, "p/c/b", "D:1:U16", 3, {});
    Steady::time_point t{};
    board.Offer(b, 1, WallClock::now(), t);
    board.Offer(a, 1, WallClock::now(), t);
    board.Offer(b, 2, WallClock::now(), t);  // replaces b's waiting message, keeps its place
    board.Offer(a, 1, WallClock::now(), t);  // no change
    auto ready = board.Take(10);
    EXPECT_EQ(Topics(ready), (std::vector<std::string>{"p/c/b", "p/c/a"}));
    EXPECT_EQ(ready[0].message.value, 2);
    EXPECT_TRUE(ready[0].message.good);
    BoardCounters counters = board.Counters();
    // The three are b=1, a=1 and b=2: a replacement counts as queued and also as coalesced, while
    // the repeated a=1 counts as neither.
    EXPECT_EQ(counters.queued, 3u);
    EXPECT_EQ(counters.coalesced, 1u);
    EXPECT_TRUE(board.Take(10).empty());
}

TEST(TagBoard, ADeadLineMarksEveryTagOfItsChannelBadOnceWithItsLastValue) {
    TagBoard board;
    size_t a = board.Add(0, "p/c/a", "D:0:U16", 3, {});
    board.Add(0, "p/c/never", "D:1:U16", 3, {});
    // A tag of channel 1, there to show that MarkBad(0) leaves other channels alone.
    board.Add(1, "p/other/x", "D:0:U16", 3, {});
    board.Offer(a, 42, WallClock::now(), Steady::now());
    // Takes the good 42 out first, so that the next Take shows only what MarkBad queued.
    board.Take(10);
    board.MarkBad(0);
    board.MarkBad(0);  // a second report changes nothing
    auto ready = board.Take(10);
    ASSERT_EQ(Topics(ready), (std::vector<std::string>{"p/c/a", "p/c/never"}));
    EXPECT_FALSE(ready[0].message.good);
    EXPECT_EQ(ready[0].message.value, 42);
    EXPECT_TRUE(ready[0].message.known);
    EXPECT_FALSE(ready[1].message.known);  // published as null, bad
    // The next value read is good again, even when it is the same.
    board.Offer(a, 42, WallClock::now(), Steady::now());
    ready = board.Take(10);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].message.good);
}

TEST(TagBoard, ANewConnectionGetsEveryTagThatHadAMessage) {
    TagBoard board;
    size_t a = board.Add(0, "p/c/a", "D:0:U16", 3, {});
    board.Add(0, "p/c/b", "D:1:U16", 3, {});
    board.Offer(a, 1, WallClock::now(), Steady::now());
    board.Take(10);
    // b never had a message, so only a comes back, although Take had already handed it out.
    board.Requeue();
    EXPECT_EQ(Topics(board.Take(10)), std::vector<std::string>{"p/c/a"});
}

// A channel stopped by a reload: each tag bad once, the slot freed only when the broker took that
// message (sent again after a lost connection until then), then reused.
TEST(TagBoard, ARetiredChannelsTagsGoBadOnceAndLeaveTheBoardWhenAcknowledged) {
    TagBoard board;
    size_t a = board.Add(7, "p/gone/a", "D:0:U16", 3, {});
    size_t other = board.Add(8, "p/keep/x", "D:0:U16", 3, {});
    board.Offer(a, 42, WallClock::now(), Steady::now());
    board.Take(10);
    board.Retire(7, true);
    board.Offer(a, 43, WallClock::now(), Steady::now());  // too late: the channel is stopped
    board.MarkBad(7);
    auto ready = board.Take(10);
    ASSERT_EQ(Topics(ready), std::vector<std::string>{"p/gone/a"});
    EXPECT_FALSE(ready[0].message.good);
    EXPECT_EQ(ready[0].message.value, 42);
    EXPECT_TRUE(ready[0].retiring);
    board.Requeue();  // the connection was lost before the acknowledgement
    ready = board.Take(10);
    ASSERT_EQ(Topics(ready), std::vector<std::string>{"p/gone/a"});
    board.Release(ready[0].slot, ready[0].generation);
    board.Requeue();
    EXPECT_TRUE(board.Take(10).empty());
    EXPECT_EQ(board.Add(9, "p/new/y", "D:0:U16", 3, {}), a);  // the slot again
    board.Offer(other, 1, WallClock::now(), Steady::now());
    EXPECT_EQ(Topics(board.Take(10)), std::vector<std::string>{"p/keep/x"});
}

// A channel restarted by a reload keeps its topics in one slot each: the waiting bad message is
// replaced by the new channel's first value; an acknowledgement of the old message frees nothing.
TEST(TagBoard, ARestartedChannelTakesOverItsTopics) {
    TagBoard board;
    size_t a = board.Add(1, "p/c/a", "D:0:U16", 3, {});
    size_t gone = board.Add(1, "p/c/gone", "D:1:U16", 3, {});
    board.Offer(a, 5, WallClock::now(), Steady::now());
    board.Offer(gone, 6, WallClock::now(), Steady::now());
    board.Take(10);
    board.Retire(1, true);
    auto bad = board.Take(1);  // p/c/a's bad message in flight
    ASSERT_EQ(Topics(bad), std::vector<std::string>{"p/c/a"});
    EXPECT_EQ(board.Add(2, "p/c/a", "D:0:U16", 3, {}), a);
    board.Release(bad[0].slot, bad[0].generation);  // the old channel's: the slot is the new one's
    board.Offer(a, 5, WallClock::now(), Steady::now());  // good again, though the same value
    auto ready = board.Take(10);
    ASSERT_EQ(Topics(ready), (std::vector<std::string>{"p/c/gone", "p/c/a"}));
    EXPECT_FALSE(ready[0].message.good);
    EXPECT_TRUE(ready[1].message.good);
    EXPECT_FALSE(ready[1].retiring);

    // Without per-tag topics nothing is published: the slots are free at once.
    TagBoard batches;
    size_t b = batches.Add(3, "p/d/b", "D:0:U16", 3, {});
    batches.Retire(3, false);
    EXPECT_TRUE(batches.Take(10).empty());
    EXPECT_EQ(batches.Add(4, "p/e/c", "D:0:U16", 3, {}), b);
}

}  // namespace
}  // namespace korvelgw
