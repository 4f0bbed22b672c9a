/*
 * Checks the path of a write request from its payload to a decision. ParseSetPayload reads the
 * JSON into a value or a refusal; VetSetRequest then weighs the request against the tag, the clock
 * and the ids already used. IdMemory carries state from one request to the next, so the order of
 * calls matters wherever an id is given. Time is passed in as a fixed moment, which keeps the age
 * checks independent of the real clock.
 */
#include "gateway/set_request.h"

#include <gtest/gtest.h>

namespace korvelgw {
namespace {

using namespace std::chrono_literals;

struct ParseCase {
    const char* name;
    std::string payload;
    bool digital;
    std::optional<double> value;  // empty: refused
    std::string refusal;          // begins with this
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class SetPayload : public testing::TestWithParam<ParseCase> {};

// A case with a value must be accepted with just that value; one without must be refused for the
// expected reason. Checking the reason as well keeps a case from passing because some other rule
// refused it.
TEST_P(SetPayload, TakesOrRefusesWithTheReason) {
    const ParseCase& c = GetParam();
    SetParse parsed = ParseSetPayload(c.payload, c.digital);
    if (c.value) {
        ASSERT_TRUE(parsed.request) << parsed.refusal;
        EXPECT_EQ(parsed.request->value, *c.value);
    } else {
        EXPECT_FALSE(parsed.request);
        EXPECT_EQ(parsed.refusal.substr(0, c.refusal.size()), c.refusal) << parsed.refusal;
    }
}

// A payload is either a bare value or an object with "value" and optional "id" and "ts". 1e999 is
// beyond the range of a double and is refused, not turned into infinity. The misspelt key is
// refused although a proper value stands beside it. The last payload is 2000 blanks and a digit,
// which is valid JSON, so it is its size that gets it refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetPayload,
    testing::Values(
        ParseCase{"bare_number", " -250 ", false, -250, ""},
        ParseCase{"bare_float", "1.5e2", false, 150, ""},
        ParseCase{"object", R"({"value":7,"id":"a","ts":"2026-01-02T03:04:05Z"})", false, 7, ""},
        ParseCase{"digital_true", "true", true, 1, ""},
        ParseCase{"digital_zero", R"({"value":0})", true, 0, ""},
        ParseCase{"not_json", "abc", false, std::nullopt, "the payload is not JSON"},
        ParseCase{"empty", "", false, std::nullopt, "the payload is not JSON"},
        ParseCase{"nan_literal", "NaN", false, std::nullopt, "the payload is not JSON"},
        ParseCase{"overflow", "1e999", false, std::nullopt, "the payload is not JSON"},
        ParseCase{"string_value", R"({"value":"5"})", false, std::nullopt,
                  "the value must be a number, not string"},
        ParseCase{"bool_for_analog", "true", false, std::nullopt,
                  "the value must be a number for an analog"},
        ParseCase{"two_for_digital", "2", true, std::nullopt, "a digital tag takes 0, 1"},
        ParseCase{"no_value", R"({"id":"a"})", false, std::nullopt, "the request has no \"value\""},
        ParseCase{"unknown_key", R"({"value":1,"vlaue":2})", false, std::nullopt,
                  "unknown key \"vlaue\""},
        ParseCase{"id_number", R"({"value":1,"id":5})", false, std::nullopt, "id must be a string"},
        ParseCase{"bad_ts", R"({"value":1,"ts":"yesterday"})", false, std::nullopt,
                  "ts must be ISO 8601"},
        ParseCase{"array", "[1]", false, std::nullopt, "the value must be a number"},
        ParseCase{"too_large", std::string(2000, ' ') + "1", false, std::nullopt,
                  "the payload is too large"}));

struct Fixture {
    // The function is the tag's own range check: it returns the reason for a value above 32767 and
    // nothing otherwise. The reason is written to follow "the value ", as the out of range case
    // shows.
    WriteTarget target{true, false, [](double v) -> std::optional<std::string> {
                           if (v > 32767) return std::string("lies outside I16");
                           return std::nullopt;
                       }};
    // All ages are measured from this moment, with the 10 s limit that Vet passes.
    WallClock::time_point now = *ParseIsoTime("2026-12-25T02:00:00Z");
    // Shared by all calls on one Fixture, so an id accepted once stays taken for the rest of that
    // test.
    IdMemory ids;

    // The defaults stand for a fresh message to a known tag. Setting unknown passes a null target,
    // whatever t holds.
    Vetting Vet(std::string_view payload, bool retained = false, const WriteTarget* t = nullptr,
                bool unknown = false) {
        SetMessage message{payload, retained, "c/sp"};
        return VetSetRequest(message, unknown ? nullptr : (t ? t : &target), now, 10s, ids);
    }
};

// Each request breaks one rule. Against the 10 s limit, 01:59:49 is 11 s old, which gives the
// 11000 ms in the reason, and 02:00:11 is 11 s ahead.
TEST(SetRules, RefuseEveryUnsafeRequestWithItsReason) {
    Fixture f;
    WriteTarget readOnly = f.target;
    readOnly.writable = false;
    struct {
        const char* name;
        Vetting vetting;
        std::string reason;
    } cases[] = {
        {"unknown tag", f.Vet("1", false, nullptr, true), "unknown tag"},
        {"retained", f.Vet(R"({"value":1,"id":"r"})", true), "retained message"},
        {"not writable", f.Vet("1", false, &readOnly), "the tag is not writable"},
        {"out of range", f.Vet("70000"), "the value lies outside I16"},
        {"too old", f.Vet(R"({"value":1,"ts":"2026-12-25T01:59:49Z"})"),
         "too old: sent 11000 ms ago"},
        {"future", f.Vet(R"({"value":1,"ts":"2026-12-25T02:00:11Z"})"), "ts lies in the future"},
        {"malformed", f.Vet("{"), "the payload is not JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.vetting.accepted) << c.name;
        EXPECT_EQ(c.vetting.reason.substr(0, c.reason.size()), c.reason)
            << c.name << ": " << c.vetting.reason;
    }
    // The retained one's id is still read for the answer.
    EXPECT_EQ(cases[1].vetting.id, "r");
}

// An id is stored only once all other checks have passed, so a sender may correct a refused
// request and send it again under the same id.
TEST(SetRules, AnIdIsTakenOnceAndOnlyWhenTheRequestPassed) {
    Fixture f;
    EXPECT_FALSE(f.Vet(R"({"value":70000,"id":"x"})").accepted);  // refused: the id is not spent
    // Sent 5 s before now, within the limit of 10 s, so it passes and spends the id x.
    EXPECT_TRUE(f.Vet(R"({"value":5,"id":"x","ts":"2026-12-25T01:59:55Z"})").accepted);
    Vetting again = f.Vet(R"({"value":5,"id":"x","ts":"2026-12-25T01:59:55Z"})");
    EXPECT_FALSE(again.accepted);
    EXPECT_EQ(again.reason.substr(0, 12), "duplicate id");
    // The same value under another id is a new request: the id is compared, not the content.
    EXPECT_TRUE(f.Vet(R"({"value":5,"id":"y"})").accepted);
    // Without an id nothing can be told apart: each is a request of its own.
    EXPECT_TRUE(f.Vet("5").accepted);
    EXPECT_TRUE(f.Vet("5").accepted);
}

// With room for two, c pushes out a, the oldest; the refused repeat of a had not renewed its
// place. Taking a again then pushes out b, which leaves c and a.
TEST(SetRules, IdMemoryForgetsTheOldestBeyondItsBound) {
    IdMemory ids(2);
    EXPECT_TRUE(ids.Remember("a"));
    EXPECT_TRUE(ids.Remember("b"));
    EXPECT_FALSE(ids.Remember("a"));
    EXPECT_TRUE(ids.Remember("c"));
    EXPECT_TRUE(ids.Remember("a"));
    ids.Forget("a");  // taken, then not carried out: it may come again
    EXPECT_TRUE(ids.Remember("a"));
    // c is still remembered, so Forget really freed a place: had a kept its old one, taking it
    // again would have pushed c out.
    EXPECT_FALSE(ids.Remember("c"));
}

}  // namespace
}  // namespace korvelgw
