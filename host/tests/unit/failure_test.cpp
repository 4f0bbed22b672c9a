// Why a transaction failed, told from the command sent and what came back.
#include "host/src/failure.h"

#include <gtest/gtest.h>

#include "tests/support/frames.h"

namespace korvelhost {
namespace {

using testing_support::WithBcc;

std::string WithCharAt(std::string frame, size_t fromEnd, char c) {
    frame[frame.size() - fromEnd] = c;
    return frame;
}

TEST(ClassifyFailure, NamesWhatCameBackForTheCommandSent) {
    const std::string readD100 = WithBcc("%01#RDD0010000100");  // reply: 13 characters
    const std::string good = WithBcc("%01$RD3412");
    struct Case {
        const char* name;
        std::string command, received;
        FailureKind kind;
        uint8_t code;
        const char* text;  // a part of the full text; empty: not looked at
    } cases[] = {
        {"silence", readD100, "", FailureKind::kNoReply, 0, "no reply within the time-out"},
        {"error 61", readD100, WithBcc("%01!61"), FailureKind::kControllerError, 61,
         "controller error 61: data error"},
        {"unknown code", readD100, WithBcc("%01!99"), FailureKind::kControllerError, 99,
         "controller error 99 (a code the protocol does not define)"},
        {"bad BCC", readD100, WithCharAt(good, 2, good[good.size() - 2] == '0' ? '1' : '0'),
         FailureKind::kBadBcc, 0, "computed"},
        {"error reply, bad BCC", readD100, "%01!6100\r", FailureKind::kBadBcc, 0, ""},
        {"wrong station", readD100, WithBcc("%02$RD3412"), FailureKind::kWrongStation, 0,
         "station \"02\", expected \"01\""},
        {"wrong echo", readD100, WithBcc("%01$RC3412"), FailureKind::kWrongEcho, 0, "\"RC\""},
        {"cut short", readD100, good.substr(0, 8), FailureKind::kIncomplete, 0,
         "8 of 13 characters"},
        {"too long", readD100, WithBcc("%01$RD34120000"), FailureKind::kBadLength, 0,
         "17 characters, expected 13"},
        {"no CR", readD100, WithCharAt(good, 1, '\n'), FailureKind::kNoTerminator, 0, "<LF>"},
        {"not hex", readD100, WithBcc("%01$RD34G2"), FailureKind::kNotHex, 0, ""},
        {"noise", readD100, "x\x01y\r", FailureKind::kNotAFrame, 0, "<SOH>"},
        {"right but late", readD100, good, FailureKind::kLate, 0, "after the time-out"},
        // Each command's own reply length.
        {"two-word read", WithBcc("%01#RDD0010000101"), good, FailureKind::kBadLength, 0,
         "13 characters, expected 17"},
        {"two-word read, cut", WithBcc("%01#RDD0010000101"), good.substr(0, 12),
         FailureKind::kIncomplete, 0, "12 of 17 characters"},
        {"write", WithBcc("%01#WDD00009000090500"), WithBcc("%01$WD"), FailureKind::kLate, 0, ""},
        {"write, data in the ack", WithBcc("%01#WDD00009000090500"), WithBcc("%01$WD00"),
         FailureKind::kBadLength, 0, "11 characters, expected 9"},
        {"contact write refused", WithBcc("%01#WCSX00001"), WithBcc("%01!60"),
         FailureKind::kControllerError, 60, "parameter error"},
        {"relay words", WithBcc("%01#RCCR00000001"), WithBcc("%01$RC00000000"), FailureKind::kLate,
         0, ""},
        {"one contact", WithBcc("%01#RCSX0000"), WithBcc("%01$RC10"), FailureKind::kBadLength, 0,
         "expected 10"},
        {"set values", WithBcc("%01#RS00030004"), WithBcc("%01$RS0000"), FailureKind::kBadLength, 0,
         "expected 17"},
        {"nothing sent", "", "", FailureKind::kNothingSent, 0, "nothing was sent"},
        {"no frame sent", "PING\r", "PONG\r", FailureKind::kUnreadable, 0, "\"PING<CR>\""},
    };
    for (const Case& c : cases) {
        FailureVerdict verdict = ClassifyFailure(c.command, c.received);
        EXPECT_EQ(verdict.reason.kind, c.kind) << c.name << ": " << FailureText(verdict);
        EXPECT_EQ(verdict.reason.controllerCode, c.code) << c.name;
        EXPECT_NE(FailureText(verdict).find(c.text), std::string::npos)
            << c.name << ": " << FailureText(verdict);
    }
}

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
