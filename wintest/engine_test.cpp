// The engine through the DLL: opening with the host's settings and tag lists, polls that read
// blocks and deliver values, one-shot reads, writes and their acknowledgements, status reports
// and time-outs on the Windows clock. The port is scripted: it answers like a controller.
#include <string>
#include <vector>

#include "wintest/harness.h"
#include "wintest/module.h"

namespace wintest {
namespace {

using Events = std::vector<std::string>;

// A channel with the given tags, opened on `driver`.
void OpenWith(CDriver& driver, Channel& channel, const char* settings = "1 9600 1 8 0 1") {
    driver.SetHost(&channel);
    driver.SetSettings(settings);
    REQUIRE(driver.Open() == 1);
    channel.events.clear();
}

}  // namespace

WT_CASE(engine, open_passes_settings_and_close_releases_port) {
    Channel channel;
    channel.analogTags = {MakeTag("Level", "D:100:U16")};
    CDriver driver;
    driver.SetHost(&channel);
    driver.SetSettings("3 19200 2 7 2 5");
    CHECK_EQ(driver.Open(), 1);
    // Version 1, port 3, 19200 baud, 7 data bits, stop-bits code 2, parity 2, queues 1024/512.
    const uint8_t expected[24] = {1, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x4B, 0,    0,
                                  7, 0, 2, 0, 2, 0, 0, 0, 0x00, 0x04, 0x00, 0x02};
    CHECK_EQ(Printable(std::string(channel.portSettings.begin(), channel.portSettings.end())),
             Printable(std::string(reinterpret_cast<const char*>(expected), 24)));
    CHECK_EQ(driver.GetOpenCount(), 1);
    CHECK_EQ(channel.nOpenPorts, 1);

    CDriver second;
    Channel other;
    second.SetHost(&other);
    CHECK_EQ(second.Open(), 1);
    CHECK_EQ(driver.GetOpenCount(), 2);

    CHECK_EQ(driver.Close(), 1);
    CHECK_EQ(driver.Close(), 1);
    CHECK_EQ(channel.nClosePortCalls, 1);
    CHECK_EQ(channel.nOpenPorts, 0);
    CHECK_EQ(second.GetOpenCount(), 1);
    second.Close();
    CHECK_EQ(second.GetOpenCount(), 0);
}

WT_CASE(engine, refused_port_reports_status_4) {
    Channel channel;
    channel.bRefusePort = true;
    channel.analogTags = {MakeTag("Level", "D:100:U16")};
    CDriver driver;
    driver.SetHost(&channel);
    CHECK_EQ(driver.Open(), 0);
    CHECK_EQ(channel.events, (Events{"open port", "status 4 0"}));
    CHECK_EQ(driver.GetOpenCount(), 0);
}

WT_CASE(engine, polls_read_blocks_in_turn_and_deliver_values) {
    Channel channel;
    channel.controller.words = {{{"D", 100}, 0x1234},
                                {{"D", 101}, 0xFFFF},
                                {{"D", 102}, 0x0000},
                                {{"D", 103}, 0x3F80},
                                {{"R", 10}, 0x0008}};
    channel.analogTags = {MakeTag("Level", "D:100:U16"), MakeTag("Offset", "D:101:I16"),
                          MakeTag("Ratio", "D:102:FLOAT")};
    channel.digitalTags = {MakeTag("Run", "R:10.3:BIT"), MakeTag("Stop", "R:10.4:BIT")};
    CDriver driver;
    OpenWith(driver, channel);

    CHECK_EQ(driver.Poll(nullptr), 0);
    CHECK_EQ(driver.Poll(nullptr), 0);
    const Port& port = channel.LastPort();
    REQUIRE(port.written.size() == 2);
    CHECK_EQ(port.written[0], Frame(1, "RDD0010000103"));
    CHECK_EQ(port.written[1], Frame(1, "RCCR00100010"));
    // Of two tags on one word, the one added later stands first.
    CHECK_EQ(channel.events,
             (Events{"begin", "analog Level 4660", "end", "begin", "analog Offset -1", "end",
                     "begin", "analog Ratio 1", "end", "begin", "digital Stop 0", "end", "begin",
                     "digital Run 1", "end"}));
    // Round robin: the third poll reads the first block again.
    driver.Poll(nullptr);
    CHECK_EQ(port.written.back(), Frame(1, "RDD0010000103"));
}

WT_CASE(engine, one_shot_read_and_tags_loaded_by_slot) {
    Channel channel;
    channel.controller.words = {{{"D", 200}, 0x5678}, {{"D", 201}, 0x1234}, {{"D", 7}, 42}};
    CDriver driver;
    OpenWith(driver, channel);

    Request request = Request::Analog("Total", "D:200:U32");
    CHECK_EQ(driver.Poll(&request), 0);
    CHECK_EQ(channel.LastPort().written.back(), Frame(1, "RDD0020000201"));
    CHECK_EQ(channel.events, (Events{"begin", "analog Total 305419896", "end"}));

    // LoadTags takes a 16-bit kind and count and a 32-bit flag; the tags read at the next poll.
    const TagEntry tags[] = {MakeTag("Seven", "D:7:U16"), MakeTag("Unused", "D:8:U16")};
    driver.LoadTags(kAnalog, tags, 1, 0);
    channel.events.clear();
    CHECK_EQ(driver.Poll(nullptr), 0);
    CHECK_EQ(channel.LastPort().written.back(), Frame(1, "RDD0000700007"));
    CHECK_EQ(channel.events, (Events{"begin", "analog Seven 42", "end"}));
}

WT_CASE(engine, writes_are_acknowledged_and_completed) {
    Channel channel;
    CDriver driver;
    OpenWith(driver, channel);

    Request analog = Request::Analog("Level", "D:100:U16", 1234);
    CHECK_EQ(driver.WriteValue(&analog), 0);
    CHECK_EQ(analog.Status(), 4);
    CHECK_EQ(channel.LastPort().written.back(), Frame(1, "WDD0010000100D204"));
    CHECK_EQ((channel.controller.words[{"D", 100}]), 1234);

    Request contact = Request::Digital("Run", "R:10.3:BIT", true);
    CHECK_EQ(driver.WriteValue(&contact), 0);
    CHECK_EQ(channel.LastPort().written.back(), Frame(1, "WCSR01031"));
    CHECK_EQ((channel.controller.words[{"R", 10}]), 0x0008);
    CHECK_EQ(channel.events, (Events{"complete 4", "complete 4"}));

    // No acknowledgement within the write time-out: the request comes back failed.
    channel.controller.bSilent = true;
    channel.events.clear();
    Request lost = Request::Analog("Level", "D:100:U16", 1);
    CHECK_EQ(driver.WriteValue(&lost), 1);
    CHECK_EQ(lost.Status(), 2);
    CHECK_EQ(channel.events, (Events{"complete 2"}));
}

WT_CASE(engine, suspend_marker_stops_writes_until_next_poll) {
    Channel channel;
    channel.analogTags = {MakeTag("Level", "D:100:U16")};
    CDriver driver;
    OpenWith(driver, channel);

    Request suspend = Request::Analog("", "");
    suspend.SetMarker(0xEB90);
    CHECK_EQ(driver.Poll(&suspend), 0);
    Request write = Request::Analog("Level", "D:100:U16", 5);
    write.SetStatus(77);
    CHECK_EQ(driver.WriteValue(&write), 0);
    CHECK_EQ(write.Status(), 77);
    CHECK(channel.LastPort().written.empty());
    CHECK(channel.events.empty());

    driver.Poll(nullptr);
    CHECK_EQ(driver.WriteValue(&write), 0);
    CHECK_EQ(write.Status(), 4);
}

WT_CASE(engine, status_reports_after_eight_good_and_four_bad) {
    Channel channel;
    channel.analogTags = {MakeTag("Level", "D:100:U16")};
    CDriver driver;
    OpenWith(driver, channel);
    for (int i = 0; i < 8; ++i) driver.Poll(nullptr);
    channel.events.clear();
    driver.Poll(nullptr);
    CHECK_EQ(channel.events.front(), std::string("status 8 0"));

    channel.controller.bSilent = true;
    for (int i = 0; i < 4; ++i) CHECK_EQ(driver.Poll(nullptr), 1);
    channel.events.clear();
    driver.Poll(nullptr);
    CHECK_EQ(channel.events.front(), std::string("status 1 0"));
}

// The read time-out runs on the Windows tick count; a reply later than the wait steps still
// counts when it comes within the time-out.
WT_CASE(engine, read_timeout_on_the_system_clock) {
    Channel channel;
    channel.analogTags = {MakeTag("Level", "D:100:U16")};
    channel.controller.words = {{{"D", 100}, 7}};
    CDriver driver;
    OpenWith(driver, channel);

    channel.controller.nReplyDelayMs = 35;
    double start = NowMs();
    CHECK_EQ(driver.Poll(nullptr), 0);
    const double late = NowMs() - start;
    CHECK(late >= 35);
    CHECK(late < 35 + 100);
    CHECK_EQ(channel.events, (Events{"begin", "analog Level 7", "end"}));

    driver.SetTimeout(500);
    channel.controller.bSilent = true;
    start = NowMs();
    CHECK_EQ(driver.Poll(nullptr), 1);
    const double lost = NowMs() - start;
    CHECK(lost >= 500 - 16);
    CHECK(lost < 500 + 100);
}

}  // namespace wintest
