// How the engine waits for a reply: when it looks at the link, how late it sees a complete
// reply, how often it asks an idle line, and that the time-out means what it says. A line of the
// test's own delivers a reply character by character at its rate, on the test's clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mewtocol/engine.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_host.h"

namespace {

using mewtocol::CharMicros;
using mewtocol::MAX_LOOK_STEP_US;
using mewtocol::WaitForBytes;
using testing_support::FakeClock;
using testing_support::PrintTo;

// `chars` characters, the first `firstAt` µs after the start, then one every `charMicros`.
class PacedLine final : public mewtocol::ILink {
  public:
    PacedLine(FakeClock& clock, uint64_t firstAt, uint32_t charMicros, uint16_t chars)
        : m_clock(clock),
          m_start(clock.MicroTicks()),
          m_firstAt(firstAt),
          m_charMicros(charMicros),
          m_chars(chars) {}

    uint16_t BytesAvailable() override {
        ++m_looks;
        const uint64_t now = m_clock.MicroTicks() - m_start;
        if (now < m_firstAt) return 0;
        const uint64_t arrived = 1 + (now - m_firstAt) / m_charMicros;
        return static_cast<uint16_t>(arrived < m_chars ? arrived : m_chars);
    }
    uint16_t Read(char*, uint16_t) override { return 0; }
    void Write(const char*, size_t) override {}

    // When the last character arrived, after the start.
    uint64_t CompleteAt() const { return m_firstAt + uint64_t{m_chars - 1u} * m_charMicros; }
    uint64_t Elapsed() const { return m_clock.MicroTicks() - m_start; }
    int m_looks = 0;

  private:
    FakeClock& m_clock;
    uint64_t m_start, m_firstAt;
    uint32_t m_charMicros;
    uint16_t m_chars;
};

struct PaceCase {
    const char* name;
    uint32_t setBaud;   // the rate the driver was told
    uint32_t lineBaud;  // the rate the characters really come at
    uint32_t delayUs;   // the controller's time before its first character
    uint16_t chars;
    uint32_t maxLateUs;  // how long after the last character the wait may end
    int maxLooks;
};

class WaitPacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(WaitPacing, SeesTheReplySoonAfterItsLastCharacterWithFewLooks) {
    const PaceCase& c = GetParam();
    FakeClock clock;
    const uint32_t lineChar = CharMicros(c.lineBaud, 8, 1, 0);
    PacedLine line(clock, c.delayUs + lineChar, lineChar, c.chars);
    ASSERT_TRUE(WaitForBytes(line, 1000, c.chars, CharMicros(c.setBaud, 8, 1, 0), clock));
    EXPECT_GE(line.Elapsed(), line.CompleteAt());
    EXPECT_LE(line.Elapsed() - line.CompleteAt(), c.maxLateUs);
    EXPECT_LE(line.m_looks, c.maxLooks);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, WaitPacing,
    ::testing::Values(
        // A 21-word block reply: the first look finds it under way, the next one complete (or
        // a character short, one character time later).
        PaceCase{"Block115200", 115200, 115200, 0, 93, 2 * 96, 4},
        PaceCase{"Block9600", 9600, 9600, 0, 93, 2 * 1146, 5},
        // A write's acknowledgement, shorter than the first pause.
        PaceCase{"Acknowledgement115200", 115200, 115200, 0, 9, 300, 4},
        // A busy controller: the looks thin out while it is silent, and once its reply is
        // under way the wait keeps pace again.
        PaceCase{"SlowController", 115200, 115200, 50'000, 93, 2 * 96, 36},
        // A line slower than its settings: never seen later than the longest pause.
        PaceCase{"LineSlowerThanSet", 115200, 9600, 0, 93, MAX_LOOK_STEP_US, 140}),
    testing_support::CaseName{});

TEST(Wait, TheTimeOutEndsTheWaitAndNothingLater) {
    for (const uint32_t timeoutMs : {1u, 50u, 400u}) {
        FakeClock clock;
        PacedLine silent(clock, UINT64_MAX / 2, 100, 1);
        EXPECT_FALSE(WaitForBytes(silent, timeoutMs, 1, CharMicros(115200, 8, 1, 0), clock));
        EXPECT_EQ(silent.Elapsed(), uint64_t{timeoutMs} * 1000) << timeoutMs;
        // An idle line is asked at most once per longest pause, after the first few.
        EXPECT_LE(silent.m_looks, 6 + static_cast<int>(timeoutMs * 1000 / MAX_LOOK_STEP_US));
    }
}

TEST(Wait, AReplyCompleteAtTheTimeOutCountsAndOneMicrosecondLaterDoesNot) {
    const uint32_t ch = CharMicros(9600, 8, 1, 0);
    for (const int64_t shift : {0, 1}) {
        FakeClock clock;
        // The last of 9 characters arrives at 100 ms, plus `shift` µs.
        PacedLine line(clock, 100'000 - 8 * uint64_t{ch} + static_cast<uint64_t>(shift), ch, 9);
        EXPECT_EQ(WaitForBytes(line, 100, 9, ch, clock), shift == 0) << shift;
    }
}

TEST(Wait, ZeroTimeOutOrCountDoesNotLookAtTheLink) {
    FakeClock clock;
    PacedLine line(clock, 0, 100, 5);
    EXPECT_TRUE(WaitForBytes(line, 0, 5, 100, clock));
    EXPECT_TRUE(WaitForBytes(line, 100, 0, 100, clock));
    EXPECT_EQ(line.m_looks, 0);
}

TEST(Wait, CharacterTimeFollowsTheFrameSettings) {
    EXPECT_EQ(CharMicros(9600, 8, 1, 0), 1146u);  // 11 bits
    EXPECT_EQ(CharMicros(9600, 8, 0, 0), 1042u);  // 10 bits
    EXPECT_EQ(CharMicros(115200, 7, 2, 2), 95u);  // 11 bits
    EXPECT_EQ(CharMicros(19200, 5, 0, 1), 391u);  // 7.5 bits
    EXPECT_EQ(CharMicros(0, 8, 1, 0), 0u);
}

}  // namespace
