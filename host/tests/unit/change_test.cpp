/*
 * Runs one table of last sample, next sample and rule through IsChange and checks each answer
 * against the row's expected one. Rows that PollCanSay admits go through ChangedEnough too, with
 * the same expected answer, so the two filters cannot drift apart where both can judge. Times are
 * offsets from a fixed t0, so no row waits on a real clock.
 */
#include "hostcore/change.h"

#include <gtest/gtest.h>

#include "abi/host_interface.h"
#include "cli/format.h"

#include <cmath>

namespace korvelhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Poll's filter sees good values only and repeats none after an interval; where a row is such,
// it must judge as the gateway's tag topics do.
bool PollCanSay(const std::optional<Sample>& last, const Sample& next, const ChangeRule& rule) {
    // ChangedEnough is handed neither times nor quality, so rows that turn on either are left out.
    // A missing last sample stays in.
    return rule.maxInterval.count() == 0 && next.known && next.good &&
           (!last || (last->known && last->good));
}

TEST(Change, ValueQualityDeadbandAndIntervalForEveryOutput) {
    Clock::time_point t0{};
    Sample good10{true, 10, true, t0};
    ChangeRule plain{false, 0, 0ms};
    // The edge itself is no change: from 10, 10.5 is held back and 10.51 passes. 0.5 is exact in
    // binary, so rounding cannot tip the edge row.
    ChangeRule band{false, 0.5, 0ms};
    // The limit is inclusive: an unchanged value is held at 999 ms and passes at 1000 ms.
    ChangeRule every{false, 0, 1000ms};
    // The deadband of 5 exceeds the step from 0 to 1, so that row fails if digital values obey it.
    ChangeRule digital{true, 5, 0ms};
    // NaN never equals itself, so a bare inequality test would report a change on every repeat.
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
        {"at the deadband", good10, {true, 10.5, true, t0}, band, false},
        {"beyond the deadband", good10, {true, 10.51, true, t0}, band, true},
        {"down beyond the deadband", good10, {true, 9.4, true, t0}, band, true},
        {"quality beats the deadband", good10, {true, 10.1, false, t0}, band, true},
        {"interval not yet", good10, {true, 10, true, t0 + 999ms}, every, false},
        {"interval passed", good10, {true, 10, true, t0 + 1000ms}, every, true},
        {"digital unchanged", Sample{true, 1, true, t0}, {true, 1, true, t0}, digital, false},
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
    for (const auto& c : cases) {
        EXPECT_EQ(IsChange(c.last, c.next, c.rule), c.change) << c.name;
        if (!PollCanSay(c.last, c.next, c.rule)) continue;
        const uint16_t kind = c.rule.digital ? korvel::KIND_DIGITAL : korvel::KIND_ANALOG;
        // Stays empty for the first message, which must count as a change.
        std::optional<double> shown;
        if (c.last) shown = c.last->value;
        EXPECT_EQ(ChangedEnough(kind, shown, c.next.value, c.rule.deadband), c.change)
            << "poll: " << c.name;
    }
}

}  // namespace
}  // namespace korvelhost
