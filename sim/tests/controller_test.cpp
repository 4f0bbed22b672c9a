// The controller as tables of (command frame -> reply frame). Expected replies carry check codes
// worked out by hand, not by the simulator's own codec, so that a wrong BCC shows.
#include "sim/controller.h"

#include <gtest/gtest.h>

#include <string>

namespace mewsim {
namespace {

// Starting memory for the fixture's tests; changing a value also changes the replies and check
// codes expected below. D32764, L127.F and EV1023 are the last places of their areas, and DF10
// fills both D10 and D11.
constexpr const char* kPreset =
    "D0=5\n"
    "D1=10\n"
    "D100=0x1234\n"
    "D32764=0xBEEF\n"
    "DF10=1.5\n"
    "LD5=7\n"
    "F2=0xFFFF\n"
    "X0.A=1\n"
    "R10.2=1\n"
    "L127.F=1\n"
    "Y0=0x00FF\n"
    "T5=1\n"
    "SV0=100\n"
    "EV1023=0x0102\n";

// With the demo off, memory changes only through Load and write commands, so the replies can be
// fixed text. The fault rates keep their default of zero.
SimOptions Quiet(uint8_t station = 1) {
    SimOptions o;
    o.station = station;
    o.demo = false;
    return o;
}

class ControllerTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each row, so what one row writes is not seen by the
    // next.
    ControllerTest() : sim(Quiet()) { sim.memory().Load(kPreset, "preset"); }
    Controller sim;
};

// Puts the row's name into the test name, so that one row can be run by a filter. GoogleTest needs
// these names unique within a table and free of spaces and punctuation.
struct ByName {
    template <typename P>
    std::string operator()(const ::testing::TestParamInfo<P>& p) const {
        return p.param.name;
    }
};

struct Exchange {
    const char* name;
    std::string command;
    std::string reply;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the struct as raw bytes.
void PrintTo(const Exchange& e, std::ostream* os) {
    *os << e.name;
}

class Reads : public ControllerTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(Reads, AnswerWithEchoDataAndCheckCode) {
    EXPECT_EQ(sim.HandleFrame(GetParam().command), GetParam().reply);
}

// Two asterisks in place of the check code skip its check. In ManualExample the words 5 and 10
// travel as 0500 and 0A00, and the xor of "%01$RD05000A00" is 0x62. Contact reads answer one digit
// for each contact, in the order asked: 110 in SeveralContacts.
INSTANTIATE_TEST_SUITE_P(
    Table, Reads,
    ::testing::Values(
        // From a controller manual: DT0 = 5, DT1 = 10.
        Exchange{"ManualExample", "%01#RDD0000000001**\r", "%01$RD05000A0062\r"},
        Exchange{"RealBccAccepted", "%01#RDD001000010055\r", "%01$RD341212\r"},
        Exchange{"WithoutCr", "%01#RDD001000010055", "%01$RD341212\r"},
        Exchange{"FloatLowWordFirst", "%01#RDD0001000011**\r", "%01$RD0000C03F10\r"},
        Exchange{"LinkDataRegister", "%01#RDL0000500005**\r", "%01$RD070011\r"},
        Exchange{"FileRegister", "%01#RDF0000200002**\r", "%01$RDFFFF16\r"},
        Exchange{"LastDataWord", "%01#RDD3276432764**\r", "%01$RDEFBE12\r"},
        Exchange{"ContactHexBitSet", "%01#RCSX000A**\r", "%01$RC120\r"},
        Exchange{"ContactHexBitClear", "%01#RCSX0009**\r", "%01$RC021\r"},
        Exchange{"ContactWithBcc", "%01#RCSX00001D\r", "%01$RC021\r"},
        Exchange{"RelayContact", "%01#RCSR0102**\r", "%01$RC120\r"},
        Exchange{"TimerContact", "%01#RCST0005**\r", "%01$RC120\r"},
        Exchange{"CounterSharesTimerNumbers", "%01#RCSC0005**\r", "%01$RC120\r"},
        Exchange{"SeveralContacts", "%01#RCP3X000AR0102Y0008**\r", "%01$RC11021\r"},
        Exchange{"RelayWord", "%01#RCCY00000000**\r", "%01$RCFF0011\r"},
        Exchange{"LastLinkRelayWord", "%01#RCCL01270127**\r", "%01$RC008019\r"},
        Exchange{"SetValue", "%01#RS00000000**\r", "%01$RS640003\r"},
        Exchange{"ElapsedValue", "%01#RK10231023**\r", "%01$RK02011A\r"},
        Exchange{"AnyStationEchoesEE", "%EE#RDD0000000000**\r", "%EE$RD050012\r"}),
    ByName());

TEST_F(ControllerTest, ReadsUpToTwentySevenWordsInOneFrame) {
    std::string reply = sim.HandleFrame("%01#RCCX00000026**");
    // Six characters of header, four for each word, then two of check code and the CR: 117 in all.
    // An assertion, because the substr below relies on the length.
    ASSERT_EQ(reply.size(), 6 + 27 * 4 + 3u);
    EXPECT_EQ(reply.substr(0, 10), "%01$RC0004");  // X0 has bit A set
    // Both ends are included, so 0 to 27 is 28 words. The reply is error code 61 followed by its
    // check code 02.
    EXPECT_EQ(sim.HandleFrame("%01#RCCX00000027**"), "%01!6102\r");
}

struct WriteCase {
    const char* name;
    std::string command;
    std::string reply;
    std::string readBack;  // a read of what was written, and its reply
    std::string readBackReply;
};

void PrintTo(const WriteCase& w, std::ostream* os) {
    *os << w.name;
}

class Writes : public ControllerTest, public ::testing::WithParamInterface<WriteCase> {};

// An acknowledgement carries no data, so a second command reads the memory back. Both must go to
// the same controller, in this order.
TEST_P(Writes, AcknowledgeAndChangeMemory) {
    const WriteCase& w = GetParam();
    EXPECT_EQ(sim.HandleFrame(w.command), w.reply);
    EXPECT_EQ(sim.HandleFrame(w.readBack), w.readBackReply);
}

// SetContact also shows that the neighbours survive: R10.2 is already set by the preset, so
// setting R10.3 must read back as 0x000C, sent as 0C00. In DataWord, 100 is 0x0064 and travels as
// 6400.
INSTANTIATE_TEST_SUITE_P(Table, Writes,
                         ::testing::Values(
                             // The driver's own frames for "D:100:U16" = 100, "R:10:U32",
                             // "F:2:FLOAT" = 1.0 and "R:10.3:BIT" = 1, with their real check codes.
                             WriteCase{"DataWord", "%01#WDD0010000100640052\r", "%01$WD13\r",
                                       "%01#RDD0010000100**", "%01$RD640014\r"},
                             WriteCase{"RelayDoubleWord", "%01#WCCR00100011785634120B\r",
                                       "%01$WC14\r", "%01#RCCR00100011**", "%01$RC7856341219\r"},
                             WriteCase{"FileFloat", "%01#WDF00002000030000803F2E\r", "%01$WD13\r",
                                       "%01#RDF0000200003**", "%01$RD0000803F6B\r"},
                             WriteCase{"SetContact", "%01#WCSR0103121\r", "%01$WC14\r",
                                       "%01#RCCR00100010**", "%01$RC0C0062\r"},
                             WriteCase{"ResetContact", "%01#WCSR01020**\r", "%01$WC14\r",
                                       "%01#RCSR0102**", "%01$RC021\r"},
                             WriteCase{"SeveralContacts", "%01#WCP2R00001Y00010**\r", "%01$WC14\r",
                                       "%01#RCP2R0000Y0001**", "%01$RC1010\r"},
                             WriteCase{"LinkRelayWord", "%01#WCCL01270127FFFF**\r", "%01$WC14\r",
                                       "%01#RCCL01270127**", "%01$RCFFFF11\r"},
                             WriteCase{"LinkData", "%01#WDL00255002553412**\r", "%01$WD13\r",
                                       "%01#RDL0025500255**", "%01$RD341212\r"},
                             WriteCase{"ElapsedValue", "%01#WK000000000A00**\r", "%01$WK1C\r",
                                       "%01#RK00000000**", "%01$RK0A0068\r"}),
                         ByName());

TEST(ControllerStation, OwnStationTwoAnswersItsFrames) {
    Controller sim(Quiet(2));
    // The driver's frame for "SV:5:I16" = 1000 at station 2.
    EXPECT_EQ(sim.HandleFrame("%02#WS00050005E8037E\r"), "%02$WS07\r");
    // E803 in the frame is 0x03E8 with its low byte first, which is 1000.
    EXPECT_EQ(sim.memory().Word(Area::SV, 5), 1000);
    EXPECT_EQ(sim.HandleFrame("%01#RS00050005**"), "");
}

TEST_F(ControllerTest, WritesTwentyFourWordsAndRefusesTwentyFive) {
    std::string data;
    // Each group is the word 1, low byte first.
    for (int i = 0; i < 25; ++i) data += "0100";
    // Dropping four characters leaves 24 words, as many as 0 to 23 asks for.
    EXPECT_EQ(sim.HandleFrame("%01#WS00000023" + data.substr(4) + "**"), "%01$WS04\r");
    EXPECT_EQ(sim.memory().Word(Area::SV, 23), 1);
    // This frame has 116 characters, within the length limit, so it is refused for its word count
    // with 61 and not as too long.
    EXPECT_EQ(sim.HandleFrame("%01#WK00000024" + data + "**"), "%01!6102\r");
    // A partial write would have left 1 here.
    EXPECT_EQ(sim.memory().Word(Area::EV, 0), 0);
}

TEST_F(ControllerTest, OtherStationsAndMalformedStationsGetNoReply) {
    // The rows include a wrong check code sent to station 2 and frames too short to hold a
    // station. Silence for these means that the station is judged before the rest of the frame,
    // where an error reply would otherwise come.
    for (const char* frame : {"%02#RDD0000000000**", "%99#RDD0000000000**", "%0A#RDD0000000000**",
                              "%02#RDD0000000000XX", "%2", "%"}) {
        EXPECT_EQ(sim.HandleFrame(frame), "") << frame;
    }
}

TEST_F(ControllerTest, GlobalSendExecutesWithoutReply) {
    EXPECT_EQ(sim.HandleFrame("%FF#WDD00000000000900**\r"), "");
    // With no reply to look at, memory is the only evidence that the command ran. D0 held 5 from
    // the preset.
    EXPECT_EQ(sim.memory().Word(Area::D, 0), 9);
    EXPECT_EQ(sim.HandleFrame("%FF#RDD0000000000**\r"), "");
}

struct Refusal {
    const char* name;
    std::string command;
    std::string reply;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class Errors : public ControllerTest, public ::testing::WithParamInterface<Refusal> {};

// Every refused command leaves memory as it was: a refused write must write nothing.
TEST_P(Errors, AnswerErrorReplyAndLeaveMemoryAlone) {
    // Has to be a copy: a reference would compare the memory with itself and pass whatever was
    // written.
    Memory before = sim.memory();
    EXPECT_EQ(sim.HandleFrame(GetParam().command), GetParam().reply);
    for (const auto& info : kAreas) {
        // T and C have no words of their own and are compared contact by contact below.
        if (IsContactArea(info.area)) continue;
        for (size_t w = 0; w < info.size; ++w) {
            // An assertion stops at the first difference, where an expectation could report
            // thousands.
            ASSERT_EQ(sim.memory().Word(info.area, w), before.Word(info.area, w)) << info.name << w;
        }
    }
    // T alone is enough, because C names the same contacts.
    for (size_t n = 0; n < Info(Area::T).size; ++n) {
        ASSERT_EQ(sim.memory().Bit(Area::T, n, 0), before.Bit(Area::T, n, 0)) << "T" << n;
    }
}

// After the "!" come a two-digit error code and the check code. The characters "%01!" xor to 05,
// and so do "4" and "1", which makes the check code of 41 come out as 00.
const std::string kE27 = "%01!2700\r", kE40 = "%01!4001\r", kE41 = "%01!4100\r",
                  kE42 = "%01!4203\r", kE60 = "%01!6003\r", kE61 = "%01!6102\r";

// The rows are grouped by the code they expect: 40 for a check code that does not match, 41 for a
// malformed frame, 42 for an unknown command, 60 for an area the command cannot use, 61 for bad
// numbers, ranges or data, and 27 for length. FrameTooLong has 118 characters before its CR, so
// 119 with it, one over the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, Errors,
    ::testing::Values(
        Refusal{"WrongBcc", "%01#RDD001000010056", kE40},
        Refusal{"WrongBccOnWrite", "%01#WDD001000010064005F", kE40},
        Refusal{"BccNotHex", "%01#RDD0010000100G5", kE41},
        Refusal{"BccLowercase", "%01#RCSX00001d", kE41},  // "1D" is right, in uppercase
        Refusal{"NoCommandMark", "%01$RDD0010000100**", kE41}, Refusal{"TooShort", "%01#*", kE41},
        Refusal{"NoCommandText", "%01#**", kE41},
        Refusal{"ControlCharacter",
                "%01#RDD00000\x01"
                "0000**",
                kE41},
        Refusal{"ReadWrongLength", "%01#RDD000000000**", kE41},
        Refusal{"ContactWrongLength", "%01#RCSX000**", kE41},
        Refusal{"ContactCountMismatch", "%01#RCP2X0000**", kE41},
        Refusal{"UnknownCommand", "%01#RR0000**", kE42},
        Refusal{"UnknownContactCommand", "%01#RCXX0000**", kE42},
        Refusal{"DataCodeForContacts", "%01#RCCD00000000**", kE60},
        Refusal{"ContactCodeForData", "%01#RDX0000000000**", kE60},
        Refusal{"WriteInputWord", "%01#WCCX000000000100**", kE60},
        Refusal{"WriteInputContact", "%01#WCSX00001**", kE60},
        Refusal{"WriteTimerContact", "%01#WCST00051**", kE60},
        Refusal{"DataCodeForContact", "%01#RCSD0000**", kE60},
        Refusal{"WordNotDecimal", "%01#RDD0000A00001**", kE61},
        Refusal{"StartAboveEnd", "%01#RDD0000200001**", kE61},
        Refusal{"EndBeyondArea", "%01#RDD3276432765**", kE61},
        Refusal{"ReadTwentyEightWords", "%01#RDD0000000027**", kE61},
        Refusal{"RelayWordBeyondArea", "%01#RCCX01100110**", kE61},
        Refusal{"ContactWordBeyondArea", "%01#RCSX1100**", kE61},
        Refusal{"TimerBeyondArea", "%01#RCST1024**", kE61},
        Refusal{"ContactBitNotHex", "%01#RCSX00G0**", kE61},
        Refusal{"ContactValueNotBinary", "%01#WCSR01032**", kE61},
        Refusal{"ContactCountNine", "%01#RCP9X0000**", kE61},
        Refusal{"WriteWithoutData", "%01#WCCY00000000**", kE61},  // the driver's "Y:0:BIT"
        Refusal{"WriteShortData", "%01#WDD0000000001640**", kE61},
        Refusal{"WriteLowercaseData", "%01#WDD0000000000ff00**", kE61},
        // The first word is good; nothing may be written because the second is not.
        Refusal{"WriteSecondWordBad", "%01#WDD000000000164000G00**", kE61},
        Refusal{"WriteWrapsToZero", "%01#WDD655350000000000000**", kE61},  // "D:65535:U32"
        Refusal{"ContactWriteBeyond", "%01#WCP2R00001R25601**", kE61},
        Refusal{"FrameTooLong", "%01#RD" + std::string(110, '0') + "**", kE27}),
    ByName());

TEST_F(ControllerTest, FrameOf118CharactersIsNotTooLong) {
    std::string frame = "%01#ZZ" + std::string(109, 'Z') + "**";  // 117, with the CR 118
    // Guards the count itself: 6 + 109 + 2 is 117, and the CR makes 118.
    ASSERT_EQ(frame.size() + 1, 118u);
    // ZZ is no command, so answer 42 shows that the frame got past the length check.
    EXPECT_EQ(sim.HandleFrame(frame), kE42);
    // One character more changes the answer from 42 to 27, so length is judged before the command
    // is looked up.
    EXPECT_EQ(sim.HandleFrame("%01#ZZ" + std::string(110, 'Z') + "**"), kE27);
}

TEST(ControllerOptions, RefusesWhatNoControllerCouldBe) {
    // Each of these has one value out of range and is otherwise valid, so no refusal can hide
    // behind another.
    SimOptions station0 = Quiet(0), station100 = Quiet(100), bits9 = Quiet(), rate = Quiet();
    bits9.bitsPerChar = 9;
    rate.faults.drop = 1.5;
    for (const SimOptions& o : {station0, station100, bits9, rate}) {
        // The braces matter: Controller(o) as a statement would declare a new variable named o
        // instead of building a controller from it.
        EXPECT_THROW(Controller{o}, ConfigError);
    }
}

TEST(ControllerDemo, MovesTheDocumentedAddressesOnlyWhenOn) {
    SimOptions on = Quiet();
    on.demo = true;
    Controller live(on), frozen(Quiet());
    // Taken before the first step and later compared with both controllers, so turning the demo on
    // must not by itself change the starting values of D0 to D3.
    std::string before = live.HandleFrame("%01#RDD0000000003**");
    for (int i = 0; i < 10; ++i) {
        // Stepped by hand, so the result does not depend on the clock. The frozen controller gets
        // the same calls, which means that DemoStep itself has to respect the option.
        live.DemoStep();
        frozen.DemoStep();
    }
    // The values below fit steps of 100 ms, so ten steps make 1 s: the sine is 100 sin(0.314) =
    // 30.9, and the walking bit has moved twice, from bit 0 to bit 2.
    EXPECT_EQ(live.memory().Word(Area::D, 0), 10);            // counter, +1 a step
    EXPECT_EQ(live.memory().Word(Area::D, 1), 100);           // ramp, +10 a step
    EXPECT_NEAR(live.memory().Float(Area::D, 2), 30.9, 0.1);  // 100 sin(2 pi t / 20 s)
    EXPECT_TRUE(live.memory().Bit(Area::R, 0, 0));            // toggles each second
    EXPECT_EQ(live.memory().Word(Area::X, 0), 1 << 2);        // walks one bit each 500 ms
    EXPECT_NE(live.HandleFrame("%01#RDD0000000003**"), before);
    EXPECT_EQ(frozen.HandleFrame("%01#RDD0000000003**"), before);
    EXPECT_FALSE(live.memory().Bit(Area::T, 0, 0));  // timer: running for 3 s, then done 1 s
    // Twenty more steps bring the total to 30, or 3 s, the moment the timer changes from running
    // to done.
    for (int i = 0; i < 20; ++i) live.DemoStep();
    EXPECT_TRUE(live.memory().Bit(Area::T, 0, 0));
}

}  // namespace
}  // namespace mewsim
