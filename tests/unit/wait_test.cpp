// How the engine waits for a reply: when it looks at the link, how late it sees a complete
// reply or a frame that ends early, how often it asks an idle line, and that the time-out means
// what it says. A line of the test's own delivers a reply character by character at its rate, on
// the test's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "mewtocol/engine.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_host.h"

namespace {

using mewtocol::Arrival;
using mewtocol::CharNanos;
using mewtocol::MAX_LOOK_STEP_US;
using mewtocol::QUIET_LOOK_DIVISOR;
using mewtocol::ReceiveReply;
using mewtocol::SPARSE_TIMEOUT_DIVISOR;
using testing_support::FakeClock;
using testing_support::PrintTo;

// `text`, its first character `firstAt` µs after the start, then one every `charNanos` ns.
class PacedLine final : public mewtocol::ILink {
  public:
    PacedLine(FakeClock& clock, uint64_t firstAt, uint32_t charNanos, std::string text)
        : m_clock(clock),
          m_start(clock.MicroTicks()),
          m_firstAt(firstAt),
          m_charNanos(charNanos),
          m_text(std::move(text)) {}
    // A reply of `chars` characters, its CR last.
    PacedLine(FakeClock& clock, uint64_t firstAt, uint32_t charNanos, uint16_t chars)
        : PacedLine(clock, firstAt, charNanos, std::string(chars - 1u, '0') + '\r') {}

    uint16_t BytesAvailable() override {
        ++m_looks;
        return static_cast<uint16_t>(Arrived() - m_taken);
    }
    uint16_t Read(char* buffer, uint16_t capacity) override {
        const size_t n = std::min<size_t>(capacity, Arrived() - m_taken);
        m_text.copy(buffer, n, m_taken);
        m_taken += n;
        return static_cast<uint16_t>(n);
    }
    void Write(const char*, size_t) override {}

    // When the character at `index` (the last by default) arrived, after the start.
    uint64_t CompleteAt(size_t index = SIZE_MAX) const {
        index = std::min(index, m_text.size() - 1);
        return m_firstAt + uint64_t{index} * m_charNanos / 1000u +
               (index >= m_pauseBefore ? m_pauseUs : 0) + (index == m_strayAt ? m_strayUs : 0);
    }
    uint64_t Elapsed() const { return m_clock.MicroTicks() - m_start; }
    int m_looks = 0;
    // The line stalls this long before the character at m_pauseBefore (a converter that buffers).
    size_t m_pauseBefore = SIZE_MAX;
    uint64_t m_pauseUs = 0;
    // The character at m_strayAt alone comes this much late (a sender's hiccup); the ones after
    // it come on time, at once behind it.
    size_t m_strayAt = SIZE_MAX;
    uint64_t m_strayUs = 0;

  private:
    size_t Arrived() const {
        const uint64_t now = m_clock.MicroTicks() - m_start;
        size_t n = 0;
        while (n < m_text.size() && CompleteAt(n) <= now) ++n;
        return n;
    }
    FakeClock& m_clock;
    uint64_t m_start, m_firstAt;
    uint32_t m_charNanos;
    std::string m_text;
    size_t m_taken = 0;
};

// Waits on `line` for `count` characters.
Arrival Receive(PacedLine& line, uint32_t timeoutMs, uint16_t count, uint32_t charNanos,
                FakeClock& clock, std::string* got = nullptr,
                mewtocol::CWakeLateness* lateness = nullptr) {
    char buffer[512];
    const Arrival arrival =
        ReceiveReply(line, timeoutMs, count, buffer, sizeof buffer, charNanos, clock, lateness);
    if (got != nullptr) got->assign(buffer, arrival.nLength);
    return arrival;
}

struct PaceCase {
    const char* name;
    uint32_t setBaud;   // the rate the driver was told
    uint32_t lineBaud;  // the rate the characters really come at
    uint32_t delayUs;   // the controller's time before its first character
    uint16_t chars;
    uint32_t maxLateUs;  // how long after the last character the wait may end
    int maxLooks;
    size_t pauseBefore = SIZE_MAX;  // the line stalls before this character...
    uint32_t pauseUs = 0;           // ...for so long
};

class WaitPacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(WaitPacing, SeesTheReplySoonAfterItsLastCharacterWithFewLooks) {
    const PaceCase& c = GetParam();
    FakeClock clock;
    const uint32_t lineChar = CharNanos(c.lineBaud, 8, 1, 0);
    PacedLine line(clock, c.delayUs + lineChar / 1000, lineChar, c.chars);
    line.m_pauseBefore = c.pauseBefore;
    line.m_pauseUs = c.pauseUs;
    ASSERT_TRUE(Receive(line, 1000, c.chars, CharNanos(c.setBaud, 8, 1, 0), clock).bComplete);
    EXPECT_GE(line.Elapsed(), line.CompleteAt());
    EXPECT_LE(line.Elapsed() - line.CompleteAt(), c.maxLateUs);
    EXPECT_LE(line.m_looks, c.maxLooks);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, WaitPacing,
    ::testing::Values(
        // A 21-word block reply: the first look finds it under way, looks while it comes tell
        // closer when it began, the last one finds it complete (or a character short, one
        // character time later).
        PaceCase{"Block115200", 115200, 115200, 0, 93, 2 * 96, 4},
        PaceCase{"Block9600", 9600, 9600, 0, 93, 2 * 1146, 10},
        // A write's acknowledgement, shorter than the first pause.
        PaceCase{"Acknowledgement115200", 115200, 115200, 0, 9, 300, 4},
        // A busy controller: the looks thin out while it is silent, its reply seen within a
        // third of its lateness, and once a reply is under way the wait keeps pace again.
        PaceCase{"SlowController", 115200, 115200, 50'000, 93, 50'000 / 3, 36},
        PaceCase{"BusyController", 115200, 115200, 12'000, 93, 2 * 96, 12},
        // A line slower than its settings: never seen later than the longest pause.
        PaceCase{"LineSlowerThanSet", 115200, 9600, 0, 93, MAX_LOOK_STEP_US, 140},
        // A reply that stalls halfway (an adapter that buffers) and goes on: its end is seen
        // as a late reply's would be, not a reply's time later.
        PaceCase{"StallHalfway9600", 9600, 9600, 0, 93, 20'000 / 3 + 2 * 1146, 40, 46, 20'000}),
    testing_support::CaseName{});

// Timers that end every sleep late (timer slack, a system timer's steps): the waits learn by how
// much and ask for their looks that much early, so that a reply is seen about as soon as with a
// timer on the dot; without the learning every look comes that much late. Replies begin at
// every phase of a character time.
TEST(Wait, LooksComeOnTimeThroughATimerThatWakesLate) {
    const uint32_t chNs = CharNanos(115200, 8, 1, 0);
    const uint32_t ch = chNs / 1000;
    for (const uint32_t late : {60u, 500u}) {
        FakeClock clock;
        clock.m_lateMicros = late;
        mewtocol::CWakeLateness lateness;
        uint64_t learned = 0, unlearned = 0;
        constexpr uint32_t kPhases = 16;
        // A few replies to learn from, then every phase with and without what was learned.
        for (uint32_t reply = 0; reply < 3 * kPhases; ++reply) {
            const bool learning = reply < 2 * kPhases;
            PacedLine line(clock, ch + reply % kPhases * ch / kPhases, chNs, 93);
            ASSERT_TRUE(Receive(line, 400, 93, chNs, clock, nullptr, learning ? &lateness : nullptr)
                            .bComplete);
            const uint64_t lateBy = line.Elapsed() - line.CompleteAt();
            if (reply >= kPhases) (learning ? learned : unlearned) += lateBy;
        }
        EXPECT_NEAR(lateness.Micros(), late, late / 4) << late;
        EXPECT_NEAR(lateness.Least(), late, late / 4) << late;
        // Looks while the reply comes narrow the window of its beginning from a character time
        // (whose end the last look is planned for, half a character late on the average) to
        // NARROW_WINDOW_US: a quarter of a character late at most on the average, as with a
        // timer on the dot. Without the learning the looks come late by much of the lateness.
        EXPECT_LE(learned / kPhases, ch / 4) << late;
        EXPECT_GE(unlearned / kPhases, learned / kPhases + late / 4) << late;
    }
}

// Replies begun at every phase of a character time, with timers on the dot: the looks while a
// reply comes tell when it began closely enough that its end is seen within a quarter of a
// character on the average (one look alone leaves half a character), also when one character
// on the way comes late (the look that saw it no longer fits the others).
TEST(Wait, TheEndOfAReplyIsSeenWithinAFractionOfACharacter) {
    struct Case {
        uint32_t baud;
        size_t strayAt;
        uint32_t strayUs;
    };
    for (const Case c : {Case{115200, SIZE_MAX, 0}, Case{9600, SIZE_MAX, 0}, Case{9600, 4, 700}}) {
        const uint32_t chNs = CharNanos(c.baud, 8, 1, 0);
        constexpr uint32_t kPhases = 16;
        uint64_t late = 0;
        for (uint32_t phase = 0; phase < kPhases; ++phase) {
            FakeClock clock;
            PacedLine line(clock, chNs / 1000 + phase * chNs / 1000 / kPhases, chNs, 93);
            line.m_strayAt = c.strayAt;
            line.m_strayUs = c.strayUs;
            ASSERT_TRUE(Receive(line, 1000, 93, chNs, clock).bComplete);
            late += line.Elapsed() - line.CompleteAt();
        }
        EXPECT_LE(late / kPhases, chNs / 1000 / 4) << c.baud << " stray at " << c.strayAt;
    }
}

// Wine's timers end a sleep in whole milliseconds after it was asked for, and 0.2 ms late: a look
// asked for early by the least lateness comes within a step after its instant, never a step
// before it and then the next a step late.
TEST(Wait, LooksComeWithinAStepThroughATimerOfWholeSteps) {
    const uint32_t ch = CharNanos(115200, 8, 1, 0);
    FakeClock clock;
    clock.m_stepMicros = 1000;
    clock.m_lateMicros = 200;
    mewtocol::CWakeLateness lateness;
    uint64_t late = 0;
    constexpr uint32_t kReplies = 64;
    for (uint32_t reply = 0; reply < 2 * kReplies; ++reply) {
        // Replies of every length from 9 to 72 characters, so that their ends fall anywhere
        // within a step.
        const auto chars = static_cast<uint16_t>(9 + reply % kReplies);
        PacedLine line(clock, ch / 1000, ch, chars);
        ASSERT_TRUE(Receive(line, 400, chars, ch, clock, nullptr, &lateness).bComplete);
        if (reply >= kReplies) late += line.Elapsed() - line.CompleteAt();
    }
    // Half a step late on the average is the best timers of whole steps allow.
    EXPECT_LE(late / kReplies, clock.m_stepMicros / 2 + clock.m_stepMicros / 10);
}

TEST(Wait, TheTimeOutEndsTheWaitAndASilentLineIsAskedSparsely) {
    for (const uint32_t timeoutMs : {1u, 50u, 400u, 5000u}) {
        FakeClock clock;
        PacedLine silent(clock, UINT64_MAX / 2, 100'000, 1);
        EXPECT_FALSE(Receive(silent, timeoutMs, 1, CharNanos(115200, 8, 1, 0), clock).bComplete);
        EXPECT_EQ(silent.Elapsed(), uint64_t{timeoutMs} * 1000) << timeoutMs;
        // Once per longest short pause at first, then ever more sparsely.
        EXPECT_LE(silent.m_looks, 12 + static_cast<int>(3 * SPARSE_TIMEOUT_DIVISOR)) << timeoutMs;
    }
}

TEST(Wait, ALateReplyIsSeenWithinAThirdOfItsLatenessAndAnEighthOfTheTimeOut) {
    const uint32_t ch = CharNanos(9600, 8, 1, 0);
    for (const uint64_t firstAt : {30'000u, 120'000u, 250'000u, 380'000u}) {
        FakeClock clock;
        PacedLine line(clock, firstAt, ch, 13);
        ASSERT_TRUE(Receive(line, 400, 13, ch, clock).bComplete) << firstAt;
        EXPECT_LE(
            line.Elapsed() - line.CompleteAt(),
            std::min<uint64_t>(firstAt / QUIET_LOOK_DIVISOR, 400'000 / SPARSE_TIMEOUT_DIVISOR))
            << firstAt;
    }
}

TEST(Wait, AFrameEndingBeforeTheLengthAwaitedEndsTheWaitAtOnceWithNothingLost) {
    const uint32_t ch = CharNanos(115200, 8, 1, 0);
    const std::string error = "%01!6102\r";
    for (const uint64_t delay : {0u, 300u, 1'500u, 5'000u}) {
        FakeClock clock;
        PacedLine line(clock, delay + ch / 1000, ch, error);
        std::string got;
        // Awaiting a 20-word block's reply.
        const Arrival arrival = Receive(line, 400, 89, ch, clock, &got);
        EXPECT_TRUE(arrival.bComplete) << delay;
        EXPECT_EQ(got, error) << delay;
        // From a controller that answers at once, seen at the first look after its CR; from a
        // busy one no later than a silent line is looked at.
        EXPECT_LT(line.Elapsed() - line.CompleteAt(), delay < 1000 ? 1000u : MAX_LOOK_STEP_US)
            << delay;
    }
    // A reply read in parts keeps every character.
    FakeClock clock;
    const std::string reply = "%01$RD" + std::string(80, '1') + "12\r";
    PacedLine line(clock, 10'000, ch, reply);
    std::string got;
    EXPECT_TRUE(Receive(line, 400, static_cast<uint16_t>(reply.size()), ch, clock, &got).bComplete);
    EXPECT_EQ(got, reply);
}

// Also with looks asked for early: the time-out's look is never before it.
TEST(Wait, AReplyCompleteAtTheTimeOutCountsAndOneMicrosecondLaterDoesNot) {
    const uint32_t ch = CharNanos(9600, 8, 1, 0);
    for (const bool learned : {false, true}) {
        for (const int64_t shift : {0, 1}) {
            FakeClock clock;
            mewtocol::CWakeLateness lateness;
            if (learned) {
                lateness.Learn(0, 3000);  // a timer late by milliseconds
                lateness.Learn(0, 3000);
            }
            // The last of 9 characters arrives at 100 ms, plus `shift` µs.
            PacedLine line(clock, 100'000 - 8 * uint64_t{ch} / 1000 + static_cast<uint64_t>(shift),
                           ch, std::string(9, '0'));
            EXPECT_EQ(Receive(line, 100, 9, ch, clock, nullptr, &lateness).bComplete, shift == 0)
                << shift << (learned ? " learned" : "");
            EXPECT_EQ(line.Elapsed(), 100'000u) << "the last look is at the time-out";
        }
    }
}

TEST(Wait, ZeroTimeOutOrCountTakesWhatHasComeWithoutWaiting) {
    FakeClock clock;
    PacedLine line(clock, 0, 100'000, 5);
    clock.SleepMicros(250);  // three characters have come
    std::string got;
    EXPECT_TRUE(Receive(line, 0, 5, 100'000, clock, &got).bComplete);
    EXPECT_EQ(got, "000");
    EXPECT_TRUE(Receive(line, 100, 0, 100'000, clock, &got).bComplete);
    EXPECT_EQ(got, "");
    EXPECT_EQ(line.Elapsed(), 250u);
}

TEST(Wait, CharacterTimeFollowsTheFrameSettings) {
    EXPECT_EQ(CharNanos(9600, 8, 1, 0), 1'145'833u);  // 11 bits
    EXPECT_EQ(CharNanos(9600, 8, 0, 0), 1'041'667u);  // 10 bits
    EXPECT_EQ(CharNanos(115200, 7, 2, 2), 95'486u);   // 11 bits
    EXPECT_EQ(CharNanos(19200, 5, 0, 1), 390'625u);   // 7.5 bits
    EXPECT_EQ(CharNanos(300, 8, 1, 2), 40'000'000u);  // 12 bits
    EXPECT_EQ(CharNanos(0, 8, 1, 0), 0u);
}

}  // namespace
