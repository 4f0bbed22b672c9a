// Shared lines: which channels share one, the silence rule of a station, and whose turn it is.
#include <gtest/gtest.h>

#include "hostcore/line_plan.h"
#include "hostcore/line_port.h"
#include "hostcore/station_watch.h"

namespace korvelhost {
namespace {

using namespace std::chrono_literals;

// One offset moves both clocks together: due times are compared on the steady clock, while the
// texts print wall time. The fixed start, 50 years of 365 days after the epoch, keeps the tests
// independent of the real time.
Moment At(std::chrono::milliseconds t) {
    const std::chrono::system_clock::time_point wall{std::chrono::hours(24 * 365 * 50)};
    return {std::chrono::steady_clock::time_point{} + t, wall + t};
}

// Each step: at t, what was heard, and what the watch must then say.
struct Step {
    std::chrono::milliseconds t;
    Heard heard;
    StationChange change;
    bool aside;
    std::optional<std::chrono::milliseconds> dueAt;  // while aside
};

TEST(StationWatch, SetsASilentStationAsideDoublesItsPauseAndRestoresItOnItsFirstReply) {
    // Three silences in a row set the station aside, the first pause is 10 s and no pause exceeds
    // 35 s. The run that counts is 800, 1600 and 2000 ms. The step at 1200 ms sent nothing, so it
    // neither adds to the run nor breaks it. The first try is then due at 2000 + 10000 = 12000 ms.
    const SilenceRule rule{3, 10s, 35s};
    const std::vector<Step> steps = {
        {0ms, Heard::kSilence, StationChange::kNone, false, {}},
        {400ms, Heard::kReply, StationChange::kNone, false, {}},  // a reply breaks the run
        {800ms, Heard::kSilence, StationChange::kNone, false, {}},
        {1200ms, Heard::kNothing, StationChange::kNone, false, {}},  // nothing sent: no count
        {1600ms, Heard::kSilence, StationChange::kNone, false, {}},
        {2000ms, Heard::kSilence, StationChange::kSetAside, true, 12000ms},
        {12000ms, Heard::kSilence, StationChange::kNone, true, 32000ms},  // 20 s
        {32000ms, Heard::kSilence, StationChange::kNone, true, 67000ms},  // 35 s, not 40
        {67000ms, Heard::kSilence, StationChange::kNone, true, 102000ms},
        {102000ms, Heard::kReply, StationChange::kRestored, false, {}},
        // Set aside again: the pause starts over from the first.
        {103000ms, Heard::kSilence, StationChange::kNone, false, {}},
        {104000ms, Heard::kSilence, StationChange::kNone, false, {}},
        {105000ms, Heard::kSilence, StationChange::kSetAside, true, 115000ms},
    };
    StationWatch watch(rule);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.t.count());
        // `Note` has to come first in each step, because the checks after it read the state it
        // leaves behind.
        EXPECT_EQ(watch.Note(step.heard, At(step.t)), step.change);
        EXPECT_EQ(watch.Aside(), step.aside);
        auto due = watch.DueAt();
        // This must stop the test on a mismatch, since the lines below dereference both values.
        ASSERT_EQ(due.has_value(), step.dueAt.has_value());
        if (!due) continue;
        EXPECT_EQ(*due, At(*step.dueAt).at);
        // The due moment itself counts as due; one millisecond earlier does not.
        EXPECT_FALSE(watch.Due(At(*step.dueAt - 1ms).at));
        EXPECT_TRUE(watch.Due(At(*step.dueAt).at));
    }
    // Set aside at 2000 ms and at 105000 ms. The failed tries in between lengthen the pause but
    // are not counted.
    EXPECT_EQ(watch.State().timesAside, 2u);
}

TEST(StationWatch, TellsWhenTheSilenceBeganHowLongItLastedAndWhenItWasTriedAgain) {
    StationWatch watch({3, 10s, 60s});
    EXPECT_EQ(StationStateText(watch.State()), "answering");
    // The third silence, at 800 ms, sets the station aside, so the next try is due at 10800 ms.
    // "Since" still names the first silence at 0 ms.
    for (auto t : {0ms, 400ms, 800ms}) watch.Note(Heard::kSilence, At(t));
    const std::string began = ClockText(At(0ms).wall);
    EXPECT_EQ(SilenceText(1, watch.State()),
              "no reply from station 1 since " + began +
                  " (3 time-outs): check power, cable, baud rate and station");
    EXPECT_EQ(AsideText(3, watch.State()), "station 3 does not answer since " + began +
                                               "; next try at " + ClockText(At(10800ms).wall));
    // The try at 10800 ms fails too. The text now tells when it was tried again instead of when
    // the next try comes, and the start of the silence stays the same.
    watch.Note(Heard::kSilence, At(10800ms));
    EXPECT_EQ(AsideText(3, watch.State()), "station 3 does not answer since " + began +
                                               "; tried again at " + ClockText(At(10800ms).wall));
    // The state text counts from the moment the station was set aside, 800 ms, and not from the
    // first silence as the other two texts do.
    EXPECT_NE(StationStateText(watch.State())
                  .find("set aside since " + ClockText(At(800ms).wall) + " (1 time, next try "),
              std::string::npos);
    // A reply ends the silence, but the number of times set aside stays in the state.
    watch.Note(Heard::kReply, At(30800ms));
    EXPECT_EQ(StationStateText(watch.State()), "answering, set aside 1 time");
}

TEST(StationWatch, SaysWhenASilentStationIsTriedAgain) {
    // With the first pause equal to the longest there is nothing to double, so the text names one
    // steady interval.
    EXPECT_EQ(RetryText({3, 400ms, 400ms}), "tried again every 0.4 s until it answers");
    EXPECT_EQ(RetryText({3, 10s, 60s}),
              "tried again after 10 s, then after pauses doubling up to 60 s until it answers");
}

TEST(StationWatch, ARuleOfOneSetsAsideAtTheFirstSilence) {
    StationWatch watch({0, 400ms, 100ms});  // taken as 1, and the longest pause as the first
    EXPECT_EQ(watch.Note(Heard::kSilence, At(0ms)), StationChange::kSetAside);
    watch.Note(Heard::kSilence, At(400ms));
    // The second pause is again 400 ms, so 400 + 400 = 800. Doubling would give 1200 ms, and a
    // limit of 100 ms would give 500.
    EXPECT_EQ(watch.DueAt(), At(800ms).at);
}

// An empty key stands for a device that is not shared. `key` is copied rather than moved because
// the device name is taken from it afterwards.
LineMember Member(std::string name, std::string key, int station, LineSettings line = {}) {
    LineMember m;
    m.name = std::move(name);
    m.key = key;
    m.device = key.empty() ? "sim" : key;
    m.station = station;
    m.settings = line;
    return m;
}

TEST(LinePlan, ChannelsOfOneDeviceShareALineAndTheSimulatorsDoNot) {
    LinePlan plan = PlanLines({Member("channel 1", "/dev/ttyUSB0", 1),
                               Member("channel 2", "tcp:10.0.0.5:9094", 1),
                               Member("channel 3", "/dev/ttyUSB0", 2), Member("channel 4", "", 1),
                               Member("channel 5", "", 1), Member("channel 6", "/dev/ttyUSB0", 5)});
    EXPECT_TRUE(plan.problems.empty());
    // The numbers are positions in the list given to `PlanLines`, grouped by key in the order in
    // which each line first appears. Station 1 occurs on four lines without a problem, since it
    // has to be unique only within one line.
    const std::vector<std::vector<size_t>> lines = {{0, 2, 5}, {1}, {3}, {4}};
    EXPECT_EQ(plan.lines, lines);
}

TEST(LinePlan, RefusesSettingsThatDisagreeAndASecondStationOfTheSameNumber) {
    LineMember other = Member("channel 2", "/dev/ttyUSB0", 2, {19200, 8, 2, 0});
    other.extras.gapMs = 2;
    LineMember twin = Member("channel 3", "/dev/ttyUSB0", 1);
    LinePlan plan =
        PlanLines({Member("channel 1", "/dev/ttyUSB0", 1, {9600, 8, 1, 0}), other, twin});
    // Each problem carries the position of the later channel, which is compared with the first one
    // on its line. Channels 2 and 3 also differ from each other, yet no row says so. For one
    // channel the settings come before the station.
    const std::vector<LinePlan::Problem> expected = {
        {1,
         "channel 1 and channel 2 share /dev/ttyUSB0 but differ in --baud (9600 and 19200): one "
         "line has one setting; give both the same"},
        {1,
         "channel 1 and channel 2 share /dev/ttyUSB0 but differ in --parity (odd and even): one "
         "line has one setting; give both the same"},
        {1,
         "channel 1 and channel 2 share /dev/ttyUSB0 but differ in --gap-ms (0 and 2): one line "
         "has one setting; give both the same"},
        {2,
         "channel 1 and channel 3 share /dev/ttyUSB0 but differ in --parity (odd and none): one "
         "line has one setting; give both the same"},
        {2,
         "channel 1 and channel 3 both name station 1 on /dev/ttyUSB0: each controller on a line "
         "needs a station of its own"},
    };
    EXPECT_EQ(plan.problems, expected);
}

TEST(TurnOrder, GoesRoundTheStationsThatAreDueAndSaysWhenNoneIs) {
    TurnOrder turns(4);
    std::vector<bool> due = {true, true, true, true};
    // `due` is captured by reference, so the changes made further down reach the following calls.
    auto next = [&] { return turns.Next([&](size_t i) { return due[i]; }); };
    std::vector<std::optional<size_t>> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(next());
    due[2] = false;  // set aside
    for (int i = 0; i < 4; ++i) seen.push_back(next());
    due = {false, false, false, false};
    seen.push_back(next());
    // The search resumes after the station served last. After 0, 1, 2, 3, 0 it continues with 1,
    // passes over station 2 and goes on with 3, 0, 1. With none due the result is empty, so the
    // loop over stations ends instead of circling.
    const std::vector<std::optional<size_t>> expected = {0, 1, 2, 3, 0, 1, 3, 0, 1, std::nullopt};
    EXPECT_EQ(seen, expected);
}

// A transport that counts what reaches it; every read brings one character.
struct Counted final : Port {
    // The counter belongs to the test and is held by reference, so it must outlive the transport.
    // Constructor and destructor together make it the number of transports now open.
    explicit Counted(int& alive) : m_alive(alive) { ++m_alive; }
    ~Counted() override { --m_alive; }
    size_t Available() override { return 1; }
    size_t Read(char* buffer, size_t) override {
        buffer[0] = '%';
        return 1;
    }
    bool Write(const char*, size_t) override { return true; }
    std::string Describe() const override { return "/dev/ttyUSB0"; }
    std::optional<std::string> Failure() const override { return std::nullopt; }
    int& m_alive;
};

TEST(LinePort, OpensOnceForEveryDriverObjectAndClosesWithTheLast) {
    int alive = 0;
    LinePort line([&](const korvel::PortSettings&) { return std::make_unique<Counted>(alive); },
                  std::chrono::milliseconds(0));
    korvel::PortSettings settings{};
    settings.nPort = 1;
    settings.nBaudRate = 9600;
    auto first = line.Lease(settings);
    // The second lease with equal settings joins the open transport, so the factory is not called
    // again and both counts stay at 1.
    auto second = line.Lease(settings);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(line.Openings(), 1u);
    korvel::PortSettings other = settings;
    other.nBaudRate = 19200;
    // A lease with another baud rate is refused while the line is open, because the line can run
    // at one rate only.
    EXPECT_THROW(line.Lease(other), PortError);
    // Giving back one lease must leave the line open for the other. Only the last one destroys the
    // transport and brings the counter to 0.
    first.reset();
    EXPECT_TRUE(line.IsOpen());
    second.reset();
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(line.IsOpen());
    // Opened again as a whole: a new transport for the next driver object.
    auto again = line.Lease(settings);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(line.Openings(), 2u);
}

TEST(LinePort, KeepsTheGapAfterAReplyBeforeTheNextCommand) {
    int alive = 0;
    LinePort line([&](const korvel::PortSettings&) { return std::make_unique<Counted>(alive); },
                  std::chrono::milliseconds(30));
    auto port = line.Lease(korvel::PortSettings{});
    port->Write("A", 1);
    char c = 0;
    // The reply has to be read before the second `Write`, since the gap runs from what was heard.
    ASSERT_EQ(port->Read(&c, 1), 1u);
    const auto heard = std::chrono::steady_clock::now();
    port->Write("B", 1);
    // The time is taken again only after `Write` has returned, so the wait has to take place
    // inside `Write` itself.
    EXPECT_GE(std::chrono::steady_clock::now() - heard, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace korvelhost
