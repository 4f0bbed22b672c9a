// The engine on its own: a scripted link that answers in order as a controller does, a sink
// that records what it is given, a clock of the test's own. What goes over the wire after a
// failure, and that no late reply or acknowledgement is ever taken for another, at any lateness.
#include "mewtocol/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fake_host.h"

namespace {

using mewtocol::CEngine;
using mewtocol::Failure;
using testing_support::FakeClock;
using testing_support::WithBcc;

// Replies come `delay` ms after their command, and a controller answers in order: it starts on a
// command only once the reply to the one before has gone out.
class ScriptedLink final : public mewtocol::ILink {
  public:
    explicit ScriptedLink(FakeClock& clock) : m_clock(clock) {}

    uint16_t BytesAvailable() override {
        Arrive();
        return static_cast<uint16_t>(std::min<size_t>(m_input.size(), 0xFFFF));
    }
    uint16_t Read(char* buffer, uint16_t capacity) override {
        Arrive();
        const size_t n = std::min<size_t>(capacity, m_input.size());
        std::copy_n(m_input.begin(), n, buffer);
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<uint16_t>(n);
    }
    void Write(const char* bytes, size_t length) override {
        const std::string frame(bytes, length);
        m_sent.push_back(frame.substr(0, frame.size() - 3));  // without check code and CR
        m_bytesSent += length;
        const std::optional<std::pair<std::string, uint32_t>> reply = m_controller(m_sent.back());
        if (!reply) return;
        uint32_t start = m_clock.TickCount();
        if (!m_pending.empty() && static_cast<int32_t>(m_pending.back().first - start) > 0) {
            start = m_pending.back().first;
        }
        const uint32_t at = start + reply->second;
        m_pending.emplace_back(at, reply->first);
        m_bytesReceived += reply->first.size();
    }

    // Command text (without check code and CR) to reply bytes and delay; nothing: no reply.
    std::function<std::optional<std::pair<std::string, uint32_t>>(const std::string&)> m_controller;
    std::vector<std::string> m_sent;
    size_t m_bytesSent = 0;
    size_t m_bytesReceived = 0;

  private:
    void Arrive() {
        while (!m_pending.empty() &&
               static_cast<int32_t>(m_clock.TickCount() - m_pending.front().first) >= 0) {
            m_input.append(m_pending.front().second);
            m_pending.pop_front();
        }
    }
    FakeClock& m_clock;
    std::string m_input;
    std::deque<std::pair<uint32_t, std::string>> m_pending;
};

class RecordingSink final : public mewtocol::IValueSink {
  public:
    void DeliverAnalog(const char* tag, double value) override { m_values[tag] = value; }
    void DeliverDigital(const char* tag, bool on) override { m_values[tag] = on ? 1 : 0; }
    std::map<std::string, double> m_values;
};

// A controller with D0 = 0x11 and D100 = 0x22 that answers every contact read with "off" and
// acknowledges word writes, after 20 ms; `late` picks commands whose reply comes late.
struct Controller {
    std::function<bool(const std::string& command)> late = [](const std::string&) { return false; };
    uint32_t lateMs = 0;
    std::optional<std::pair<std::string, uint32_t>> operator()(const std::string& frame) const {
        std::string body;
        if (frame.compare(4, 3, "RCS") == 0) body = "%01$RC0";
        if (frame.compare(4, 3, "RCP") == 0) body = "%01$RC" + std::string(frame[7] - '0', '0');
        if (frame.compare(4, 8, "RDD00000") == 0) body = "%01$RD1100";
        if (frame.compare(4, 8, "RDD00100") == 0) body = "%01$RD2200";
        if (frame.compare(4, 3, "WDD") == 0) body = "%01$WD";
        if (body.empty()) return std::nullopt;
        return std::make_pair(WithBcc(body), late(frame) ? lateMs : 20u);
    }
};

mewtocol::ReadBlock Block(mewtocol::TagRecord& tag, const char* name, uint16_t word) {
    tag = {};
    std::snprintf(tag.szName, sizeof tag.szName, "%s", name);
    tag.nKind = mewtocol::KIND_ANALOG;
    tag.nArea = mewtocol::AREA_D;
    tag.nWord = word;
    tag.nType = mewtocol::TYPE_U16;
    return mewtocol::ReadBlock{word, word, &tag, nullptr};
}

class EngineAlone : public ::testing::Test {
  protected:
    void SetUp() override {
        engine.SetStation(1);
        engine.SetTimeouts(400, 400);
        ASSERT_TRUE(engine.Attach(link));
    }
    FakeClock clock;
    ScriptedLink link{clock};
    RecordingSink sink;
    CEngine engine{clock};
    mewtocol::TagRecord tagA{}, tagB{};
    const mewtocol::ReadBlock blockA = Block(tagA, "a", 0);
    const mewtocol::ReadBlock blockB = Block(tagB, "b", 100);
};

TEST_F(EngineAlone, SameShapeBlocksNeverTakeEachOthersWordsAtAnyLateness) {
    for (const uint32_t late : {200u, 399u, 400u, 450u, 800u, 1200u, 2000u, 4000u}) {
        SCOPED_TRACE(late);
        Controller controller;
        bool first = true;  // block A's first reply is late, everything else on time
        controller.late = [&](const std::string& frame) {
            const bool isLate = first && frame.compare(4, 8, "RDD00000") == 0;
            first = first && !isLate;
            return isLate;
        };
        controller.lateMs = late;
        link.m_controller = std::ref(controller);
        for (int step = 0; step < 40; ++step) {
            sink.m_values.clear();
            const bool ok = engine.ReadBlock(step % 2 == 0 ? blockA : blockB, sink);
            for (const auto& [tag, value] : sink.m_values) {
                ASSERT_EQ(value, tag == "a" ? 0x11 : 0x22) << "step " << step;
            }
            if (ok) {
                ASSERT_EQ(sink.m_values.size(), 1u);
            }
        }
        // Long after the late reply, both blocks read cleanly again.
        EXPECT_TRUE(engine.ReadBlock(blockA, sink));
        EXPECT_TRUE(engine.ReadBlock(blockB, sink));
    }
}

// The reply to a read of n timer contacts has the shape of the probe of n input contacts. Timer
// contacts 1 and 2 are on and 5 is on, every input contact is off: a late timer reply taken for a
// probe's would leave that probe's reply to be taken for the next timer read, and an "off".
TEST_F(EngineAlone, ContactReadsNeverTakeAProbesReplyAtAnyLateness) {
    mewtocol::TagRecord t1{}, t2{}, t5{};
    for (auto [tag, name, number] : {std::tuple{&t1, "t1", 1}, {&t2, "t2", 2}, {&t5, "t5", 5}}) {
        std::snprintf(tag->szName, sizeof tag->szName, "%s", name);
        tag->nKind = mewtocol::KIND_DIGITAL;
        tag->nArea = mewtocol::AREA_T;
        tag->nWord = static_cast<uint16_t>(number);
        tag->nType = mewtocol::TYPE_BIT;
    }
    t1.pNext = &t2;
    const mewtocol::ReadBlock pair{1, 2, &t1, nullptr};
    const mewtocol::ReadBlock single{5, 5, &t5, nullptr};
    for (const uint32_t late : {200u, 399u, 400u, 450u, 800u, 1200u, 4000u}) {
        for (const bool pairLate : {false, true}) {
            SCOPED_TRACE(std::to_string(late) + (pairLate ? " pair" : " single"));
            bool first = true;
            link.m_controller =
                [&](const std::string& frame) -> std::optional<std::pair<std::string, uint32_t>> {
                std::string body;
                if (frame == "%01#RCP2T0001T0002") body = "%01$RC11";
                if (frame == "%01#RCST0005") body = "%01$RC1";
                if (body.empty()) return Controller{}(frame);
                const bool isLate = first && (frame[6] == 'P') == pairLate;
                first = first && !isLate;
                return std::make_pair(WithBcc(body), isLate ? late : 20u);
            };
            for (int step = 0; step < 40; ++step) {
                sink.m_values.clear();
                const bool ok = engine.ReadBlock(step % 2 == 0 ? single : pair, sink);
                for (const auto& [tag, value] : sink.m_values) ASSERT_EQ(value, 1) << tag;
                if (ok) {
                    ASSERT_EQ(sink.m_values.size(), step % 2 == 0 ? 1u : 2u);
                }
            }
            EXPECT_TRUE(engine.ReadBlock(single, sink));
            EXPECT_TRUE(engine.ReadBlock(pair, sink));
        }
    }
}

TEST_F(EngineAlone, ALateAcknowledgementNeverConfirmsTheNextWrite) {
    for (const uint32_t late : {450u, 800u, 4000u}) {
        SCOPED_TRACE(late);
        int writes = 0;
        link.m_controller =
            [&](const std::string& frame) -> std::optional<std::pair<std::string, uint32_t>> {
            if (frame.compare(4, 3, "WDD") == 0) {
                // The first write is acknowledged late, the second never.
                if (++writes == 1) return std::make_pair(WithBcc("%01$WD"), late);
                return std::nullopt;
            }
            return Controller{}(frame);
        };
        EXPECT_FALSE(engine.Write(mewtocol::KIND_ANALOG, "D:1:U16", 5, false));
        for (int attempt = 0; attempt < 15; ++attempt) {
            EXPECT_FALSE(engine.Write(mewtocol::KIND_ANALOG, "D:1:U16", 6, false));
        }
        link.m_controller = Controller{};
        EXPECT_TRUE(engine.Write(mewtocol::KIND_ANALOG, "D:1:U16", 7, false));
    }
}

TEST_F(EngineAlone, AFailureCostsOneContactReadOnTheWire) {
    Controller controller;
    link.m_controller = std::ref(controller);
    ASSERT_TRUE(engine.ReadBlock(blockA, sink));
    const size_t sentBefore = link.m_bytesSent;
    const size_t receivedBefore = link.m_bytesReceived;
    ASSERT_TRUE(engine.ReadBlock(blockA, sink));
    const size_t clean = link.m_bytesSent - sentBefore + link.m_bytesReceived - receivedBefore;

    link.m_controller = [](const std::string&) { return std::nullopt; };
    EXPECT_FALSE(engine.ReadBlock(blockA, sink));
    EXPECT_EQ(engine.LastFailure(), Failure::kTimeout);
    link.m_controller = std::ref(controller);
    const size_t sentAfter = link.m_bytesSent;
    const size_t receivedAfter = link.m_bytesReceived;
    link.m_sent.clear();
    ASSERT_TRUE(engine.ReadBlock(blockA, sink));
    EXPECT_EQ(link.m_sent, (std::vector<std::string>{"%01#RCSX0000", "%01#RDD0000000000"}));
    const size_t recovering = link.m_bytesSent - sentAfter + link.m_bytesReceived - receivedAfter;
    // "%01#RCSX0000", check code, CR: 15 characters out; "%01$RC0", check code, CR: 10 back.
    EXPECT_EQ(recovering - clean, 25u);
}

TEST_F(EngineAlone, ADeadLineIsResynchronisedAfreshOnceItComesBack) {
    link.m_controller = [](const std::string&) { return std::nullopt; };  // cable pulled
    EXPECT_FALSE(engine.ReadBlock(blockA, sink));
    for (int attempt = 0; attempt < 40; ++attempt) EXPECT_FALSE(engine.ReadBlock(blockA, sink));
    EXPECT_EQ(engine.LastFailure(), Failure::kOutOfStep);
    // Every probe shape went out once; then silence, until the owed replies count as lost.
    std::vector<std::string> probes;
    for (const std::string& frame : link.m_sent) {
        if (frame.compare(4, 2, "RC") == 0) probes.push_back(frame.substr(4, 4));
    }
    ASSERT_GE(probes.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(probes.begin(), probes.begin() + 7),
              (std::vector<std::string>{"RCSX", "RCP2", "RCP3", "RCP5", "RCP6", "RCP7", "RCSX"}));
    link.m_controller = Controller{};  // the line is back
    bool recovered = false;
    for (int attempt = 0; attempt < 30 && !recovered; ++attempt) {
        recovered = engine.ReadBlock(blockA, sink);
    }
    EXPECT_TRUE(recovered);
    EXPECT_EQ(sink.m_values["a"], 0x11);
}

TEST_F(EngineAlone, WordsTheCommandCannotNameAreNeverSent) {
    link.m_controller = Controller{};
    EXPECT_EQ(engine.ReadAddress(mewtocol::KIND_ANALOG, "sv", "SV:12345:U16", sink), false);
    EXPECT_EQ(engine.LastFailure(), Failure::kNoCommand);
    EXPECT_EQ(engine.ReadAddress(mewtocol::KIND_ANALOG, "top", "D:65535:U32", sink), false);
    EXPECT_EQ(engine.ReadAddress(mewtocol::KIND_DIGITAL, "r", "R:10000.1:BIT", sink), false);
    EXPECT_FALSE(engine.Write(mewtocol::KIND_DIGITAL, "Y:1000.0:BIT", 0, true));
    EXPECT_TRUE(link.m_sent.empty());
    EXPECT_TRUE(sink.m_values.empty());
}

TEST_F(EngineAlone, DetachForgetsOutstandingProbes) {
    link.m_controller = [](const std::string&) { return std::nullopt; };
    EXPECT_FALSE(engine.ReadBlock(blockA, sink));
    EXPECT_FALSE(engine.ReadBlock(blockA, sink));  // probe unanswered
    EXPECT_EQ(engine.LastFailure(), Failure::kOutOfStep);
    engine.Detach();
    EXPECT_FALSE(engine.ReadBlock(blockA, sink));
    EXPECT_EQ(engine.LastFailure(), Failure::kNotOpen);
    ASSERT_TRUE(engine.Attach(link));
    link.m_controller = Controller{};
    link.m_sent.clear();
    EXPECT_TRUE(engine.ReadBlock(blockA, sink));
    EXPECT_EQ(link.m_sent, std::vector<std::string>{"%01#RDD0000000000"});
}

}  // namespace
