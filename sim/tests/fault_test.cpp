// Seeded faults: each kind does what it says, at its rate, the same way for the same seed.
#include <gtest/gtest.h>

#include <bit>

#include "sim/codec.h"
#include "sim/controller.h"

namespace mewsim {
namespace {

// The "**" stands where the two BCC digits would be, and the controller answers such a command as
// it would a checked one.
const std::string kRead = "%01#RDD0010000101**\r";
// Data words travel low byte first, so 0x1234 is sent as "3412" and 0x5678 as "7856". The last two
// digits before the CR, 1E, are the XOR of the characters from '%' to the final 6.
const std::string kReadReply = "%01$RD341278561E\r";  // D100 = 0x1234, D101 = 0x5678

// The two delays differ widely so that a late reply, 20 + 1500 ms, cannot be confused with a
// punctual one.
SimOptions WithFaults(FaultRates rates, uint64_t seed = 7) {
    SimOptions o;
    o.demo = false;
    o.faults = rates;
    o.seed = seed;
    o.responseDelayMs = 20;
    o.lateDelayMs = 1500;
    return o;
}

Controller Make(const SimOptions& o) {
    Controller c(o);
    c.memory().SetWord(Area::D, 100, 0x1234);
    c.memory().SetWord(Area::D, 101, 0x5678);
    return c;
}

// Splits the frame into text, two BCC digits and CR. The length check comes first because size() -
// 3 is unsigned and would wrap around for a shorter frame.
bool BccHolds(const std::string& frame) {
    if (frame.size() < 3 || frame.back() != '\r') return false;
    auto sent = HexByte(std::string_view(frame).substr(frame.size() - 3, 2));
    return sent && *sent == ComputeBcc(std::string_view(frame).substr(0, frame.size() - 3));
}

TEST(Faults, NoneConfiguredMeansCleanRepliesAfterTheResponseDelay) {
    Controller c = Make(WithFaults({}));
    // Proves the expected constant itself first. The bit flip test below relies on this BCC being
    // right before the flip.
    ASSERT_TRUE(BccHolds(kReadReply));
    for (int i = 0; i < 200; ++i) {
        Reply r = c.Serve(kRead);
        ASSERT_EQ(r.fault, Fault::None);
        ASSERT_EQ(r.bytes, kReadReply);
        ASSERT_EQ(r.delayMs, 20u);
    }
}

TEST(Faults, EachKindAtRateOneHasItsSignature) {
    for (int round = 0; round < 50; ++round) {  // several draws of the random parts
        // Seeds run from 100 to 149, and a fresh controller per fault means a draw for one kind
        // cannot shift the draws of the next.
        uint64_t seed = 100 + static_cast<uint64_t>(round);
        Reply drop = Make(WithFaults({.drop = 1}, seed)).Serve(kRead);
        EXPECT_EQ(drop.fault, Fault::Drop);
        EXPECT_EQ(drop.bytes, "");

        Reply late = Make(WithFaults({.late = 1}, seed)).Serve(kRead);
        EXPECT_EQ(late.bytes, kReadReply);
        EXPECT_EQ(late.delayMs, 20u + 1500u);

        Reply garbage = Make(WithFaults({.garbage = 1}, seed)).Serve(kRead);
        ASSERT_EQ(garbage.bytes.size(), kReadReply.size());
        // Without a '%' the noise holds no start of a frame, yet it keeps the length and the
        // closing CR of the real reply.
        EXPECT_EQ(garbage.bytes.find('%'), std::string::npos) << garbage.bytes;
        EXPECT_EQ(garbage.bytes.back(), '\r');

        Reply cut = Make(WithFaults({.truncate = 1}, seed)).Serve(kRead);
        ASSERT_FALSE(cut.bytes.empty());
        ASSERT_LT(cut.bytes.size(), kReadReply.size());
        // What is left must be a non-empty, strictly shorter prefix of the good reply: characters
        // go missing at the end and none are altered.
        EXPECT_EQ(kReadReply.substr(0, cut.bytes.size()), cut.bytes);

        Reply flip = Make(WithFaults({.bitflip = 1}, seed)).Serve(kRead);
        ASSERT_EQ(flip.bytes.size(), kReadReply.size());
        int bitsChanged = 0;
        for (size_t i = 0; i < flip.bytes.size(); ++i) {
            // The XOR is done in int, so where char is signed a flip of the top bit gives a
            // negative value. Without the cut to unsigned char it would count as 25 changed bits
            // instead of 1.
            bitsChanged += std::popcount(
                static_cast<unsigned>(static_cast<unsigned char>(flip.bytes[i] ^ kReadReply[i])));
        }
        EXPECT_EQ(bitsChanged, 1) << flip.bytes;
        // The start character and the one CR at the end must survive the flip, so the host still
        // receives a whole frame and has to notice the damage through the BCC.
        EXPECT_EQ(flip.bytes[0], '%');
        EXPECT_EQ(flip.bytes.find('\r'), flip.bytes.size() - 1) << "still exactly one frame";
        EXPECT_FALSE(BccHolds(flip.bytes)) << flip.bytes;
    }
}

TEST(Faults, RefusedCommandIsNotExecuted) {
    Controller c = Make(WithFaults({.error = 1}));
    Reply r = c.Serve("%01#WDD0010000100FFFF**\r");
    EXPECT_EQ(r.fault, Fault::Error);
    // Error code 40 followed by its BCC, 01. The refusal is itself a well-formed reply, and D100
    // must still hold its initial value.
    EXPECT_EQ(r.bytes, "%01!4001\r");
    EXPECT_EQ(c.memory().Word(Area::D, 100), 0x1234);
}

// Unlike a refusal, a drop loses the answer and not the command. A host that repeats the write
// after a timeout therefore sends it to a controller that has already done it.
TEST(Faults, DroppedReplyStillExecutesTheWrite) {
    Controller c = Make(WithFaults({.drop = 1}));
    EXPECT_EQ(c.Serve("%01#WDD0010000100FFFF**\r").bytes, "");
    EXPECT_EQ(c.memory().Word(Area::D, 100), 0xFFFF);
}

TEST(Faults, OtherStationsAndGlobalSendsNeverGetAFaultyAnswer) {
    // Both rates are 1, so a fault would show at once if it were applied to a frame that gets no
    // reply.
    Controller c = Make(WithFaults({.garbage = 1, .error = 1}));
    EXPECT_EQ(c.Serve("%02#RDD0010000100**").bytes, "");
    // Station FF addresses everyone: the write is carried out but not answered. Its data "0100" is
    // low byte first, hence the value 1 below.
    EXPECT_EQ(c.Serve("%FF#WDD00100001000100**").bytes, "");
    EXPECT_EQ(c.memory().Word(Area::D, 100), 1) << "the global write was executed";
}

std::vector<Reply> ServeMany(uint64_t seed, int n) {
    // A new controller per call restarts the random sequence from the seed. With six kinds at 0.1,
    // the run mixes faulty and good replies.
    Controller c = Make(WithFaults(
        {.drop = .1, .late = .1, .garbage = .1, .truncate = .1, .bitflip = .1, .error = .1}, seed));
    std::vector<Reply> replies;
    for (int i = 0; i < n; ++i) replies.push_back(c.Serve(kRead));
    return replies;
}

bool Same(const std::vector<Reply>& a, const std::vector<Reply>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The delay is compared too, because a late reply has the same bytes as a punctual one.
        if (a[i].bytes != b[i].bytes || a[i].delayMs != b[i].delayMs || a[i].fault != b[i].fault) {
            return false;
        }
    }
    return true;
}

TEST(Faults, SameSeedSameRunOtherSeedOtherRun) {
    EXPECT_TRUE(Same(ServeMany(42, 300), ServeMany(42, 300)));
    EXPECT_FALSE(Same(ServeMany(42, 300), ServeMany(43, 300)));
}

TEST(Faults, RatesAreHonoured) {
    // Deterministic for the seed, so the bounds cannot flake; they catch a rate applied wrongly
    // (inverted, ignored, or shared between kinds).
    const int n = 4000;
    Controller c = Make(WithFaults({.drop = .25, .bitflip = .05}, 1234));
    for (int i = 0; i < n; ++i) c.Serve(kRead);
    const Stats& s = c.stats();
    // Allows 880 to 1120 drops in 4000 replies. The conversion to double comes before the
    // division, which would otherwise be done in integers and give 0.
    EXPECT_NEAR(double(s.faults[int(Fault::Drop)]) / n, .25, .03);
    // Bit flips only happen where no drop did: about 0.75 * 0.05.
    EXPECT_NEAR(double(s.faults[int(Fault::BitFlip)]) / n, .0375, .01);
    EXPECT_EQ(s.faults[int(Fault::Late)] + s.faults[int(Fault::Garbage)] +
                  s.faults[int(Fault::Truncate)] + s.faults[int(Fault::Error)],
              0u);
}

}  // namespace
}  // namespace mewsim
