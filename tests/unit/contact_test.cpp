// Digital tags on timer and counter contacts: read contact by contact, up to eight contacts in
// one command, each reply character exactly "0" or "1".
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/unit/engine_fixture.h"

namespace {

using korvel::KIND_ANALOG;
using korvel::KIND_DIGITAL;
using mewtocol::Failure;
using testing_support::EngineTest;
using testing_support::MakeTag;
using testing_support::PrintTo;
using testing_support::WithBcc;

using ContactTest = EngineTest;
using States = std::map<std::string, bool>;

// One row of the table. frames and replies are paired by index and must have the same length,
// because the test scripts one reply for each entry in replies and polls once for each entry in
// frames. Neither holds the three closing characters: Sent() strips them from what was written,
// and WithBcc adds them to the reply.
struct ContactCase {
    const char* name;
    std::vector<std::string> addresses;  // tag i is named "t<i>"
    std::vector<std::string> frames;     // one poll step each, without check code and CR
    std::vector<std::string> replies;    // reply bodies, one per frame
    States states;
};

// GoogleTest builds a new fixture for each row, so driver, host and recorded frames start fresh
// and rows cannot affect one another.
class ContactReads : public EngineTest, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(ContactReads, OneCommandPerBlockAndEveryTagItsContact) {
    const ContactCase& c = GetParam();
    std::vector<korvel::TagDescriptor> tags;
    for (size_t i = 0; i < c.addresses.size(); ++i) {
        tags.push_back(MakeTag(("t" + std::to_string(i)).c_str(), c.addresses[i].c_str()));
    }
    Open({}, tags);
    // The replies are queued in command order before the first poll, so reply i answers frame i.
    for (const std::string& reply : c.replies) host.m_port.Script({WithBcc(reply)});
    for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(driver.Poll(nullptr), 0) << i;
    // Comparing the whole list also catches an extra command, a missing one or a different order,
    // not just wrong text.
    EXPECT_EQ(Sent(), c.frames);
    EXPECT_EQ(host.m_digital, c.states);
}

// In a multiple read the digit after RCP is the number of contacts, and the reply has one state
// for each, in the order of the command. In SeveralInOneCommand the reply 101 means C3 on, C7 off,
// C12 on, so t1 and t0 are true, while t2 and t3 both get the single state of C7.
INSTANTIATE_TEST_SUITE_P(
    Table, ContactReads,
    ::testing::Values(
        ContactCase{"OneTimer", {"T:5:BIT"}, {"%01#RCST0005"}, {"%01$RC1"}, {{"t0", true}}},
        ContactCase{"OneCounter", {"C:12:BIT"}, {"%01#RCSC0012"}, {"%01$RC0"}, {{"t0", false}}},
        ContactCase{"HighestNumber", {"T:9999:BIT"}, {"%01#RCST9999"}, {"%01$RC1"}, {{"t0", true}}},
        // Sorted by number, each contact once however many tags read it.
        ContactCase{"SeveralInOneCommand",
                    {"C:12:BIT", "C:3:BIT", "C:7:BIT", "C:7:BIT"},
                    {"%01#RCP3C0003C0007C0012"},
                    {"%01$RC101"},
                    {{"t0", true}, {"t1", true}, {"t2", false}, {"t3", false}}},
        // Nine contacts need two commands; far apart numbers share one.
        ContactCase{"NineContactsTwoCommands",
                    {"T:0:BIT", "T:1:BIT", "T:2:BIT", "T:3:BIT", "T:4:BIT", "T:5:BIT", "T:6:BIT",
                     "T:500:BIT", "T:9000:BIT"},
                    {"%01#RCP8T0000T0001T0002T0003T0004T0005T0006T0500", "%01#RCST9000"},
                    {"%01$RC10000001", "%01$RC1"},
                    {{"t0", true},
                     {"t1", false},
                     {"t2", false},
                     {"t3", false},
                     {"t4", false},
                     {"t5", false},
                     {"t6", false},
                     {"t7", true},
                     {"t8", true}}},
        // Timers and counters are separate areas: separate commands.
        ContactCase{"TimersApartFromCounters",
                    {"T:1:BIT", "C:1:BIT"},
                    {"%01#RCST0001", "%01#RCSC0001"},
                    {"%01$RC1", "%01$RC0"},
                    {{"t0", true}, {"t1", false}}}),
    testing_support::CaseName{});

TEST_F(ContactTest, TagsNoContactReadServesAreLeftOut) {
    // A number beyond four digits, and an analog tag (a contact read gives no number).
    const korvel::TagDescriptor analog[] = {MakeTag("a", "T:5:U16")};
    const korvel::TagDescriptor digital[] = {MakeTag("far", "T:10000:BIT")};
    // Opened without tags, so the two LoadTags calls below are the only source of anything to
    // poll.
    Open({});
    driver.LoadTags(KIND_ANALOG, analog, 1, 1);
    driver.LoadTags(KIND_DIGITAL, digital, 1, 1);
    // Having nothing to read is not a failure: each poll still returns 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(driver.Poll(nullptr), 0);
    EXPECT_TRUE(Sent().empty());
}

// Unlike in ContactCase, reply is the complete text on the line, since some rows damage the check
// code or the terminator.
struct BadContactCase {
    const char* name;
    std::string reply;
    mewtocol::FailureKind error;
};

class BadContactReplies : public EngineTest,
                          public ::testing::WithParamInterface<BadContactCase> {};

TEST_P(BadContactReplies, AreFailuresAndDeliverNothing) {
    Open({}, {MakeTag("a", "C:3:BIT"), MakeTag("b", "C:4:BIT")});
    host.m_port.Script({GetParam().reply});
    EXPECT_EQ(driver.Poll(nullptr), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RCP2C0003C0004"});
    // A bad reply is rejected as a whole. In StateTwo the first state is a valid 1, yet C3 is not
    // delivered either.
    EXPECT_TRUE(host.m_digital.empty());
    // Every row gives the same general failure; only the failure kind tells the rows apart.
    EXPECT_EQ(driver.LastFailure(), Failure::kBadReply);
    EXPECT_EQ(driver.LastFailureKind(), GetParam().error);
}

using RE = mewtocol::FailureKind;
// Two contacts were asked for, so a good reply is 8 characters plus check code and CR, 11 in all.
// FlippedState joins the body for 10 to the ending computed for 11, which substr(8) cuts off.
// NoCarriageReturn keeps the body and its two check characters, then ends in a line feed.
INSTANTIATE_TEST_SUITE_P(
    Table, BadContactReplies,
    ::testing::Values(
        BadContactCase{"StateTwo", WithBcc("%01$RC12"), RE::kNotContact},
        BadContactCase{"HexDigitIsNoState", WithBcc("%01$RCA0"), RE::kNotContact},
        BadContactCase{"OneStateShort", WithBcc("%01$RC1") + WithBcc("%01$RC1"), RE::kBadLength},
        BadContactCase{"OneStateTooMany", WithBcc("%01$RC101"), RE::kBadLength},
        BadContactCase{"WordsForContacts", WithBcc("%01$RD11"), RE::kWrongEcho},
        BadContactCase{"FlippedState", "%01$RC10" + WithBcc("%01$RC11").substr(8), RE::kBadBcc},
        BadContactCase{"NoCarriageReturn", WithBcc("%01$RC11").substr(0, 10) + "\n",
                       RE::kNoTerminator},
        BadContactCase{"AnotherStation", WithBcc("%02$RC11"), RE::kWrongStation},
        BadContactCase{"ErrorReply", WithBcc("%01!53"), RE::kControllerError}),
    testing_support::CaseName{});

TEST_F(ContactTest, OneShotReadsOneContactWithTheSingleContactCommand) {
    Open({}, {MakeTag("poll", "C:1:BIT"), MakeTag("poll2", "C:2:BIT")});
    host.m_port.Script({WithBcc("%01$RC1")});
    korvel::IoRequest once = Request(KIND_DIGITAL, "T:42:BIT", "once");
    // The step given a request sends only that request; the two polled contacts are not read in
    // it.
    EXPECT_EQ(driver.Poll(&once), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RCST0042"});
    EXPECT_EQ(host.m_digital, (States{{"once", true}}));

    // An analog one-shot on a contact: no command reads it, nothing is sent, the request fails.
    korvel::IoRequest number = Request(KIND_ANALOG, "T:42:U16", "number");
    // The Sent() call above emptied the record of frames, so the final check covers this poll
    // alone.
    EXPECT_EQ(driver.Poll(&number), 1);
    EXPECT_EQ(driver.LastFailure(), Failure::kNoCommand);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
