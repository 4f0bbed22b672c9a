// Several controllers on one line: a frame reaches the station it names and no other, and the
// line's own faults (a silent or slow station, "EE" answered by all) look as they do on a wire.
#include "sim/line.h"

#include <gtest/gtest.h>

#include "sim/codec.h"

namespace mewsim {
namespace {

SimOptions Stations(std::vector<uint8_t> stations) {
    SimOptions o;
    o.demo = false;
    o.stations = std::move(stations);
    return o;
}

std::string Write100(const char* station, const char* word) {
    return SealFrame(std::string("%") + station + "#WDD0010000100" + word);
}
std::string Read100(const char* station) {
    return SealFrame(std::string("%") + station + "#RDD0010000100");
}

TEST(Line, EachStationAnswersFromItsOwnMemory) {
    Line line(Stations({1, 2, 5}));
    EXPECT_EQ(line.Serve(Write100("02", "3412")).bytes, "%02$WD10\r");
    EXPECT_EQ(line.Serve(Write100("05", "7856")).bytes, SealFrame("%05$WD"));
    struct {
        const char* station;
        std::string reply;  // empty: none
    } cases[] = {
        {"01", SealFrame("%01$RD0000")},
        {"02", SealFrame("%02$RD3412")},
        {"05", SealFrame("%05$RD7856")},
        {"03", ""},  // not on the line: nobody answers
        {"99", ""},
    };
    for (const auto& c : cases) {
        Reply reply = line.Serve(Read100(c.station));
        EXPECT_EQ(reply.bytes, c.reply) << c.station;
    }
    EXPECT_EQ(line.Station(2)->memory().Word(Area::D, 100), 0x1234);
    EXPECT_EQ(line.Station(3), nullptr);
}

TEST(Line, ASilentStationNeitherAnswersNorCarriesOutUntilWoken) {
    SimOptions o = Stations({1, 2});
    o.silent = {2};
    Line line(o);
    Reply reply = line.Serve(Write100("02", "3412"));
    EXPECT_EQ(reply.bytes, "");
    EXPECT_STREQ(reply.note, "silent station");
    EXPECT_EQ(line.Station(2)->memory().Word(Area::D, 100), 0) << "switched off: nothing written";
    EXPECT_EQ(line.Serve(Read100("01")).bytes, SealFrame("%01$RD0000"));

    EXPECT_TRUE(line.SetSilent(2, false));
    EXPECT_EQ(line.Serve(Write100("02", "3412")).bytes, "%02$WD10\r");
    EXPECT_TRUE(line.SetSilent(1, true));
    EXPECT_EQ(line.Serve(Read100("01")).bytes, "");
    EXPECT_FALSE(line.SetSilent(7, true)) << "not on the line";
}

TEST(Line, ASlowStationAnswersLaterThanTheOthers) {
    SimOptions o = Stations({1, 2});
    o.responseDelayMs = 3;
    o.slowMs = {{2, 200}};
    Line line(o);
    EXPECT_EQ(line.Serve(Read100("01")).delayMs, 3u);
    Reply slow = line.Serve(Read100("02"));
    EXPECT_EQ(slow.delayMs, 203u);
    EXPECT_EQ(slow.bytes, SealFrame("%02$RD0000"));
}

// "EE" is for a 1:1 link: on a shared line every answering controller carries it out and they
// answer at once, so what comes back is no frame. "FF" is carried out by all and answered by none.
TEST(Line, EEOnASharedLineWritesEveryStationAndAnswersNoise) {
    Line line(Stations({1, 2, 5}));
    Reply reply = line.Serve(Write100("EE", "3412"));
    for (uint8_t n : {1, 2, 5}) EXPECT_EQ(line.Station(n)->memory().Word(Area::D, 100), 0x1234);
    ASSERT_EQ(reply.bytes.size(), std::string("%EE$WD00\r").size());
    EXPECT_EQ(reply.bytes.find('%'), std::string::npos) << reply.bytes;
    EXPECT_EQ(reply.bytes.back(), '\r');
    EXPECT_STREQ(reply.note, "several stations answered at once");

    EXPECT_EQ(line.Serve(Write100("FF", "0100")).bytes, "");
    for (uint8_t n : {1, 2, 5}) EXPECT_EQ(line.Station(n)->memory().Word(Area::D, 100), 1);

    // With one station left answering, its reply is clean.
    line.SetSilent(1, true);
    line.SetSilent(5, true);
    EXPECT_EQ(line.Serve(Read100("EE")).bytes, SealFrame("%EE$RD0100"));
}

TEST(Line, StationsThatMakeNoLineAreRefused) {
    auto with = [](std::vector<uint8_t> stations, std::vector<uint8_t> silent,
                   std::vector<std::pair<uint8_t, uint32_t>> slow) {
        SimOptions o = Stations(std::move(stations));
        o.silent = std::move(silent);
        o.slowMs = std::move(slow);
        return o;
    };
    struct {
        SimOptions options;
        const char* problem;  // "": a good line
    } cases[] = {
        {with({1, 2, 5}, {5}, {{2, 10}}), ""},
        {with({}, {1}, {}), ""},  // `station` alone
        {with({1, 2, 1}, {}, {}), "station 1 is named twice"},
        {with({0, 2}, {}, {}), "station 0 is not 1..99"},
        {with({1, 2}, {3}, {}), "--silent 3: no such station on the line"},
        {with({}, {}, {{2, 10}}), "--slow 2: no such station on the line"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckStations(c.options), c.problem);
        if (*c.problem) {
            EXPECT_THROW(Line{c.options}, ConfigError) << c.problem;
        }
    }
}

}  // namespace
}  // namespace mewsim
