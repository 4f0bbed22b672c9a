// The simulator in the caller's process: replies come when they would come on a line, in order,
// one at a time.
#include "sim/inprocess.h"

#include <gtest/gtest.h>

#include "sim/codec.h"

namespace mewsim {
namespace {

using Clock = InProcessSimulator::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

std::string Take(InProcessSimulator& sim, Clock::time_point now) {
    std::string out(sim.Available(now), '\0');
    out.resize(sim.Receive(out.data(), out.size(), now));
    return out;
}

SimOptions Quiet() {
    SimOptions options;
    options.demo = false;
    return options;
}

TEST(InProcessSimulator, AnswersAfterTheReplyDelayWhatTheControllerAnswers) {
    SimOptions options = Quiet();
    options.responseDelayMs = 50;
    InProcessSimulator sim(options);
    sim.line().First().memory().SetWord(Area::D, 100, 0x1234);
    const std::string command = SealFrame("%01#RDD0010000100");
    Controller reference(Quiet());
    reference.memory().SetWord(Area::D, 100, 0x1234);
    const std::string expected = reference.HandleFrame(command);
    ASSERT_FALSE(expected.empty());

    const auto t0 = Clock::now();
    // The frame in two pieces; nothing comes before it is whole and the delay is over.
    sim.Send(command.substr(0, 5), t0);
    EXPECT_EQ(sim.Available(t0 + milliseconds(100)), 0u);
    sim.Send(command.substr(5), t0 + milliseconds(100));
    EXPECT_EQ(sim.Available(t0 + milliseconds(149)), 0u);
    // Taken in parts, as a host reading a few bytes at a time would.
    char part[4];
    ASSERT_EQ(sim.Receive(part, sizeof part, t0 + milliseconds(150)), 4u);
    EXPECT_EQ(std::string(part, 4) + Take(sim, t0 + milliseconds(150)), expected);
    EXPECT_EQ(sim.Available(t0 + milliseconds(1000)), 0u);
}

TEST(InProcessSimulator, PacedRepliesArriveCharacterByCharacterAndOneAfterTheOther) {
    SimOptions options = Quiet();
    options.paceBaud = 10000;  // 10 bits a character: 1 ms each
    options.bitsPerChar = 10;
    InProcessSimulator sim(options);
    const std::string first = SealFrame("%01#RDD0000000000");
    const std::string second = SealFrame("%01#RDD0000100001");
    const auto t0 = Clock::now();
    sim.Send(first + second, t0);  // both at once: the second waits for the line
    Controller reference(Quiet());
    const size_t length = reference.HandleFrame(first).size();
    ASSERT_EQ(length, reference.HandleFrame(second).size());
    EXPECT_EQ(Take(sim, t0 + microseconds(2500)).size(), 2u);
    std::string rest = Take(sim, t0 + milliseconds(length));
    EXPECT_EQ(rest.size(), length - 2);
    EXPECT_EQ(rest.back(), '\r');
    // The second reply starts when the first has arrived.
    EXPECT_EQ(Take(sim, t0 + milliseconds(length) + microseconds(900)), "");
    EXPECT_EQ(Take(sim, t0 + milliseconds(2 * length)).size(), length);
}

TEST(InProcessSimulator, StaysSilentForOtherStationsAndNoise) {
    InProcessSimulator sim(Quiet());
    const auto t0 = Clock::now();
    sim.Send("garbage\r" + SealFrame("%02#RDD0000000000"), t0);
    EXPECT_EQ(sim.Available(t0 + milliseconds(500)), 0u);
    // The line is still in step: the next frame for us is answered.
    sim.Send(SealFrame("%01#RDD0000000000"), t0 + milliseconds(500));
    EXPECT_EQ(Take(sim, t0 + milliseconds(500)).rfind("%01$RD", 0), 0u);
}

}  // namespace
}  // namespace mewsim
