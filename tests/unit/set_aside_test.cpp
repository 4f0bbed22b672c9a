// Words the controller refuses: a refused block is narrowed down to the words refused on their
// own, their tags leave the round and are retried about once a minute, the rest is read as
// before, and the channel reports good again. A controller of the test's own holds every word
// but the refused ones and answers each word with its own number.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mewtocol/engine.h"
#include "mewtocol/events.h"
#include "mewtocol/exchange.h"
#include "plugin/host_adapters.h"
#include "tests/unit/engine_fixture.h"

namespace {

using korvel::KIND_ANALOG;
using korvel::KIND_DIGITAL;
using korvel::STATUS_COMM_BAD;
using korvel::STATUS_COMM_GOOD;
using mewtocol::AREA_C;
using mewtocol::AREA_D;
using mewtocol::CommandOp;
using mewtocol::Failure;
using mewtocol::FailureKind;
using mewtocol::SET_ASIDE_RETRY_MS;
using testing_support::EngineTest;
using testing_support::MakeTag;
using testing_support::Reply;
using testing_support::WithBcc;

struct Controller {
    std::set<std::pair<uint16_t, uint16_t>> refused;  // area and word (contact number)
    std::string code = "61";
    // An error reply to every command while set, whatever it names.
    std::optional<std::string> always;

    std::optional<Reply> operator()(const std::string& frame) const {
        const std::string text = frame.substr(4, frame.size() - 7);
        const auto error = [](const std::string& c) { return Reply{WithBcc("%01!" + c)}; };
        if (always) return error(*always);
        const std::optional<mewtocol::CommandTarget> target = mewtocol::ReadCommandText(text);
        if (!target) return error("42");
        std::string data;
        if (target->op == CommandOp::kReadWords) {
            for (unsigned word = target->nStart; word <= target->nEnd; ++word) {
                if (refused.count({target->nArea, static_cast<uint16_t>(word)})) return error(code);
                char field[5];
                std::snprintf(field, sizeof field, "%02X%02X", word & 0xFFu, word >> 8);
                data += field;
            }
        } else if (target->op == CommandOp::kReadContacts) {
            for (uint8_t i = 0; i < target->nContacts; ++i) {
                const uint16_t number = target->contacts[i].nWord;
                if (refused.count({target->nArea, number})) return error(code);
                data += number % 2 != 0 ? '1' : '0';
            }
        } else if (refused.count({target->nArea, target->nStart})) {
            return error(code);
        }
        return Reply{WithBcc("%01$" + text.substr(0, 2) + data)};
    }
};

class SetAsideTest : public EngineTest {
  protected:
    // Tags "d<word>" on D words `first` to `last`.
    static std::vector<korvel::TagDescriptor> Words(unsigned first, unsigned last) {
        std::vector<korvel::TagDescriptor> tags;
        for (unsigned word = first; word <= last; ++word) {
            tags.push_back(
                MakeTag("d" + std::to_string(word), "D:" + std::to_string(word) + ":U16"));
        }
        return tags;
    }
    void Serve() {
        host.m_port.m_responder = [this](const std::string& frame) { return controller(frame); };
    }
    // Polls `steps` times; the number that failed.
    int Poll(int steps) {
        int failed = 0;
        for (int i = 0; i < steps; ++i) failed += driver.Poll(nullptr);
        return failed;
    }
    // Every tag on words first..last but `except` has its word's value.
    void ExpectValues(unsigned first, unsigned last, std::set<unsigned> except = {}) {
        for (unsigned word = first; word <= last; ++word) {
            const std::string name = "d" + std::to_string(word);
            if (except.count(word)) {
                EXPECT_EQ(host.m_analog.count(name), 0u) << name;
            } else {
                EXPECT_EQ(host.m_analog[name], word) << name;
            }
        }
    }

    Controller controller;
};

TEST_F(SetAsideTest, RefusedWordsAreNarrowedDownAndLeaveTheRound) {
    struct Case {
        std::set<unsigned> refused;
        size_t maxCommands;  // in the step that narrows the block down
    };
    for (const Case& c : {Case{{119}, 11}, Case{{100}, 11}, Case{{105, 112}, 16}}) {
        SCOPED_TRACE(*c.refused.begin());
        host.m_analog.clear();
        Open(Words(100, 119));
        controller.refused.clear();
        for (unsigned word : c.refused) controller.refused.insert({AREA_D, word});
        Serve();
        // One step: the block fails, its other words are read all the same.
        EXPECT_EQ(Poll(1), 1);
        EXPECT_EQ(driver.LastFailure(), Failure::kBadReply);
        EXPECT_EQ(driver.LastFailureKind(), FailureKind::kControllerError);
        EXPECT_EQ(driver.LastErrorCode(), 61);
        EXPECT_LE(Sent().size(), c.maxCommands);
        ExpectValues(100, 119, c.refused);
        // From then on no block reads a refused word, and every step succeeds.
        host.m_analog.clear();
        EXPECT_EQ(Poll(6), 0);
        for (const std::string& frame : Sent()) {
            const std::optional<mewtocol::CommandTarget> target =
                mewtocol::ReadCommandText(frame.substr(4));
            ASSERT_TRUE(target) << frame;
            for (unsigned word : c.refused) {
                EXPECT_FALSE(word >= target->nStart && word <= target->nEnd) << frame;
            }
        }
        ExpectValues(100, 119, c.refused);
        driver.Close();
    }
}

TEST_F(SetAsideTest, ASetAsideWordAtTheEndCostsTheRoundNothing) {
    Open(Words(100, 118));
    Serve();
    Poll(1);
    const std::vector<std::string> without = Sent();
    driver.Close();
    Open(Words(100, 119));
    controller.refused = {{AREA_D, 119}};
    Poll(1);
    Sent();
    Poll(1);
    EXPECT_EQ(Sent(), without);
}

TEST_F(SetAsideTest, AWordRefusedNoLongerComesBackAtItsRetry) {
    Open(Words(100, 119));
    controller.refused = {{AREA_D, 119}};
    Serve();
    Poll(1);
    controller.refused.clear();  // the controller's program corrected
    Sent();
    // Not before its retry is due: the round goes on without it.
    clock.Sleep(SET_ASIDE_RETRY_MS - 1000);
    Poll(3);
    EXPECT_EQ(Sent(), std::vector<std::string>(3, "%01#RDD0010000118"));
    EXPECT_EQ(host.m_analog.count("d119"), 0u);
    clock.Sleep(1000);
    EXPECT_EQ(Poll(1), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0011900119"});
    EXPECT_EQ(host.m_analog["d119"], 119);
    // Back in the round: one block again.
    Poll(2);
    EXPECT_EQ(Sent(), std::vector<std::string>(2, "%01#RDD0010000119"));
}

TEST_F(SetAsideTest, AWordStillRefusedAtItsRetryStaysAsideAnotherMinute) {
    Open(Words(100, 119));
    controller.refused = {{AREA_D, 119}};
    Serve();
    Poll(1);
    clock.Sleep(SET_ASIDE_RETRY_MS);
    Sent();
    EXPECT_EQ(Poll(1), 1);  // the retry, refused
    EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0011900119"});
    clock.Sleep(SET_ASIDE_RETRY_MS - 1000);
    EXPECT_EQ(Poll(4), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>(4, "%01#RDD0010000118"));
}

TEST_F(SetAsideTest, BusyOrCheckCodeErrorsSetNothingAside) {
    for (const char* code : {"53", "40"}) {
        SCOPED_TRACE(code);
        Open(Words(100, 119));
        controller.always = code;
        Serve();
        EXPECT_EQ(Poll(3), 3);
        // One command a step: nothing narrowed down.
        EXPECT_EQ(Sent(), std::vector<std::string>(3, "%01#RDD0010000119"));
        controller.always.reset();
        host.m_analog.clear();
        EXPECT_EQ(Poll(1), 0);
        EXPECT_EQ(Sent(), std::vector<std::string>{"%01#RDD0010000119"});
        ExpectValues(100, 119);
        driver.Close();
    }
}

TEST_F(SetAsideTest, TheChannelReportsGoodAgainOnceTheWordIsAside) {
    auto tags = Words(100, 105);
    tags.push_back(MakeTag("far", "D:9000:U16"));
    Open(tags);
    controller.refused = {{AREA_D, 9000}};
    Serve();
    Poll(40);
    // The refusal counted as one failure; never enough for a bad report.
    EXPECT_EQ(std::count(host.m_statuses.begin(), host.m_statuses.end(), STATUS_COMM_BAD), 0);
    EXPECT_GE(std::count(host.m_statuses.begin(), host.m_statuses.end(), STATUS_COMM_GOOD), 4);
    // The retries once a minute do not turn it bad either.
    for (int minute = 0; minute < 5; ++minute) {
        clock.Sleep(SET_ASIDE_RETRY_MS);
        Poll(10);
    }
    EXPECT_EQ(std::count(host.m_statuses.begin(), host.m_statuses.end(), STATUS_COMM_BAD), 0);
    EXPECT_EQ(host.m_statuses.back(), STATUS_COMM_GOOD);
}

TEST_F(SetAsideTest, RefusedContactsAreNarrowedDownToo) {
    Open({}, {MakeTag("c3", "C:3:BIT"), MakeTag("c4", "C:4:BIT"), MakeTag("c5", "C:5:BIT")});
    controller.refused = {{AREA_C, 4}};
    Serve();
    EXPECT_EQ(Poll(1), 1);
    EXPECT_EQ(host.m_digital, (std::map<std::string, bool>{{"c3", true}, {"c5", true}}));
    Sent();
    EXPECT_EQ(Poll(2), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>(2, "%01#RCP2C0003C0005"));
}

TEST_F(SetAsideTest, OneShotReadsAndWritesToARefusedAddressFailAtOnceWithTheReason) {
    Open({});
    controller.refused = {{AREA_D, 9000}};
    Serve();
    korvel::IoRequest read = Request(KIND_ANALOG, "D:9000:U16");
    korvel::IoRequest write = Request(KIND_ANALOG, "D:9000:U16");
    write.value.dValue = 5;
    const uint64_t start = clock.m_micros;
    EXPECT_EQ(driver.Poll(&read), 1);
    EXPECT_EQ(driver.LastErrorCode(), 61);
    EXPECT_EQ(driver.WriteValue(&write), 1);
    EXPECT_EQ(write.nStatus, korvel::REQUEST_FAILED);
    EXPECT_EQ(driver.LastFailureKind(), FailureKind::kControllerError);
    EXPECT_EQ(driver.LastErrorCode(), 61);
    // One command each, no probe, no retry; nothing waited out.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"%01#RDD0900009000", "%01#WDD09000090000500"}));
    EXPECT_LT(clock.m_micros - start, 100'000u);
}

// What an observer hears, one line an event.
class Recorder final : public mewtocol::IEngineEvents {
  public:
    void OnExchangeFailed(const mewtocol::ExchangeFailure& failure) noexcept override {
        lines.push_back("failed " + std::string(mewtocol::FailureKindId(failure.kind)) + " " +
                        std::to_string(failure.nControllerCode) + " " +
                        std::string(failure.command));
    }
    void OnWordsSetAside(uint16_t area, uint16_t first, uint16_t last,
                         uint8_t code) noexcept override {
        lines.push_back("aside " + std::to_string(area) + " " + std::to_string(first) + "-" +
                        std::to_string(last) + " " + std::to_string(code));
    }
    void OnWordsRestored(uint16_t area, uint16_t first, uint16_t last) noexcept override {
        lines.push_back("restored " + std::to_string(area) + " " + std::to_string(first) + "-" +
                        std::to_string(last));
    }
    std::vector<std::string> lines;
};

TEST(EngineEvents, FailuresSetAsideAndRestoredWordsAreTold) {
    testing_support::FakeClock clock;
    testing_support::FakeHost host(clock);
    korvel::CHostPortLink link;
    link.Use(&host.m_port);
    korvel::CHostChannelSink sink;
    sink.Use(&host);
    mewtocol::CEngine engine(clock);
    ASSERT_TRUE(engine.Attach(link));
    engine.SetStation(1);
    Recorder recorder;
    engine.SetEvents(&recorder);
    mewtocol::CTagTable table;
    ASSERT_TRUE(table.AddTag(KIND_ANALOG, "low", 3, "D:0:U16"));
    ASSERT_TRUE(table.AddTag(KIND_ANALOG, "top", 3, "D:9000:U32"));
    Controller controller;
    controller.refused = {{AREA_D, 9001}};
    host.m_port.m_responder = [&](const std::string& frame) { return controller(frame); };

    EXPECT_EQ(engine.ReadNext(table, sink), true);
    EXPECT_EQ(engine.ReadNext(table, sink), false);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"failed controller_error 61 RDD0900009001",
                                                        "aside 11 9000-9001 61"}));
    recorder.lines.clear();
    controller.refused.clear();
    clock.Sleep(SET_ASIDE_RETRY_MS);
    EXPECT_EQ(engine.ReadNext(table, sink), true);
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"restored 11 9000-9001"});

    // A silent controller: the command's reply is missed, then the probe's.
    recorder.lines.clear();
    host.m_port.m_responder = [](const std::string&) { return std::nullopt; };
    host.m_port.m_answerProbes = false;
    EXPECT_EQ(engine.ReadNext(table, sink), false);
    EXPECT_EQ(engine.ReadNext(table, sink), false);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"failed no_reply 0 RDD0000000000",
                                                        "failed out_of_step 0 "}));
}

}  // namespace
