// Why a transaction failed, told from the command sent and what came back.
#include "hostcore/failure.h"

#include <gtest/gtest.h>

#include "tests/support/frames.h"

namespace korvelhost {
namespace {

using testing_support::WithBcc;

// `fromEnd` counts back from the end starting at 1, so 1 replaces the last character, and 0 would
// index one past it. The frame must hold at least that many characters. It is taken by value, so
// `good` stays intact for the later cases.
std::string WithCharAt(std::string frame, size_t fromEnd, char c) {
    frame[frame.size() - fromEnd] = c;
    return frame;
}

// The classification itself is the driver's (tests/unit/exchange_test.cpp); the host words it.
TEST(ClassifyFailure, WordsTheDriversVerdictWithItsParticulars) {
    const std::string readD100 = WithBcc("%01#RDD0010000100");  // reply: 13 characters
    // The ten characters of "%01$RD3412", two of check code and the CR make the 13 that the "cut
    // short" case names. Its first eight characters therefore read "8 of 13".
    const std::string good = WithBcc("%01$RD3412");
    struct Case {
        const char* name;
        std::string command, received;
        FailureKind kind;
        uint8_t code;
        const char* text;  // the whole text
    } cases[] = {
        {"silence", readD100, "", FailureKind::kNoReply, 0, "no reply within the time-out"},
        {"error 61", readD100, WithBcc("%01!61"), FailureKind::kControllerError, 61,
         "controller error 61: data error (a word number, range or data the controller does not "
         "take)"},
        {"unknown code", readD100, WithBcc("%01!99"), FailureKind::kControllerError, 99,
         "controller error 99 (a code the protocol does not define)"},
        {"wrong station", readD100, WithBcc("%02$RD3412"), FailureKind::kWrongStation, 0,
         "reply from another station [station \"02\", expected \"01\"]"},
        {"cut short", readD100, good.substr(0, 8), FailureKind::kIncomplete, 0,
         "incomplete reply within the time-out [8 of 13 characters]"},
        {"no CR", readD100, WithCharAt(good, 1, '\n'), FailureKind::kNoTerminator, 0,
         "reply without CR at its end [ends with \"<LF>\"]"},
        // The driver failed the transaction, so a right reply was late.
        {"right but late", readD100, good, FailureKind::kLate, 0,
         "reply complete only after the time-out"},
        {"nothing sent", "", "", FailureKind::kNothingSent, 0, "nothing was sent"},
        {"no frame sent", "PING\r", "PONG\r", FailureKind::kUnknownCommand, 0,
         "a command frame the driver does not build [\"PING<CR>\"]"},
    };
    // The text is matched whole, so a change of wording in the host must be made here too. The
    // kind's message also prints the text, which shows what the verdict was taken for.
    for (const Case& c : cases) {
        FailureVerdict verdict = ClassifyFailure(c.command, c.received);
        EXPECT_EQ(verdict.reason.kind, c.kind) << c.name << ": " << FailureText(verdict);
        EXPECT_EQ(verdict.reason.controllerCode, c.code) << c.name;
        EXPECT_EQ(FailureText(verdict), c.text) << c.name;
    }
}

// Kind and code together make the key: the two errors 61 share one row with count 2, while error
// 40 keeps its own. The rows do not follow the order of counting, since the missing reply was
// counted second and comes first. Within a kind the lower code leads.
TEST(FailureTally, CountsByReasonInTheOrderOfTheKinds) {
    FailureTally tally;
    tally.Count({FailureKind::kControllerError, 61});
    tally.Count({FailureKind::kNoReply, 0});
    tally.Count({FailureKind::kControllerError, 40});
    tally.Count({FailureKind::kControllerError, 61});
    using Counts = std::vector<std::pair<FailureReason, uint64_t>>;
    EXPECT_EQ(tally.Counts(), (Counts{{{FailureKind::kNoReply, 0}, 1},
                                      {{FailureKind::kControllerError, 40}, 1},
                                      {{FailureKind::kControllerError, 61}, 2}}));
}

}  // namespace
}  // namespace korvelhost
