/*
 * Checks the frames that write requests produce and how their outcome is handed back. A typical
 * test sets the fake port's responder, calls WriteValue, and then looks at the frames recorded by
 * the port, the status in the request and the completions recorded by the host. A write confirmed
 * by a matching reply ends as REQUEST_DONE, a refused or unconfirmed one as REQUEST_FAILED, and a
 * suspended driver leaves the request untouched. The responder has to be in place before the call,
 * because WriteValue waits for the reply before it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/unit/engine_fixture.h"

namespace {

using korvel::CMewtocolProtocol;
using korvel::KIND_ANALOG;
using korvel::KIND_DIGITAL;
using korvel::REQUEST_DONE;
using korvel::REQUEST_FAILED;
using mewtocol::Failure;
using testing_support::EngineTest;
using testing_support::FakePort;
using testing_support::Reply;
using testing_support::WithBcc;

// The kind decides whether analog or digital is used; the other one is a filler. The station is
// text because it is appended to the settings string.
struct WriteCase {
    const char* name;
    uint16_t kind;
    const char* address;
    double analog;    // analog requests
    uint8_t digital;  // first value byte of digital requests
    const char* station;
    const char* frame;  // without CR; with the check code only when `manualBcc`
    bool manualBcc = false;
};
using testing_support::PrintTo;

class WriteFrames : public EngineTest, public ::testing::WithParamInterface<WriteCase> {};

// The controller acknowledges with the echo of the command's first two letters.
std::optional<Reply> Acknowledge(const std::string& frame, const std::string& station) {
    // In "%01#WDD00100..." positions 4 and 5 hold "WD", so the reply begins with "%01$WD".
    return Reply{WithBcc("%" + station + "$" + frame.substr(4, 2))};
}

TEST_P(WriteFrames, SendsTheFrameAndCompletesDone) {
    const WriteCase& c = GetParam();
    driver.SetHost(&host);
    driver.SetSettings((std::string("1 9600 1 8 0 ") + c.station).c_str());
    ASSERT_EQ(driver.Open(), 1);
    // The settings take the station as a plain number, but a frame carries two digits, so "1"
    // becomes "01". A case's station must not be empty, because its second character is tested.
    const std::string station = c.station[1] ? c.station : std::string("0") + c.station;
    // The lambda refers to the local station string, so it must not be called after this test body
    // ends.
    host.m_port.m_responder = [&](const std::string& frame) { return Acknowledge(frame, station); };

    korvel::IoRequest request = Request(c.kind, c.address);
    if (c.kind == KIND_ANALOG) {
        request.value.dValue = c.analog;
    } else {
        request.value.nBytes[0] = c.digital;
    }
    EXPECT_EQ(driver.WriteValue(&request), 0) << static_cast<int>(driver.LastFailureKind());
    ASSERT_EQ(host.m_port.m_written.size(), 1u);
    const std::string frame = c.frame;
    // Frames listed with their check code lack just the CR; for the others WithBcc adds both.
    EXPECT_EQ(host.m_port.m_written[0], c.manualBcc ? frame + "\r" : WithBcc(frame));
    EXPECT_EQ(request.nStatus, REQUEST_DONE);
    // Comparing the whole list also catches a request that is handed back twice.
    EXPECT_EQ(host.m_completed, std::vector<uint16_t>{REQUEST_DONE});
}

// A word frame names the first and last word, then the data with the low byte first: 100 is 0064
// hex and goes out as 6400, and 305419896 is 12345678 hex and goes out as 78563412 for words 0010
// to 0011. A contact frame has three word digits, one hex bit digit and the state, so switching on
// R:10.3 gives R01031. Integer types drop the fraction, so 2.9 is sent as 0200.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFrames,
    ::testing::Values(
        // Worked examples, check code included as printed.
        WriteCase{"D_U16", KIND_ANALOG, "D:100:U16", 100, 0, "1", "%01#WDD0010000100640052", true},
        WriteCase{"R_U32", KIND_ANALOG, "R:10:U32", 305419896, 0, "1", "%01#WCCR00100011785634120B",
                  true},
        WriteCase{"F_FLOAT", KIND_ANALOG, "F:2:FLOAT", 1.0, 0, "1", "%01#WDF00002000030000803F2E",
                  true},
        WriteCase{"SV_I16", KIND_ANALOG, "SV:5:I16", 1000, 0, "2", "%02#WS00050005E8037E", true},
        WriteCase{"ContactOn", KIND_DIGITAL, "R:10.3:BIT", 0, 1, "1", "%01#WCSR0103121", true},
        // Frames whose check code the test computes.
        WriteCase{"ContactValue2IsOff", KIND_DIGITAL, "Y:1.A:BIT", 0, 2, "1", "%01#WCSY001A0"},
        WriteCase{"EV_U16", KIND_ANALOG, "EV:3:U16", 65535, 0, "1", "%01#WK00030003FFFF"},
        WriteCase{"LD_I32", KIND_ANALOG, "LD:7:I32", -2, 0, "1", "%01#WDL0000700008FEFFFFFF"},
        WriteCase{"L_U16Truncates", KIND_ANALOG, "L:0:U16", 2.9, 0, "1", "%01#WCCL000000000200"},
        WriteCase{"TopFourDigitWord", KIND_ANALOG, "SV:9999:U16", 1, 0, "1", "%01#WS999999990100"},
        WriteCase{"TopContactWord", KIND_DIGITAL, "R:999.1:BIT", 0, 1, "1", "%01#WCSR99911"},
        WriteCase{"NaNWritesZero", KIND_ANALOG, "D:1:U16", std::nan(""), 0, "1",
                  "%01#WDD00001000010000"}),
    testing_support::CaseName{});

using WriteTest = EngineTest;

TEST_F(WriteTest, FailuresAreHandedBackFailed) {
    Open({});
    struct Case {
        const char* name;
        uint16_t kind;
        const char* address;
        std::optional<std::string> reply;
        bool sent;
        Failure failure;
    };
    // A reply that arrives but does not fit gives kBadReply; "%01$WD", for example, needs the
    // check code 13, not 00. Requests that no command can express fail before the write is sent.
    // The second word of a 32-bit value counts too: R:9999:U32 would need word 10000, and
    // D:65535:U32 word 65536.
    const Case cases[] = {
        {"no reply", KIND_ANALOG, "D:1:U16", std::nullopt, true, Failure::kTimeout},
        {"error reply", KIND_ANALOG, "D:1:U16", WithBcc("%01!61"), true, Failure::kBadReply},
        {"wrong echo", KIND_ANALOG, "D:1:U16", WithBcc("%01$WC"), true, Failure::kBadReply},
        {"other station", KIND_ANALOG, "D:1:U16", WithBcc("%02$WD"), true, Failure::kBadReply},
        {"bad check code", KIND_ANALOG, "D:1:U16", std::string("%01$WD00\r"), true,
         Failure::kBadReply},
        {"unparsable address", KIND_ANALOG, "Q:1:U16", std::nullopt, false, Failure::kBadAddress},
        {"input relays", KIND_ANALOG, "X:5:U16", std::nullopt, false, Failure::kNoCommand},
        {"timer", KIND_ANALOG, "T:3:U16", std::nullopt, false, Failure::kNoCommand},
        {"index register", KIND_ANALOG, "IX:0:U16", std::nullopt, false, Failure::kNoCommand},
        // "L" would name the link relays, not the link data registers.
        {"contact in LD", KIND_DIGITAL, "LD:12:BIT", std::nullopt, false, Failure::kNoCommand},
        {"contact in SV", KIND_DIGITAL, "SV:1:BIT", std::nullopt, false, Failure::kNoCommand},
        // Words the command's fields cannot name would be cut to another register's number.
        {"word beyond four digits", KIND_ANALOG, "SV:12345:U16", std::nullopt, false,
         Failure::kNoCommand},
        {"second word beyond four digits", KIND_ANALOG, "R:9999:U32", std::nullopt, false,
         Failure::kNoCommand},
        {"contact word beyond three digits", KIND_DIGITAL, "R:1234.1:BIT", std::nullopt, false,
         Failure::kNoCommand},
        {"32-bit value at the top word", KIND_ANALOG, "D:65535:U32", std::nullopt, false,
         Failure::kNoCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port and the host keep their records from one pass to the next, so the checks below
        // would otherwise see earlier cases.
        host.m_port.m_written.clear();
        host.m_completed.clear();
        host.m_port.m_responder = [&](const std::string&) -> std::optional<Reply> {
            if (!c.reply) return std::nullopt;
            return Reply{*c.reply};
        };
        korvel::IoRequest request = Request(c.kind, c.address);
        request.value.dValue = 1;
        EXPECT_EQ(driver.WriteValue(&request), 1);
        EXPECT_EQ(request.nStatus, REQUEST_FAILED);
        EXPECT_EQ(host.m_completed, std::vector<uint16_t>{REQUEST_FAILED});
        // Probe frames are left out, so the count covers the write command alone.
        const auto writes =
            std::count_if(host.m_port.m_written.begin(), host.m_port.m_written.end(),
                          [](const std::string& f) { return !FakePort::IsProbe(f); });
        EXPECT_EQ(writes, c.sent ? 1 : 0);
        EXPECT_EQ(driver.LastFailure(), c.failure);
    }
}

// An acknowledgement carries just the station and the command letters, so the first write's late
// reply looks exactly like the one the second write awaits and cannot be told apart by its
// content.
TEST_F(WriteTest, ALateAcknowledgementDoesNotConfirmTheNextWrite) {
    Open({});
    korvel::IoRequest request = Request(KIND_ANALOG, "D:1:U16");
    host.m_port.Script({WithBcc("%01$WD"), 150});  // after the 100 ms write time-out
    EXPECT_EQ(driver.WriteValue(&request), 1);
    // The controller does not answer the second write, sent at once; the first write's late
    // acknowledgement comes during its wait and must not confirm it.
    host.m_port.m_responder = [](const std::string&) { return std::nullopt; };
    EXPECT_EQ(driver.WriteValue(&request), 1);
    EXPECT_EQ(host.m_completed, (std::vector<uint16_t>{REQUEST_FAILED, REQUEST_FAILED}));
}

// A station the frame's two digits cannot name is never sent cut to another station's number:
// that controller would carry out the write while the driver reports it failed.
TEST_F(WriteTest, AStationAbove99IsNeverSentToAnother) {
    driver.SetHost(&host);
    driver.SetSettings("1 9600 1 8 0 123");
    ASSERT_EQ(driver.Open(), 1);
    // The responder answers as whichever station the frame names, so a number cut to two digits
    // would be acknowledged and the write would come back as done.
    host.m_port.m_responder = [](const std::string& frame) {
        return Acknowledge(frame, frame.substr(1, 2));
    };
    korvel::IoRequest request = Request(KIND_ANALOG, "D:1:U16");
    request.value.dValue = 5;
    driver.WriteValue(&request);
    EXPECT_EQ(request.nStatus, REQUEST_FAILED);
    EXPECT_EQ(host.m_completed, std::vector<uint16_t>{REQUEST_FAILED});
    // A read must not reach another station either. The message below uses m_written[0] only when
    // the expectation fails, which means the list has an element.
    korvel::IoRequest read = Request(KIND_ANALOG, "D:1:U16");
    driver.Poll(&read);
    EXPECT_TRUE(host.m_port.m_written.empty()) << host.m_port.m_written[0];
}

TEST_F(WriteTest, SuspendedDriverRefusesSilently) {
    Open({});
    korvel::IoRequest suspend = Request(KIND_ANALOG, "");
    suspend.nMarker = korvel::MARKER_SUSPEND;
    driver.Poll(&suspend);
    korvel::IoRequest request = Request(KIND_ANALOG, "D:1:U16");
    // An arbitrary mark that must survive. The return value 0 is the same as for a completed
    // write, so the status and the empty lists are what show that nothing was done.
    request.nStatus = 77;
    EXPECT_EQ(driver.WriteValue(&request), 0);
    EXPECT_EQ(request.nStatus, 77);
    EXPECT_TRUE(host.m_completed.empty());
    EXPECT_TRUE(host.m_port.m_written.empty());
    EXPECT_EQ(driver.WriteValue(nullptr), 0);
    driver.Poll(nullptr);  // an ordinary poll lifts the suspension
    host.m_port.m_responder = [](const std::string&) { return Reply{WithBcc("%01$WD")}; };
    EXPECT_EQ(driver.WriteValue(&request), 0);
    EXPECT_EQ(request.nStatus, REQUEST_DONE);
}

TEST_F(WriteTest, WithoutAPortFailsAndStillHandsBack) {
    // Open is not called, so there is no port to write to; the request must still be handed back
    // exactly once.
    driver.SetHost(&host);
    korvel::IoRequest request = Request(KIND_ANALOG, "D:1:U16");
    EXPECT_EQ(driver.WriteValue(&request), 1);
    EXPECT_EQ(request.nStatus, REQUEST_FAILED);
    EXPECT_EQ(host.m_completed, std::vector<uint16_t>{REQUEST_FAILED});
    EXPECT_EQ(host.m_port.m_availableCalls, 0);
}

TEST_F(WriteTest, OtherKindsAndBitlessAddressesTakeTheContactPath) {
    Open({});
    host.m_port.m_responder = [](const std::string&) { return Reply{WithBcc("%01$WC")}; };
    korvel::IoRequest other = Request(7, "R:5:U16");  // kind 7: bit left unset, bit 0 used
    other.value.nBytes[0] = 1;
    EXPECT_EQ(driver.WriteValue(&other), 0);
    // No command writes a timer contact: refused by the address check, never sent.
    korvel::IoRequest timer = Request(KIND_DIGITAL, "T:12:BIT");
    EXPECT_EQ(driver.WriteValue(&timer), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kNoCommand);
    // A word write without data is no command a reply could be judged by: never sent.
    korvel::IoRequest analogBit = Request(KIND_ANALOG, "Y:0:BIT");
    EXPECT_EQ(driver.WriteValue(&analogBit), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kNoCommand);
    // Only the first of the three requests reaches the line, as word 005, bit 0, state 1.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"%01#WCSR00501"}));
}

}  // namespace
