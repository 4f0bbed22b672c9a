#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/unit/engine_fixture.h"

namespace {

using korvel::CMewtocolProtocol;
using korvel::KIND_ANALOG;
using korvel::KIND_DIGITAL;
using mewtocol::Failure;
using testing_support::EngineTest;
using testing_support::MakeTag;
using testing_support::Reply;
using testing_support::WithBcc;

using PollTest = EngineTest;

TEST_F(PollTest, ReadsABlockAndDeliversByName) {
    Open({MakeTag("Level", "D:100:U16")});
    host.m_port.Script({WithBcc("%01$RD3412")});
    EXPECT_EQ(driver.Poll(nullptr), 0);
    ASSERT_EQ(host.m_port.m_written.size(), 1u);
    EXPECT_EQ(host.m_port.m_written[0], "%01#RDD001000010055\r");
    EXPECT_EQ(host.m_log,
              (std::vector<std::string>{"open-port", "begin", "analog Level=4660", "end"}));
}

struct ReadCommandCase {
    const char* name;
    const char* address;
    const char* frame;  // without check code and CR
    const char* reply;  // body without check code and CR
    double value;
};
using testing_support::PrintTo;

class ReadCommands : public EngineTest, public ::testing::WithParamInterface<ReadCommandCase> {};

TEST_P(ReadCommands, CommandAndDecoding) {
    const ReadCommandCase& c = GetParam();
    Open({MakeTag("t", c.address)});
    host.m_port.Script({WithBcc(c.reply)});
    EXPECT_EQ(driver.Poll(nullptr), 0) << static_cast<int>(driver.LastFailureKind());
    EXPECT_EQ(Sent(), std::vector<std::string>{c.frame});
    EXPECT_EQ(host.m_analog["t"], c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadCommands,
    ::testing::Values(
        ReadCommandCase{"X", "X:3:U16", "%01#RCCX00030003", "%01$RCFFFF", 65535},
        ReadCommandCase{"Y", "Y:12:I16", "%01#RCCY00120012", "%01$RCFFFF", -1},
        ReadCommandCase{"R", "R:10:U16", "%01#RCCR00100010", "%01$RC0100", 1},
        ReadCommandCase{"L", "L:7:U16", "%01#RCCL00070007", "%01$RC0001", 256},
        ReadCommandCase{"LD", "LD:5:FLOAT", "%01#RDL0000500006", "%01$RD0000803F", 1.0},
        ReadCommandCase{"F", "F:2:U32", "%01#RDF0000200003", "%01$RDFFFFFFFF", 4294967295.0},
        ReadCommandCase{"D", "D:0:I32", "%01#RDD0000000001", "%01$RDFEFFFFFF", -2},
        ReadCommandCase{"SV", "SV:5:U16", "%01#RS00050005", "%01$RSE803", 1000},
        ReadCommandCase{"EV", "EV:9999:U16", "%01#RK99999999", "%01$RK0A00", 10},
        // Lower-case hexadecimal digits are still digits.
        ReadCommandCase{"LowerHex", "D:1:U16", "%01#RDD0000100001", "%01$RDab00", 171}),
    testing_support::CaseName{});

TEST_F(PollTest, DigitalTagsTakeTheirBit) {
    Open({}, {MakeTag("b3", "R:10.3:BIT"), MakeTag("b11", "R:10.B:BIT"),
              MakeTag("hi", "R:10.F:BIT"), MakeTag("timer", "D:11:BIT")});
    // Word 10 = 0x8008 (bits 3 and 15), word 11 = 0x0001.
    host.m_port.Script({WithBcc("%01$RC0880")});
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RCCR00100010"});
    host.m_port.Script({WithBcc("%01$RD0100")});
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(host.m_digital, (std::map<std::string, bool>{
                                  {"b3", true}, {"b11", false}, {"hi", true}, {"timer", true}}));
}

TEST_F(PollTest, RoundRobinOverBlocksAndRestartAfterClear) {
    Open({MakeTag("a", "D:0:U16"), MakeTag("b", "D:100:U16"), MakeTag("c", "D:200:U16")});
    host.m_port.m_responder = [](const std::string&) { return Reply{WithBcc("%01$RD0000")}; };
    for (int i = 0; i < 4; ++i) driver.Poll(nullptr);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"%01#RDD0000000000", "%01#RDD0010000100",
                                                "%01#RDD0020000200", "%01#RDD0000000000"}));
    driver.LoadTags(KIND_ANALOG, nullptr, 0, 0);
    const korvel::TagDescriptor tags[] = {MakeTag("x", "D:50:U16"), MakeTag("y", "D:70:U16")};
    driver.LoadTags(KIND_ANALOG, tags, 2, 1);
    driver.Poll(nullptr);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0005000050"});
}

TEST_F(PollTest, EmptyTableSendsNothingAndCountsNothing) {
    Open({});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_TRUE(host.m_port.m_written.empty());
    EXPECT_TRUE(host.m_statuses.empty());  // counted, twenty polls would have reported
}

// Each reply below is refused: nothing is delivered and the failure is counted.
struct BadReplyCase {
    const char* name;
    std::string reply;
    Failure failure;
    mewtocol::FailureKind error;
};

class BadReplies : public EngineTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReplies, AreFailuresAndDeliverNothing) {
    Open({MakeTag("a", "D:100:U16"), MakeTag("b", "D:101:U16")});
    host.m_port.Script({GetParam().reply});
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_TRUE(host.m_analog.empty());
    EXPECT_EQ(driver.LastFailure(), GetParam().failure);
    EXPECT_EQ(driver.LastFailureKind(), GetParam().error);
}

using RE = mewtocol::FailureKind;
INSTANTIATE_TEST_SUITE_P(
    Table, BadReplies,
    ::testing::Values(
        // Busy: the line's or the controller's state, which no narrowing down would mend.
        BadReplyCase{"ErrorReply", WithBcc("%01!53"), Failure::kBadReply, RE::kControllerError},
        BadReplyCase{"Short", WithBcc("%01$RD3412"), Failure::kBadReply, RE::kBadLength},
        BadReplyCase{"FlippedDataBit", "%01$RD34120200" + WithBcc("%01$RD34120100").substr(14),
                     Failure::kBadReply, RE::kBadBcc},
        BadReplyCase{"NotHex", WithBcc("%01$RD34G20100"), Failure::kBadReply, RE::kNotHex},
        BadReplyCase{"WrongEcho", WithBcc("%01$RC34120100"), Failure::kBadReply, RE::kWrongEcho},
        BadReplyCase{"OtherStation", WithBcc("%02$RD34120100"), Failure::kBadReply,
                     RE::kWrongStation},
        BadReplyCase{"TrailingByte", WithBcc("%01$RD34120100") + "X", Failure::kBadReply,
                     RE::kBadLength},
        BadReplyCase{"NoCarriageReturn", WithBcc("%01$RD34120100").substr(0, 16) + "\n",
                     Failure::kBadReply, RE::kNoTerminator},
        BadReplyCase{"Garbage", std::string(17, '\x7F'), Failure::kBadReply, RE::kNotAFrame}),
    testing_support::CaseName{});

// Block 0's reply and block 1's reply have the same length and echo; block 0 answers 0x11,
// block 1 0x22.
std::optional<Reply> TwoBlocks(const std::string& frame) {
    return Reply{
        WithBcc(frame.find("RDD00000") != std::string::npos ? "%01$RD1100" : "%01$RD2200")};
}

TEST_F(PollTest, ALateReplyIsNeverTakenForTheNextBlock) {
    Open({MakeTag("a", "D:0:U16"), MakeTag("b", "D:100:U16")});
    // Block 0's reply comes after its time-out, up to ten times the time-out; the controller
    // answers in order, so every later reply comes after it.
    for (const uint32_t late : {450u, 800u, 4000u}) {
        SCOPED_TRACE(late);
        host.m_analog.clear();
        host.m_port.m_responder = TwoBlocks;
        host.m_port.Script({WithBcc("%01$RD1100"), late});
        EXPECT_EQ(driver.Poll(nullptr), 1);  // block 0: no reply in time
        EXPECT_EQ(driver.LastFailure(), Failure::kTimeout);
        // Block 1 waits for the probe's answer, which comes only after the late reply.
        for (int step = 0; step < 20 && host.m_analog.empty(); ++step) driver.Poll(nullptr);
        EXPECT_EQ(host.m_analog, (std::map<std::string, double>{{"b", 0x22}}));
        const std::vector<std::string> sent = Sent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[0], "%01#RDD0000000000");
        EXPECT_EQ(sent[1], "%01#RCSX0000");
        EXPECT_EQ(sent.back(), "%01#RDD0010000100");
        // Back in step: block 0 goes out without a probe and gets its own value.
        EXPECT_EQ(driver.Poll(nullptr), 0);
        EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0000000000"});
        EXPECT_EQ(host.m_analog["a"], 0x11);
        driver.Poll(nullptr);  // block 1, so that block 0 comes next
        Sent();
    }
}

TEST_F(PollTest, OnlyTheNewestProbeAnswerBringsTheLinkBackInStep) {
    Open({MakeTag("a", "D:0:U16"), MakeTag("b", "D:100:U16")});
    host.m_port.m_answerProbes = false;
    // Block 0 times out; the one-contact probe's answer waits behind the late reply beyond its
    // own attempt, so the next attempt adds a two-contact probe, whose answer alone ends it.
    host.m_port.Script({WithBcc("%01$RD1100"), 900});
    host.m_port.Script({WithBcc("%01$RC0")});
    host.m_port.Script({WithBcc("%01$RC00")});
    host.m_port.Script({WithBcc("%01$RD2200")});
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kOutOfStep);
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(host.m_analog, (std::map<std::string, double>{{"a", 0x22}}));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"%01#RDD0000000000", "%01#RCSX0000",
                                                "%01#RCP2X0000X0001", "%01#RDD0000000000"}));
}

TEST_F(PollTest, NoiseAndErrorFramesDoNotEndTheResynchronisation) {
    Open({MakeTag("a", "D:0:U16")});
    host.m_port.m_answerProbes = false;
    host.m_port.Script({std::string("garbage\r")});  // block 0 fails
    // Before its answer the probe meets noise, an error frame and a damaged copy.
    host.m_port.Script({"xx" + WithBcc("%01!42") + "%01$RC1FF\r" + "junk" + WithBcc("%01$RC1")});
    host.m_port.Script({WithBcc("%01$RD0500")});
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(host.m_analog, (std::map<std::string, double>{{"a", 5}}));
}

TEST_F(PollTest, AResynchronisationWaitsAtMostOneTimeOut) {
    Open({MakeTag("a", "D:0:U16"), MakeTag("b", "D:100:U16")});
    host.m_port.m_answerProbes = false;
    host.m_port.m_responder = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(driver.Poll(nullptr), 1);
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(driver.Poll(nullptr), 1);  // the probe goes unanswered: nothing else is sent
    EXPECT_EQ(driver.LastFailure(), Failure::kOutOfStep);
    EXPECT_GE(clock.TickCount() - start, 400u);
    EXPECT_LE(clock.TickCount() - start, 420u);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"%01#RDD0000000000", "%01#RCSX0000"}));
}

TEST_F(PollTest, WaitEndsAfterTheTimeOutOnTheClock) {
    Open({MakeTag("a", "D:0:U16")});
    driver.SetTimeout(1000);
    const uint32_t start = clock.TickCount();
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_GE(clock.TickCount() - start, 1000u);
    EXPECT_LE(clock.TickCount() - start, 1010u);
}

TEST_F(PollTest, StatusReportsAfterEightSuccessesOrFourFailures) {
    Open({MakeTag("a", "D:0:U16")});
    bool answer = true;
    host.m_port.m_responder = [&](const std::string&) {
        return answer ? std::optional<Reply>(Reply{WithBcc("%01$RD0000")}) : std::nullopt;
    };
    for (int i = 0; i < 8; ++i) driver.Poll(nullptr);
    EXPECT_TRUE(host.m_statuses.empty());
    driver.Poll(nullptr);  // the ninth call reports first, then reads
    EXPECT_EQ(host.m_statuses, std::vector<int>{korvel::STATUS_COMM_GOOD});

    // Seven more successes, then four failures: bad wins over good.
    for (int i = 0; i < 6; ++i) driver.Poll(nullptr);
    answer = false;
    for (int i = 0; i < 4; ++i) driver.Poll(nullptr);
    EXPECT_EQ(host.m_statuses.size(), 1u);
    // A suspended call reports nothing even with a threshold reached.
    korvel::IoRequest suspend = Request(KIND_ANALOG, "");
    suspend.nMarker = korvel::MARKER_SUSPEND;
    EXPECT_EQ(driver.Poll(&suspend), 0);
    EXPECT_EQ(host.m_statuses.size(), 1u);
    driver.Poll(nullptr);
    EXPECT_EQ(host.m_statuses,
              (std::vector<int>{korvel::STATUS_COMM_GOOD, korvel::STATUS_COMM_BAD}));
}

TEST_F(PollTest, OneShotReadLeavesTheRoundRobinAlone) {
    Open({MakeTag("a", "D:0:U16"), MakeTag("b", "D:100:U16")});
    host.m_port.m_responder = [](const std::string&) { return Reply{WithBcc("%01$RD0000")}; };
    driver.Poll(nullptr);
    Sent();
    host.m_port.Script({WithBcc("%01$RD7856341200")});  // one byte too many for U32
    host.m_port.Script({WithBcc("%01$RD78563412")});
    korvel::IoRequest request = Request(KIND_ANALOG, "D:100:U32", "once");
    EXPECT_EQ(driver.Poll(&request), 1);
    EXPECT_EQ(driver.Poll(&request), 0);  // after the probe that the failure calls for
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{"%01#RDD0010000101", "%01#RCSX0000", "%01#RDD0010000101"}));
    EXPECT_EQ(host.m_analog["once"], 305419896.0);
    driver.Poll(nullptr);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0010000100"});

    // An area without a read command: nothing sent, and a failure, as no value can come.
    korvel::IoRequest index = Request(KIND_DIGITAL, "IX:3:BIT");
    EXPECT_EQ(driver.Poll(&index), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kNoCommand);
    EXPECT_TRUE(Sent().empty());

    // An address that does not parse: the next block is read instead.
    korvel::IoRequest bad = Request(KIND_ANALOG, "Q:1:U16");
    driver.Poll(&bad);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0000000000"});
}

TEST_F(PollTest, SuspendMarkerDoesNothing) {
    Open({MakeTag("a", "D:0:U16")});
    korvel::IoRequest suspend = Request(KIND_ANALOG, "D:0:U16");
    suspend.nMarker = korvel::MARKER_SUSPEND;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(driver.Poll(&suspend), 0);
    EXPECT_TRUE(host.m_port.m_written.empty());
    EXPECT_TRUE(host.m_statuses.empty());
    // Writes are refused until the next ordinary poll: not sent, not handed back.
    korvel::IoRequest write = Request(KIND_ANALOG, "D:0:U16");
    EXPECT_EQ(driver.WriteValue(&write), 0);
    EXPECT_TRUE(host.m_port.m_written.empty());
    EXPECT_TRUE(host.m_completed.empty());
}

TEST_F(PollTest, WithoutAPortTouchesNoPortAndCountsAFailure) {
    driver.SetHost(&host);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kNotOpen);
    EXPECT_EQ(host.m_port.m_availableCalls + host.m_port.m_reads, 0);
    EXPECT_EQ(host.m_statuses, std::vector<int>{korvel::STATUS_COMM_BAD});
}

TEST_F(PollTest, HostFieldsWithoutTerminatorStayInsideTheirRecord) {
    korvel::TagDescriptor tag{};
    std::memset(tag.szName, 'N', sizeof tag.szName);
    // 256 address bytes and no NUL: read as a 256-character string (blanks are ignored).
    std::memset(tag.szAddress, ' ', sizeof tag.szAddress);
    std::memcpy(tag.szAddress, "D:7:U16", 7);
    Open({tag});
    host.m_port.Script({WithBcc("%01$RD0200")});
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0000700007"});
    EXPECT_EQ(host.m_analog, (std::map<std::string, double>{{std::string(31, 'N'), 2}}));
}

TEST_F(PollTest, StaleInputIsDroppedBeforeTheCommand) {
    Open({MakeTag("a", "D:0:U16")});
    host.m_port.Inject(WithBcc("%01$RD9999"));  // a complete, valid-looking old reply
    host.m_port.Script({WithBcc("%01$RD0100")});
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(host.m_analog["a"], 1.0);
}

// Such a tag would never get a value (and a made-up 0 would be a wrong one): it is not read.
TEST_F(PollTest, AnalogTagWithoutNumericTypeIsLeftOut) {
    Open({MakeTag("bits", "D:0:BIT"), MakeTag("unknown", "D:1:u16"), MakeTag("ok", "D:2:U16")});
    host.m_port.Script({WithBcc("%01$RD0300")});
    EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0000200002"});
    EXPECT_EQ(host.m_analog, (std::map<std::string, double>{{"ok", 3}}));
}

class ThrowingHost : public testing_support::FakeHost {
  public:
    using FakeHost::FakeHost;
    void KORVEL_CALL SetAnalogValue(const char* tag, double value) override {
        if (std::string(tag) == "boom") throw std::runtime_error("host failure");
        FakeHost::SetAnalogValue(tag, value);
    }
};

TEST(PollDelivery, AnExceptionEndsTheBlockAndKeepsWhatWasDelivered) {
    testing_support::FakeClock clock;
    ThrowingHost host(clock);
    CMewtocolProtocol driver(clock);
    host.m_tagLists[KIND_ANALOG].tags = {MakeTag("first", "D:0:U16"), MakeTag("boom", "D:1:U16"),
                                         MakeTag("last", "D:2:U16")};
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 1");
    ASSERT_EQ(driver.Open(), 1);
    host.m_port.Script({WithBcc("%01$RD010002000300")});
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kDelivery);
    EXPECT_EQ(host.m_analog, (std::map<std::string, double>{{"first", 1}}));
    EXPECT_EQ(host.m_log.back(), "begin");  // no EndUpdate for the failed delivery
    driver.Close();
}

}  // namespace
