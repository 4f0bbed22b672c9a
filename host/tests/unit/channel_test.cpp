// The host's channel and port objects and the poll, read and write jobs, against the fake
// driver and an in-memory line.
#include <gtest/gtest.h>

#include <cmath>

#include <deque>
#include <memory>

#include "cli/format.h"
#include "host/tests/unit/fake_driver.h"
#include "hostcore/channel.h"
#include "hostcore/channel_loop.h"
#include "hostcore/channel_setup.h"
#include "hostcore/line_port.h"
#include "hostcore/session.h"
#include "hostcore/settings_string.h"
#include "mewtocol/address.h"
#include "tests/support/frames.h"

namespace korvelhost {
namespace {

using testing_support::WithBcc;

// A line whose far end answers every write with `reply`.
struct Line {
    std::string written;
    std::deque<char> received;
    std::string reply = "PONG\r";
    int writes = 0;
    std::optional<std::string> failure;  // the far end gone: every port on the line fails
};

class MemoryPort final : public Port {
  public:
    explicit MemoryPort(std::shared_ptr<Line> line) : m_line(std::move(line)) {}
    size_t Available() override { return m_line->received.size(); }
    size_t Read(char* buffer, size_t capacity) override {
        size_t n = std::min(capacity, m_line->received.size());
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = m_line->received.front();
            m_line->received.pop_front();
        }
        return n;
    }
    bool Write(const char* buffer, size_t length) override {
        ++m_line->writes;
        m_line->written.append(buffer, length);
        m_line->received.insert(m_line->received.end(), m_line->reply.begin(), m_line->reply.end());
        return true;
    }
    std::string Describe() const override { return "memory"; }
    std::optional<std::string> Failure() const override { return m_line->failure; }

  private:
    std::shared_ptr<Line> m_line;
};

// Gives each test a fresh line and message list together with a reset fake driver. The fake's
// state is reached through fake::Get() rather than through an object of the test, so without the
// reset one test's settings would leak into the next.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::Reset(); }

    // Builds a channel whose port factory either hands out a new MemoryPort on the shared m_line
    // or throws PortError, as for a device that cannot be opened. The factory and the message
    // callback capture the fixture, so the channel must not outlive the test.
    std::unique_ptr<HostChannel> MakeChannel(std::vector<TagEntry> tags, bool portOpens = true) {
        auto channel = std::make_unique<HostChannel>(
            1, std::move(tags), [this, portOpens](const korvel::PortSettings&) {
                if (!portOpens) throw PortError("/dev/nothing: cannot open: No such file");
                return std::make_unique<MemoryPort>(m_line);
            });
        // Collects what the channel says, so that a test can check the text of a failure.
        channel->OnMessage([this](const std::string& m) { m_messages.push_back(m); });
        return channel;
    }

    std::shared_ptr<Line> m_line = std::make_shared<Line>();
    std::vector<std::string> m_messages;
    korvelhost::DriverApi m_api = fake::Api();
};

// The three tags are listed as analog, digital, analog; the driver must get two lists, each of one
// kind and in the order of the tags. The inner block ends the session, so that the uninstall and
// the closing of the port can be checked after it.
TEST_F(ChannelTest, HandsOutTagListsByKindFromTheCHeap) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1},
                                {"Pump", korvel::KIND_DIGITAL, "R:10.F:BIT", 2},
                                {"Temp", korvel::KIND_ANALOG, "LD:5:FLOAT", 3}});
    {
        DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
        ASSERT_TRUE(session.Open());
        using Pairs = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(fake::Get().analogTags, (Pairs{{"Level", "D:100:U16"}, {"Temp", "LD:5:FLOAT"}}));
        EXPECT_EQ(fake::Get().digitalTags, (Pairs{{"Pump", "R:10.F:BIT"}}));
    }
    EXPECT_EQ(fake::Get().uninstalled, 1);
    EXPECT_EQ(channel->Counters().portsClosed, 1u);
}

TEST_F(ChannelTest, GivesNoListForAKindWithoutTags) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1}});
    // Starts at -1 to prove that the call itself sets the count to 0 and does not just leave it
    // alone.
    int count = -1;
    EXPECT_EQ(channel->GetTagList(korvel::KIND_DIGITAL, &count), nullptr);
    EXPECT_EQ(count, 0);
}

// The factory's exception must not reach the driver: it sees a null port, Open gives false, and
// the reason appears in one message that names the device.
TEST_F(ChannelTest, PortOpenFailureReturnsNullAndSaysWhy) {
    auto channel = MakeChannel({}, /*portOpens=*/false);
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    EXPECT_FALSE(session.Open());
    EXPECT_TRUE(fake::Get().openPortReturnedNull);
    EXPECT_EQ(channel->Counters().reports.at(korvel::STATUS_PORT_FAILED), 1u);
    EXPECT_EQ(channel->Counters().portOpenFailures, 1u);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find("/dev/nothing"), std::string::npos);
}

TEST_F(ChannelTest, PortHandsOverOldestBytesAndRemovesThem) {
    auto channel = MakeChannel({});
    // Zeroed settings are enough, because the factory of MakeChannel ignores them.
    korvel::PortSettings settings{};
    korvel::IHostPort* port = channel->OpenPort(&settings);
    ASSERT_NE(port, nullptr);
    m_line->reply = "ABCDEFG";
    port->Write("x", 1);
    EXPECT_EQ(port->BytesAvailable(), 7);
    char buffer[8] = {};
    // The length goes in as the capacity and comes out as the number of bytes read: 3 of the 7
    // waiting bytes first, then a capacity of 8 gives the remaining 4.
    uint16_t length = 3;  // less than waits
    port->Read(buffer, &length);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(buffer, 3), "ABC");
    EXPECT_EQ(port->BytesAvailable(), 4);
    length = sizeof buffer;
    port->Read(buffer, &length);
    EXPECT_EQ(std::string(buffer, length), "DEFG");
    EXPECT_EQ(port->BytesAvailable(), 0);
    EXPECT_EQ(channel->BytesSent(), 1u);
    EXPECT_EQ(channel->BytesReceived(), 7u);
    channel->ClosePort(port);
    channel->ClosePort(port);  // a second close must not touch freed memory
    // The second close is counted as an anomaly and not as another closed port.
    EXPECT_EQ(channel->Counters().portsClosed, 1u);
    EXPECT_EQ(channel->Counters().anomalies, 1u);
}

TEST_F(ChannelTest, ValuesCountOnlyWhenTheirUpdateEnds) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1},
                                {"Pump", korvel::KIND_DIGITAL, "R:10.F:BIT", 2}});
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    // The last field tells a digital value from an analog one. The expectations after the poll
    // show that Level's update was completed and that the one left open holds Pump.
    fake::Get().deliveries = {{"Level", 4660, false}, {"Pump", 1, true}};
    fake::Get().skipEndUpdate = true;
    session.Driver().Poll(nullptr);
    EXPECT_EQ(channel->Value("Level")->value, 4660);
    EXPECT_FALSE(channel->Value("Pump")->known) << "an update that never ended was used";

    // The next BeginUpdate drops the open one and says so.
    fake::Get().skipEndUpdate = false;
    fake::Get().deliveries = {{"Level", 1, false}};
    session.Driver().Poll(nullptr);
    EXPECT_FALSE(channel->Value("Pump")->known);
    EXPECT_EQ(channel->Value("Level")->value, 1);
    EXPECT_EQ(channel->Value("Level")->updates, 2u);
    // Level came twice, with 4660 and then 1. Pump's dropped value is not counted as delivered but
    // accounts for the one anomaly.
    EXPECT_EQ(channel->Counters().valuesDelivered, 2u);
    EXPECT_EQ(channel->Counters().anomalies, 1u);
}

// A port that fails under a call: the session closes with the driver, the call's reason is the
// port's, every tag goes bad once (with its last value) until a fresh value; opened again, the
// channel works as before.
TEST_F(ChannelTest, APortThatFailsClosesTheSessionAndMakesEveryTagBadOnce) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1},
                                {"Pump", korvel::KIND_DIGITAL, "R:10.F:BIT", 2}});
    std::vector<std::vector<TagValue>> turned;
    channel->OnBad([&](const std::vector<TagValue>& bad) { turned.push_back(bad); });
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    fake::Get().deliveries = {{"Level", 12, false}};
    EXPECT_FALSE(session.Poll(nullptr).failed);
    EXPECT_FALSE(channel->Value("Level")->bad);

    m_line->failure = "/dev/ttyUSB0: input/output error";
    fake::Get().deliveries.clear();
    fake::Get().pollFails = true;
    DriverSession::Call call = session.Poll(nullptr);
    EXPECT_TRUE(call.failed);
    EXPECT_EQ(FailureText(call.why.reason).rfind("/dev/ttyUSB0: input/output error (driver: ", 0),
              0u)
        << FailureText(call.why.reason);
    EXPECT_FALSE(session.IsOpen());
    EXPECT_EQ(channel->Counters().portsClosed, 1u);
    EXPECT_EQ(channel->PortFailure(), "/dev/ttyUSB0: input/output error");
    ASSERT_EQ(turned.size(), 1u);
    ASSERT_EQ(turned[0].size(), 2u);
    EXPECT_EQ(turned[0][0].name, "Level");
    EXPECT_EQ(turned[0][0].value, 12);  // the last value
    EXPECT_FALSE(turned[0][1].known);   // never read: bad all the same
    // Said once; a bad report on top turns nothing bad again.
    EXPECT_EQ(std::count(m_messages.begin(), m_messages.end(),
                         "channel 1: /dev/ttyUSB0: input/output error"),
              1);
    channel->ReportStatus(korvel::STATUS_COMM_BAD, 0);
    EXPECT_EQ(turned.size(), 1u);

    // Back: the next call opens it again; a fresh value is good.
    m_line->failure.reset();
    fake::Get().pollFails = false;
    fake::Get().deliveries = {{"Level", 13, false}};
    EXPECT_FALSE(session.Poll(nullptr).failed);
    EXPECT_TRUE(session.IsOpen());
    EXPECT_FALSE(channel->PortFailure());
    EXPECT_FALSE(channel->Value("Level")->bad);
    EXPECT_TRUE(channel->Value("Pump")->bad) << "no fresh value came for it";
}

// ExpectRequest makes a request known to the channel. Completing one that was never announced
// raises the anomaly count and leaves its own completions at 0.
TEST_F(ChannelTest, CompletionOfAnUnknownRequestIsAnAnomaly) {
    auto channel = MakeChannel({});
    korvel::IoRequest known{}, stranger{};
    channel->ExpectRequest(&known);
    channel->CompleteRequest(&known);
    channel->CompleteRequest(&stranger);
    EXPECT_EQ(channel->Completions(&known), 1u);
    EXPECT_EQ(channel->Completions(&stranger), 0u);
    EXPECT_EQ(channel->Counters().anomalies, 1u);
}

TEST_F(ChannelTest, PollLoopCountsTransactionsFailuresAndSuspendedSteps) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1}});
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    fake::Get().pollFails = true;
    PollPlan plan;
    plan.steps = 10;
    plan.suspendFrom = 3;
    plan.suspendSteps = 4;  // steps 3..6
    plan.idlePause = std::chrono::milliseconds(0);
    StopSignal stop;
    PollCounters counters;
    RunChannelLoop(session, plan, stop, counters);
    EXPECT_EQ(counters.steps, 10u);
    EXPECT_EQ(counters.suspended, 4u);
    EXPECT_EQ(counters.transactions, 6u);
    EXPECT_EQ(counters.failures, 6u);
    EXPECT_EQ(m_line->writes, 6);
    EXPECT_EQ(fake::Get().lastReply, "PONG\r");
}

TEST_F(ChannelTest, PollLoopTellsWhyEachFailureHappenedFromTheFramesOnThePort) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1}});
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    fake::Get().pollFails = true;
    fake::Get().command = WithBcc("%01#RDD0010000100");
    PollPlan plan;
    plan.idlePause = std::chrono::milliseconds(0);
    StopSignal stop;
    PollCounters counters;
    auto steps = [&](uint64_t n, const std::string& reply) {
        m_line->reply = reply;
        plan.steps = n;
        RunChannelLoop(session, plan, stop, counters);
    };
    steps(2, WithBcc("%01!61"));
    steps(1, "");  // silence
    steps(1, WithBcc("%02$RD0000"));
    // A failure without a command is not blamed on the reply to the command before it.
    fake::Get().command.clear();
    steps(2, WithBcc("%01!61"));
    using Counts = std::vector<std::pair<FailureReason, uint64_t>>;
    EXPECT_EQ(counters.reasons.Counts(), (Counts{{{FailureKind::kNothingSent, 0}, 2},
                                                 {{FailureKind::kNoReply, 0}, 1},
                                                 {{FailureKind::kControllerError, 61}, 2},
                                                 {{FailureKind::kWrongStation, 0}, 1}}));
    EXPECT_EQ(counters.failures, 6u);
    // The tag its command reads keeps the last reason; steps that sent nothing did not read it.
    const std::optional<TagValue> level = channel->Value("Level");
    ASSERT_TRUE(level && level->problem);
    EXPECT_EQ(level->problem->why.reason.kind, FailureKind::kWrongStation);
    EXPECT_EQ(NoValueText(*level),
              "never got a value: reply from another station [station \"02\", expected \"01\"] "
              "at D100");
}

// korvel-host tells each tag why it has no value from the commands on its port: a failed read
// marks the tags it reads, until their next value; writes mark nothing.
TEST_F(ChannelTest, AFailedReadMarksTheTagsItReadsUntilTheirNextValue) {
    auto channel = MakeChannel({{"Level", korvel::KIND_ANALOG, "D:100:U16", 1},
                                {"Far", korvel::KIND_ANALOG, "D:200:U16", 2},
                                {"Wide", korvel::KIND_ANALOG, "D:99:U32", 3},
                                {"Done", korvel::KIND_DIGITAL, "T:5:BIT", 4}});
    // The same verdict is noted for a write and then for a read of D100 to D119, so whether Level
    // gets marked depends on the command alone.
    const FailureVerdict refused = ClassifyFailure(WithBcc("%01#RDD0010000119"), WithBcc("%01!61"));
    channel->NoteFailure(WithBcc("%01#WDD0010000100FFFF"), refused);
    EXPECT_FALSE(channel->Value("Level")->problem);
    channel->NoteFailure(WithBcc("%01#RDD0010000119"), refused);
    channel->NoteFailure(WithBcc("%01#RCP2T0005T0006"),
                         ClassifyFailure(WithBcc("%01#RCP2T0005T0006"), ""));
    // Wide starts at D99, before the range, but its 32 bits reach into D100, so the failed read
    // concerns it too. Done is marked by the contact read, which covers T5 and T6.
    for (const char* name : {"Level", "Wide", "Done"}) {
        EXPECT_TRUE(channel->Value(name)->problem) << name;
    }
    // D200 lies outside D100 to D119, so Far keeps the plain text without a reason.
    EXPECT_FALSE(channel->Value("Far")->problem);
    EXPECT_EQ(NoValueText(*channel->Value("Level")),
              "never got a value: refused by the controller: error 61 (data error) at D100-D119; "
              "retried every 60 s");
    EXPECT_EQ(NoValueText(*channel->Value("Done")),
              "never got a value: no reply within the time-out at T5 T6");
    EXPECT_EQ(NoValueText(*channel->Value("Far")), "never got a value");

    // A value clears the problem once its update has ended, and the text for the tag becomes
    // empty.
    channel->BeginUpdate();
    channel->SetAnalogValue("Level", 7);
    channel->EndUpdate();
    EXPECT_FALSE(channel->Value("Level")->problem);
    EXPECT_EQ(NoValueText(*channel->Value("Level")), "");
    // A later failure is told beside the value the tag still shows.
    channel->NoteFailure(WithBcc("%01#RDD0010000119"),
                         ClassifyFailure(WithBcc("%01#RDD0010000119"), ""));
    // The words "never got a value" are gone, since Level has had one by now.
    EXPECT_EQ(NoValueText(*channel->Value("Level")), "no reply within the time-out at D100-D119");
}

TEST_F(ChannelTest, PollLoopEndsWhenStopped) {
    auto channel = MakeChannel({});
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    StopSignal stop;
    stop.Raise();
    PollCounters counters;
    RunChannelLoop(session, PollPlan{}, stop, counters);  // no step limit
    EXPECT_EQ(counters.steps, 0u);
}

// Two driver objects on one line whose port does not open at first: opened again as a whole,
// both seats told each time, one transport for both once it opens; the stations in turn, and a
// run with an end leaves the one set aside while the other goes on.
TEST_F(ChannelTest, ALineOpensAsAWholeAndARunWithAnEndLeavesASilentStation) {
    using namespace std::chrono_literals;
    int attempts = 0;
    LinePort line(
        [&](const korvel::PortSettings&) -> std::unique_ptr<Port> {
            if (++attempts <= 2) throw PortError("/dev/ttyUSB0: cannot open: No such device");
            return std::make_unique<MemoryPort>(m_line);
        },
        0ms);
    HostChannel first(1, {}, MakeLineOpener(line, {}, ""));
    HostChannel second(2, {}, MakeLineOpener(line, {}, ""));
    DriverSession a(m_api, first, kDefaultSettings, std::nullopt);
    DriverSession b(m_api, second, kDefaultSettings, std::nullopt);
    fake::Get().command = WithBcc("%01#RDD0010000100");
    fake::Get().pollFails = true;
    m_line->reply = "";  // nothing answers
    PollPlan plan;
    plan.steps = 6;
    plan.reopen = true;
    plan.reopenFirst = plan.reopenMost = 1ms;
    plan.idlePause = 0ms;
    int failedOpens = 0;
    plan.onOpenFailed = [&] { ++failedOpens; };
    PollPlan patient = plan, quick = plan;
    patient.silence = {100, 1h, 1h};
    quick.silence = {2, 1h, 1h};
    std::vector<StationChange> changes;
    quick.onStation = [&](StationChange change, const StationState&) {
        if (change != StationChange::kNone) changes.push_back(change);
    };
    PollCounters ca, cb;
    std::vector<LineSeat> seats{{a, patient, ca}, {b, quick, cb}};
    StopSignal stop;
    RunLineLoop(seats, stop);
    EXPECT_EQ(failedOpens, 4) << "two attempts, each told to both seats";
    EXPECT_EQ(line.Openings(), 1u);
    EXPECT_EQ(line.Leases(), 2u);
    // A port that did not open is a failed step of each seat: two of them, then the polls.
    EXPECT_EQ(ca.steps, 6u);
    EXPECT_EQ(cb.steps, 4u) << "set aside at its second silence, it left the run";
    EXPECT_EQ(changes, std::vector<StationChange>{StationChange::kSetAside});
    EXPECT_EQ(m_line->writes, 4 + 2) << "four polls of the patient seat, two of the quick one";
    a.Close();
    b.Close();
    EXPECT_FALSE(line.IsOpen());
}

// A run of fixed jobs (a read or a write): each job is one step in place of a Poll call, counted
// and heard as one, told how it went after the station's note; the run ends after the last job,
// at the first that says so, or at the station's silence; a job the port did not open again for
// is told the port's reason, and counts as silence.
TEST_F(ChannelTest, ARunOfJobsCarriesOutEachAsAStepUntilOneEndsIt) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        bool portOpens;
        bool answers;
        int stopAfter;  // the job whose `then` ends the run; 0: none
        int calls;      // jobs that reached the line
        std::vector<std::string> told;
    };
    const std::string gone = "port: /dev/nothing: cannot open: No such file";
    const Case cases[] = {
        {"every job", true, true, 0, 3, {"ok", "ok", "ok"}},
        {"ended by a job", true, true, 2, 2, {"ok", "ok"}},
        {"silent station", true, false, 0, 2, {"silence", "set aside"}},
        // A port that does not open again is heard as silence.
        {"port gone", false, false, 0, 0, {gone, "set aside"}},
    };
    fake::Get().command = WithBcc("%01#RDD0010000100");
    for (const Case& c : cases) {
        fake::Get().pollFails = !c.answers;
        m_line->reply = c.answers ? "PONG\r" : "";
        auto channel = MakeChannel({}, c.portOpens);
        DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
        PollPlan plan;
        plan.reopen = true;
        plan.reopenFirst = plan.reopenMost = 1ms;
        plan.silence = {2, 1h, 1h};
        int calls = 0;
        std::vector<std::string> told;
        for (int n = 1; n <= 3; ++n) {
            StepJob job;
            job.call = [&](DriverSession& s) {
                ++calls;
                return s.Poll(nullptr);
            };
            job.then = [&, n](const DriverSession::Call& call, StationChange change,
                              const StationState& station) {
                told.push_back(change == StationChange::kSetAside ? "set aside"
                               : !call.failed                     ? "ok"
                               : call.sent && station.silentRun == 1
                                   ? "silence"
                                   : "port: " + call.why.reason.link);
                return n != c.stopAfter;
            };
            plan.jobs.push_back(job);
        }
        if (c.portOpens) {
            ASSERT_TRUE(session.Open());
        }
        PollCounters counters;
        StopSignal stop;
        RunChannelLoop(session, plan, stop, counters);
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(told, c.told) << c.what;
        EXPECT_EQ(counters.steps, c.told.size()) << c.what;
        EXPECT_EQ(counters.transactions, static_cast<uint64_t>(c.calls)) << c.what;
        session.Close();
    }
}

// A single read goes through the driver's normal poll, and its answer is recognised by the name
// "$request". The tag list is empty, so the channel knows of no other value.
TEST_F(ChannelTest, ReadOnceTakesTheValueDeliveredUnderTheRequestName) {
    auto channel = MakeChannel({});
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    fake::Get().deliveries = {{"$request", 42, false}};
    ReadOutcome got = ReadOnce(session, "D:7:U16", korvel::KIND_ANALOG);
    EXPECT_TRUE(got.gotValue);
    EXPECT_EQ(got.value, 42);
    EXPECT_TRUE(got.sent);

    // A value under another name is not an answer to the read.
    fake::Get().deliveries = {{"other", 7, false}};
    // The poll fails as well, so the outcome must show a failure and not take 7 for the answer.
    fake::Get().pollFails = true;
    got = ReadOnce(session, "D:7:U16", korvel::KIND_ANALOG);
    EXPECT_FALSE(got.gotValue);
    EXPECT_TRUE(got.failed);
}

// The one verdict of a write, whose text the write verb prints and the gateway's result carries.
TEST_F(ChannelTest, WriteOnceGivesOneVerdictWithOneText) {
    auto channel = MakeChannel({});
    DriverSession session(m_api, *channel, kDefaultSettings, std::nullopt);
    ASSERT_TRUE(session.Open());
    struct Case {
        bool sends, completes;
        uint16_t status;
        double value;
        WriteVerdict verdict;
        const char* text;  // the start of it
        bool sent;
    };
    const Case cases[] = {
        {true, true, korvel::REQUEST_DONE, 5, WriteVerdict::kDone, "", true},
        {true, true, korvel::REQUEST_FAILED, 5, WriteVerdict::kFailed,
         "no reply within the time-out", true},
        {false, true, korvel::REQUEST_DONE, 5, WriteVerdict::kFailed,
         "called done, but no write command went out for D:1:U16", false},
        {false, false, 0, 5, WriteVerdict::kFailed,
         "not completed: the driver did not hand the request back", false},
        {true, true, 7, 5, WriteVerdict::kFailed,
         "neither done nor failed (the driver left request status 7)", true},
        // The range is checked before the driver sees anything.
        {true, true, korvel::REQUEST_DONE, 70000, WriteVerdict::kRefused,
         "70000 lies outside U16 (0 to 65535); nothing was sent", false},
        {true, true, korvel::REQUEST_DONE, 1.5, WriteVerdict::kRefused,
         "1.5 is not a whole number, as U16 needs", false},
    };
    for (const Case& c : cases) {
        fake::Get().writeSends = c.sends;
        fake::Get().writeCompletes = c.completes;
        fake::Get().writeStatus = c.status;
        const int writesBefore = m_line->writes;
        WriteOutcome out =
            WriteOnce(session, "write", TagEntry("", korvel::KIND_ANALOG, "D:1:U16"), c.value);
        EXPECT_EQ(out.verdict, c.verdict) << c.text;
        EXPECT_EQ(out.text.rfind(c.text, 0), 0u) << out.text;
        EXPECT_EQ(out.text.empty(), c.verdict == WriteVerdict::kDone) << out.text;
        EXPECT_EQ(out.sent, c.sent) << c.text;
        if (c.verdict == WriteVerdict::kRefused) {
            EXPECT_EQ(m_line->writes, writesBefore);
        }
    }
}

TEST(StoredValue, FollowsTheWidthAndSignOfTheType) {
    struct Case {
        const char* type;
        double in, out;
    } cases[] = {
        {"U16", 70000, 4464},
        {"U16", -1, 65535},
        {"I16", 40000, -25536},
        {"U32", -2, 4294967294.0},
        {"I32", 3000000000.0, -1294967296.0},
        {"U16", 12.9, 12},
        {"I16", -12.9, -12},
        {"FLOAT", 0.1, double(0.1f)},
        {"BIT", 5, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredValue(mewtocol::FindDataType(c.type), c.in), c.out)
            << c.type << " " << c.in;
}

TEST(WriteRangeProblem, RefusesValuesTheControllerWouldHoldOtherwise) {
    struct Case {
        const char* type;
        double value;
        bool fits;
    } cases[] = {
        {"U16", 0, true},
        {"U16", 65535, true},
        {"U16", 65536, false},
        {"U16", -1, false},
        {"U16", 12.5, false},
        {"I16", -32768, true},
        {"I16", 32768, false},
        {"U32", 4294967295.0, true},
        {"U32", 4294967296.0, false},
        {"I32", -2147483648.0, true},
        {"I32", 2147483648.0, false},
        {"FLOAT", 0.1, true},
        {"FLOAT", 1e39, false},
        {"U16", std::nan(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!WriteRangeProblem(mewtocol::FindDataType(c.type), c.value).has_value(), c.fits)
            << c.type << " " << c.value;
    }
}

}  // namespace
}  // namespace korvelhost

namespace korvelhost {
namespace {

// The first argument of Step tells whether the step sent anything, the second whether it failed.
// Step returns true when the step completes a scan, and the next one then starts from nothing,
// which lets the cases below run one after another on the same tracker.
TEST(ScanTracker, AScanEndsWhenEveryTagCameOrEveryBlockHadItsTurn) {
    // The port factory can be null because this test never opens a port; values are put into the
    // channel directly.
    HostChannel channel(1,
                        {{"A", korvel::KIND_ANALOG, "D:0:U16", 1},
                         {"B", korvel::KIND_ANALOG, "D:50:U16", 2},
                         {"C", korvel::KIND_ANALOG, "D:99:U16", 3}},
                        nullptr);
    // Each delivery is a complete update of its own, since a value counts only once its update has
    // ended.
    auto deliver = [&](const char* name) {
        channel.BeginUpdate();
        channel.SetAnalogValue(name, 1);
        channel.EndUpdate();
    };
    ScanTracker scans(channel);
    // Every tag came: A, then B with A again, then C.
    deliver("A");
    EXPECT_FALSE(scans.Step(true, false));
    deliver("B");
    deliver("A");
    EXPECT_FALSE(scans.Step(true, false));
    deliver("C");
    EXPECT_TRUE(scans.Step(true, false));
    // C's block fails: its turn came once the successful steps (blocks and the probe after the
    // failure) are as many as the tags.
    deliver("A");
    EXPECT_FALSE(scans.Step(true, false));
    EXPECT_FALSE(scans.Step(true, true));
    deliver("B");
    EXPECT_FALSE(scans.Step(true, false));
    EXPECT_TRUE(scans.Step(true, false));  // the probe
    // A dead line: every step fails, and the scan still ends.
    int steps = 1;
    while (!scans.Step(true, true)) ++steps;
    EXPECT_EQ(steps, 4);
    // Steps that send nothing (suspended) bring no scan to its end.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(scans.Step(false, false));
}

}  // namespace
}  // namespace korvelhost
