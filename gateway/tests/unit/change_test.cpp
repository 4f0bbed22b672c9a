/*
 * Checks IsChange, which compares a tag's last sample with the next one under a rule. Each table
 * row gives both samples, the rule and the expected answer, and one loop runs them all.
 */
#include "gateway/change.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvelgw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Change, ValueQualityDeadbandAndInterval) {
    Clock::time_point t0{};
    Sample good10{true, 10, true, t0};
    ChangeRule plain{false, 0, 0ms};
    // The bound itself counts: from 10, a step to 10.4 is held back and one to 10.5 is a change.
    ChangeRule band{false, 0.5, 0ms};
    // An unchanged value is due again once the full interval has passed: not at 999 ms, but at
    // 1000 ms.
    ChangeRule every{false, 0, 1000ms};
    // With this deadband of 5 a step from 0 to 1 would be lost if it applied to digital tags.
    ChangeRule digital{true, 5, 0ms};
    // NaN is unequal even to itself, so a plain comparison would report a change on every read.
    double nan = std::nan("");
    struct {
        const char* name;
        std::optional<Sample> last;
        Sample next;
        ChangeRule rule;
        bool change;
    } cases[] = {
        {"first message", std::nullopt, good10, plain, true},
        {"same value", good10, {true, 10, true, t0 + 5s}, plain, false},
        {"new value", good10, {true, 10.001, true, t0}, plain, true},
        {"quality bad, same value", good10, {true, 10, false, t0}, plain, true},
        {"within the deadband", good10, {true, 10.4, true, t0}, band, false},
        {"at the deadband", good10, {true, 10.5, true, t0}, band, true},
        {"quality beats the deadband", good10, {true, 10.1, false, t0}, band, true},
        {"interval not yet", good10, {true, 10, true, t0 + 999ms}, every, false},
        {"interval passed", good10, {true, 10, true, t0 + 1000ms}, every, true},
        {"digital ignores the deadband",
         Sample{true, 0, true, t0},
         {true, 1, true, t0},
         digital,
         true},
        {"NaN stays NaN", Sample{true, nan, true, t0}, {true, nan, true, t0}, plain, false},
        {"number to NaN", good10, {true, nan, true, t0}, band, true},
        {"to infinity", good10, {true, INFINITY, true, t0}, band, true},
        {"bad and unknown stays so",
         Sample{false, 0, false, t0},
         {false, 0, false, t0},
         plain,
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsChange(c.last, c.next, c.rule), c.change) << c.name;
}

}  // namespace
}  // namespace korvelgw
