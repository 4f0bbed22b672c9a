/*
 * Checks how a received byte stream becomes command frames and how reply characters are spread
 * over time. FrameAssembler is fed chunks of any size and hands back whole frames without their
 * CR, which a Controller can then answer. CharTime turns line settings into the duration of one
 * character, and CharsOnLine and ReplySchedule use it to tell how many characters have arrived by
 * a given moment. Times are passed in as values, so no test waits.
 */
#include "sim/link.h"

#include <gtest/gtest.h>

#include "sim/controller.h"

namespace mewsim {
namespace {

using Frames = std::vector<std::string>;

TEST(FrameAssembler, CutsTheStreamAtCarriageReturns) {
    struct {
        const char* name;
        // Chunks go to one assembler in order, so a frame may span several. The noise case passes
        // its length, 10, because the text contains a NUL that would otherwise end the string
        // early.
        std::vector<std::string> chunks;
        Frames frames;
    } cases[] = {
        {"one", {"%01#RCSX0000**\r"}, {"%01#RCSX0000**"}},
        {"split", {"%01#RC", "SX00", "00**\r"}, {"%01#RCSX0000**"}},
        {"two at once", {"%01#A\r%01#B\r"}, {"%01#A", "%01#B"}},
        {"noise before start", {std::string("\n\0zz%01#A\r", 10)}, {"%01#A"}},
        {"start over on new %", {"%01#RDD00", "%01#B\r"}, {"%01#B"}},
        {"CR outside a frame", {"\r\r", "%01#A\r"}, {"%01#A"}},
        {"unfinished", {"%01#A"}, {}},
    };
    for (const auto& c : cases) {
        FrameAssembler a;
        Frames got;
        for (const auto& chunk : c.chunks) {
            for (auto& f : a.Feed(chunk)) got.push_back(f);
        }
        EXPECT_EQ(got, c.frames) << c.name;
    }
}

TEST(FrameAssembler, RunawayFrameIsStillAnsweredTooLong) {
    FrameAssembler a;
    Frames frames = a.Feed("%01#RDD" + std::string(5000, '0') + "\r");
    ASSERT_EQ(frames.size(), 1u);
    // The 5007 characters before the CR are cut to kCap, but the frame is still delivered, so the
    // controller can reply with error 27 (BCC 00) instead of staying silent.
    EXPECT_EQ(frames[0].size(), FrameAssembler::kCap);
    SimOptions o;
    o.demo = false;
    EXPECT_EQ(Controller(o).HandleFrame(frames[0]), "%01!2700\r");
}

TEST(Pacing, CharacterTimeFollowsBaudAndFrameBits) {
    using std::chrono::nanoseconds;
    // Bits divided by baud, rounded down to whole nanoseconds: 10 / 9600 s is 1,041,666.67 ns.
    EXPECT_EQ(CharTime(9600, 10), nanoseconds(1'041'666));
    EXPECT_EQ(CharTime(9600, 11), nanoseconds(1'145'833));
    EXPECT_EQ(CharTime(115200, 10), nanoseconds(86'805));
    const nanoseconds ct = CharTime(9600, 10);
    EXPECT_EQ(CharsOnLine(nanoseconds(0), ct), 0u);
    EXPECT_EQ(CharsOnLine(ct - nanoseconds(1), ct), 0u);  // the first is still on the line
    EXPECT_EQ(CharsOnLine(ct, ct), 1u);
    EXPECT_EQ(CharsOnLine(ct * 17, ct), 17u);
    // A time before the start counts as zero characters and must not wrap to a huge unsigned
    // number.
    EXPECT_EQ(CharsOnLine(nanoseconds(-5), ct), 0u);
}

TEST(Pacing, ReplyCharactersBecomeDueOneCharacterTimeApart) {
    using std::chrono::nanoseconds;
    const auto t0 = ReplySchedule::Clock::time_point() + std::chrono::seconds(100);
    const nanoseconds ct = CharTime(9600, 10);
    ReplySchedule paced{t0, ct, 13};
    EXPECT_EQ(paced.DueBy(t0 - nanoseconds(1)), 0u);
    EXPECT_EQ(paced.DueBy(t0), 0u);
    EXPECT_EQ(paced.NextAt(0), t0 + ct);
    EXPECT_EQ(paced.DueBy(t0 + ct), 1u);
    // After five and a half character times five have arrived; the sixth is due at t0 + 6 * ct.
    EXPECT_EQ(paced.DueBy(t0 + ct * 5 + ct / 2), 5u);
    EXPECT_EQ(paced.NextAt(5), t0 + ct * 6);
    EXPECT_EQ(paced.DueBy(t0 + ct * 13), 13u);
    // The count stops at the reply's length, 13, however late the question is asked.
    EXPECT_EQ(paced.DueBy(t0 + ct * 1000), 13u);

    // A character time of zero means no pacing: the whole reply is due at t0, and nothing may be
    // divided by that zero.
    ReplySchedule unpaced{t0, nanoseconds(0), 13};
    EXPECT_EQ(unpaced.DueBy(t0 - nanoseconds(1)), 0u);
    EXPECT_EQ(unpaced.NextAt(0), t0);
    EXPECT_EQ(unpaced.DueBy(t0), 13u);
}

}  // namespace
}  // namespace mewsim
