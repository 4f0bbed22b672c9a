// Commands read back from their frames, the replies they expect, and the classification of an
// exchange.
#include "mewtocol/exchange.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "resources/string_table.h"
#include "tests/support/frames.h"

namespace mewtocol {
namespace {

using testing_support::WithBcc;

// Builds the whole frame as a string. BuildCommandFrame's return value becomes the string's
// length, so the buffer needs no terminating NUL.
std::string FrameOf(const Command& command, uint8_t station) {
    char frame[FRAME_BUFFER_SIZE];
    return {frame, BuildCommandFrame(station, command.Text(), frame, sizeof frame)};
}

// The reply computed from a builder's frame must be the builder's own, and the frame must name
// the area and words the builder was asked for: a builder changed without its reader (or the
// other way round) would have the engine and korvel-host wait for and judge different replies.
void ExpectReadBack(const Command& command, CommandOp op, uint16_t area, uint16_t start,
                    uint16_t end, const std::string& what) {
    // The sweep below calls in for each area and command alike; where an area lacks the command
    // there is no frame to read back.
    if (!command.Exists()) return;
    const std::optional<ExpectedReply> reply = ExpectedReplyOfFrame(FrameOf(command, 7));
    // A failed ASSERT leaves only this helper, so the caller's sweep goes on with its next
    // command.
    ASSERT_TRUE(reply) << what << ": " << command.Text();
    EXPECT_EQ(reply->nStation, 7) << what;
    EXPECT_EQ(reply->Echo(), command.Echo()) << what;
    EXPECT_EQ(reply->nDataChars, command.nReplyData) << what;
    EXPECT_EQ(reply->form, command.form) << what;
    const std::optional<CommandTarget> target = ReadCommandText(command.Text());
    ASSERT_TRUE(target) << what;
    EXPECT_EQ(target->op, op) << what;
    EXPECT_EQ(target->nArea, area) << what;
    // Contact commands have no word range to compare, so their callers pass 0 for both ends.
    if (op == CommandOp::kReadWords || op == CommandOp::kWriteWords) {
        EXPECT_EQ(target->nStart, start) << what;
        EXPECT_EQ(target->nEnd, end) << what;
    }
}

TEST(ExpectedReply, OfEveryBuilderOverEveryAreaIsTheBuildersOwn) {
    const uint16_t types[] = {TYPE_U16, TYPE_I16, TYPE_U32, TYPE_I32, TYPE_FLOAT};
    for (const AreaInfo& area : AreaCodeTable) {
        const std::string name = area.szName;
        const uint32_t max = area.read.Exists() ? area.read.MaxWord() : 0;
        // One word, a block of 21 words, and the area's last two words. Without a read command max
        // is 0, and the last range becomes {0, 0} instead of wrapping below zero.
        const std::pair<uint32_t, uint32_t> ranges[] = {
            {0, 0}, {5, 25}, {max > 0 ? max - 1 : 0, max}};
        for (const auto& [start, end] : ranges) {
            ExpectReadBack(
                ReadBlockCommand(area, static_cast<uint16_t>(start), static_cast<uint16_t>(end)),
                CommandOp::kReadWords, area.nCode, static_cast<uint16_t>(start),
                static_cast<uint16_t>(end), name + " block read");
        }
        for (const uint16_t type : types) {
            // The last word written is 99 + words: 100 for a one-word type, 101 for a two-word
            // one. The value -1.5 itself is not compared, only the range and the shape of the
            // reply.
            const uint16_t words = IsTwoWordType(type) ? 2 : 1;
            ExpectReadBack(WriteWordsCommand(area, 100, type, -1.5), CommandOp::kWriteWords,
                           area.nCode, 100, static_cast<uint16_t>(99 + words), name + " write");
        }
        for (const bool on : {false, true}) {
            ExpectReadBack(WriteContactCommand(area, 12, 0xF, on), CommandOp::kWriteContact,
                           area.nCode, 0, 0, name + " contact write");
        }
        // The loop takes the first `count` of these, so each length up to the limit is built. Bits
        // 0xA and 0xF need a hexadecimal digit, and 999 is the largest word that fits three
        // decimal digits.
        const ContactRef contacts[MAX_CONTACTS_PER_READ] = {{0, 0}, {1, 1}, {2, 0xA}, {999, 0xF},
                                                            {3, 3}, {4, 4}, {5, 5},   {6, 6}};
        for (uint8_t count = 1; count <= MAX_CONTACTS_PER_READ; ++count) {
            ExpectReadBack(ReadContactsCommand(area, contacts, count), CommandOp::kReadContacts,
                           area.nCode, 0, 0, name + " contacts read of " + std::to_string(count));
        }
    }
}

TEST(ExpectedReply, ContactsReadBackInTheirOrderAndForm) {
    // Word 12 stands before word 0, so sorting the contacts anywhere would fail the checks below.
    // Order matters because a reply holds one digit per contact and nothing that names it.
    const ContactRef relays[] = {{12, 0xA}, {0, 3}};
    const std::optional<CommandTarget> r =
        ReadCommandText(ReadContactsCommand(*FindArea(AREA_R), relays, 2).Text());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->nContacts, 2);
    EXPECT_EQ(r->contacts[0].nWord, 12);
    EXPECT_EQ(r->contacts[0].nBit, 0xA);
    EXPECT_EQ(r->contacts[1].nWord, 0);
    EXPECT_EQ(r->contacts[1].nBit, 3);
    // A timer contact has no bit: all four digits are its number. Read in the relay form, 1234
    // would come back as word 123, bit 4.
    const ContactRef timer[] = {{1234, 0}};
    const std::optional<CommandTarget> t =
        ReadCommandText(ReadContactsCommand(*FindArea(AREA_T), timer, 1).Text());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nArea, AREA_T);
    EXPECT_EQ(t->contacts[0].nWord, 1234);
}

TEST(ExpectedReply, NoneForTextsNoBuilderMakes) {
    // Some of the reasons: RDD0010000009 ends at word 9, before its start at 100;
    // WDD00000000001234FF names one word, which takes four data digits, and brings six; RCP2X0000
    // announces two contacts and lists one; RCP2X0000T0001 mixes two areas.
    for (const char* text :
         {"", "R", "RDD0010", "RDD001000010", "RDD0010000009", "RDX0000000001", "WDD0000000000",
          "WDD00000000001234FF", "WDD000000000012G4", "RCS", "RCSZ0000", "RCST000", "RCP1X0000",
          "RCP2X0000", "RCP2X0000T0001", "WCSX00002", "WCSX0000", "RCCX00000001X", "PING"}) {
        EXPECT_FALSE(ReadCommandText(text)) << '"' << text << '"';
    }
    EXPECT_FALSE(ExpectedReplyOfFrame("PING\r"));
    // Command text and check code are right here; the frame must be refused for its station alone,
    // as "0A" is not decimal.
    EXPECT_FALSE(ExpectedReplyOfFrame(WithBcc("%0A#RDD0000000000")));
}

// Which tags a read command serves, from its text alone: korvel-host tells each tag why it has
// no value from the frames on its port.
TEST(CommandReads, TheTagsWhoseValueTheCommandCarries) {
    // Dereferences at once, so a text added to the table must be one that ReadCommandText accepts.
    const auto target = [](const char* text) { return *ReadCommandText(text); };
    // The fields from kind to type describe the tag; an empty place is not checked. RDD0010000119
    // carries D100 to D119: a U32 at 99 takes words 99 and 100 and counts as read, a U16 at 99
    // does not. A write gives false even for the very word it names.
    struct Case {
        const char* text;
        uint16_t kind, area, word, type;
        bool reads;
        const char* place;
    } cases[] = {
        {"RDD0010000119", KIND_ANALOG, AREA_D, 100, TYPE_U16, true, "D100-D119"},
        {"RDD0010000119", KIND_ANALOG, AREA_D, 119, TYPE_U16, true, "D100-D119"},
        {"RDD0010000119", KIND_ANALOG, AREA_D, 120, TYPE_U16, false, ""},
        {"RDD0010000119", KIND_ANALOG, AREA_D, 99, TYPE_U32, true, ""},  // its high word
        {"RDD0010000119", KIND_ANALOG, AREA_D, 99, TYPE_U16, false, ""},
        {"RDD0010000119", KIND_ANALOG, AREA_LD, 100, TYPE_U16, false, ""},
        {"RDD0010000119", KIND_DIGITAL, AREA_D, 105, TYPE_BIT, true, ""},
        {"RCCR10001000", KIND_DIGITAL, AREA_R, 1000, TYPE_BIT, true, "R1000"},
        {"RCP2T0005T0007", KIND_DIGITAL, AREA_T, 7, TYPE_BIT, true, "T5 T7"},
        {"RCP2T0005T0007", KIND_DIGITAL, AREA_T, 6, TYPE_BIT, false, ""},
        // A probe: relay tags take their states from word reads.
        {"RCSX0003", KIND_DIGITAL, AREA_X, 0, TYPE_BIT, false, "X0.3"},
        {"WDD0010000100FFFF", KIND_ANALOG, AREA_D, 100, TYPE_U16, false, "D100"},
        {"WCSR10001", KIND_DIGITAL, AREA_R, 100, TYPE_BIT, false, ""},
    };
    for (const Case& c : cases) {
        const CommandTarget t = target(c.text);
        EXPECT_EQ(CommandReads(t, c.kind, c.area, c.word, c.type), c.reads)
            << c.text << " " << c.word;
        if (*c.place != '\0') {
            EXPECT_EQ(CommandPlace(t), c.place) << c.text;
        }
    }
}

// Counts from 1 at the end: in a complete frame 1 is the CR and 2 the last check digit. fromEnd
// must lie between 1 and the frame's length.
std::string WithCharAt(std::string frame, size_t fromEnd, char c) {
    frame[frame.size() - fromEnd] = c;
    return frame;
}

TEST(ClassifyExchange, NamesWhatCameBackForTheCommandSent) {
    // 100 to 100 is one word: "%01$RD" is 6 characters, the data 4, the check code 2 and the CR 1,
    // together 13. By the same sum a two-word read gives 17, and a write's acknowledgement or an
    // error reply 9.
    const std::string readD100 = WithBcc("%01#RDD0010000100");  // reply: 13 characters
    const std::string good = WithBcc("%01$RD3412");
    // The rows also fix which failure wins. "%01!6100\r" holds an error code, but its characters
    // XOR to 02, so it is kBadBcc and the code stays 0. A short reply is kIncomplete while its CR
    // is absent and kBadLength once the CR has come; with all 13 characters but another last one
    // it is kNoTerminator.
    struct Case {
        const char* name;
        std::string command, received;
        bool inTime;
        FailureKind kind;
        // The two digits after "!" as a decimal number; 0 in rows of another kind.
        uint8_t code;
        const char* particulars;  // a part of them; empty: not looked at
    } cases[] = {
        {"right in time", readD100, good, true, FailureKind::kNone, 0, ""},
        {"right but late", readD100, good, false, FailureKind::kLate, 0, ""},
        {"silence", readD100, "", false, FailureKind::kNoReply, 0, ""},
        {"error 61", readD100, WithBcc("%01!61"), true, FailureKind::kControllerError, 61, ""},
        {"unknown code", readD100, WithBcc("%01!99"), true, FailureKind::kControllerError, 99, ""},
        {"bad BCC", readD100, WithCharAt(good, 2, good[good.size() - 2] == '0' ? '1' : '0'), true,
         FailureKind::kBadBcc, 0, "computed"},
        {"error reply, bad BCC", readD100, "%01!6100\r", true, FailureKind::kBadBcc, 0,
         "check code \"00\", computed \"02\""},
        {"wrong station", readD100, WithBcc("%02$RD3412"), true, FailureKind::kWrongStation, 0,
         "station \"02\", expected \"01\""},
        {"wrong echo", readD100, WithBcc("%01$RC3412"), true, FailureKind::kWrongEcho, 0,
         "\"RC\" answers a command other than \"RD\""},
        {"cut short", readD100, good.substr(0, 8), false, FailureKind::kIncomplete, 0,
         "8 of 13 characters"},
        {"error reply cut short", readD100, "%01!61", false, FailureKind::kIncomplete, 0,
         "6 of 9 characters"},
        {"too long", readD100, WithBcc("%01$RD34120000"), true, FailureKind::kBadLength, 0,
         "17 characters, expected 13"},
        {"short, with its CR", readD100, WithBcc("%01$RD"), true, FailureKind::kBadLength, 0,
         "9 characters, expected 13"},
        {"no CR", readD100, WithCharAt(good, 1, '\n'), false, FailureKind::kNoTerminator, 0,
         "<LF>"},
        {"not hex", readD100, WithBcc("%01$RD34G2"), true, FailureKind::kNotHex, 0, ""},
        {"noise", readD100, "x\x01y\r", true, FailureKind::kNotAFrame, 0, "<SOH>"},
        // Each command's own reply.
        {"two-word read", WithBcc("%01#RDD0010000101"), good, true, FailureKind::kBadLength, 0,
         "13 characters, expected 17"},
        {"write acknowledged", WithBcc("%01#WDD00009000090500"), WithBcc("%01$WD"), true,
         FailureKind::kNone, 0, ""},
        {"write, data in the ack", WithBcc("%01#WDD00009000090500"), WithBcc("%01$WD00"), true,
         FailureKind::kBadLength, 0, "11 characters, expected 9"},
        {"contact write refused", WithBcc("%01#WCSX00001"), WithBcc("%01!60"), true,
         FailureKind::kControllerError, 60, ""},
        {"relay words", WithBcc("%01#RCCR00000001"), WithBcc("%01$RC00000000"), true,
         FailureKind::kNone, 0, ""},
        {"one contact", WithBcc("%01#RCSX0000"), WithBcc("%01$RC2"), true, FailureKind::kNotContact,
         0, ""},
        {"set values", WithBcc("%01#RS00030004"), WithBcc("%01$RS0000"), true,
         FailureKind::kBadLength, 0, "expected 17"},
        {"nothing sent", "", "", false, FailureKind::kNothingSent, 0, ""},
        {"no frame sent", "PING\r", "PONG\r", false, FailureKind::kUnknownCommand, 0,
         "\"PING<CR>\""},
    };
    for (const Case& c : cases) {
        const ExchangeVerdict verdict = ClassifyExchange(c.command, c.received, c.inTime);
        // The particulars quote bytes: the command's own when it was not recognised, the received
        // ones otherwise. The verdict must therefore come first.
        const std::string particulars = ExchangeParticulars(
            verdict, verdict.kind == FailureKind::kUnknownCommand ? std::string_view(c.command)
                                                                  : std::string_view(c.received));
        EXPECT_EQ(verdict.kind, c.kind) << c.name << ": " << FailureKindId(verdict.kind);
        EXPECT_EQ(verdict.nControllerCode, c.code) << c.name;
        EXPECT_EQ(verdict.nReceived, c.received.size()) << c.name;
        // An empty string is found at position 0, so rows without particulars pass.
        EXPECT_NE(particulars.find(c.particulars), std::string::npos)
            << c.name << ": " << particulars;
    }
}

TEST(ExchangeTexts, EveryKindAndControllerCodeHasAnIdAnEnglishAndAChineseText) {
    // Both loops insert here, so a failure kind and a controller code sharing a string id fail
    // too. The set is ordered, which lets the last check take its first element as the smallest
    // id.
    std::set<unsigned> ids;
    std::set<std::string_view> names;
    // Counting through the kinds needs enumerators without a gap; a kind placed outside these two
    // ends would go unchecked.
    for (auto k = static_cast<unsigned>(FailureKind::kNothingSent);
         k <= static_cast<unsigned>(FailureKind::kUnknownCommand); ++k) {
        const auto kind = static_cast<FailureKind>(k);
        EXPECT_TRUE(names.insert(FailureKindId(kind)).second) << k;
        EXPECT_NE(FailureKindText(kind), "unknown failure") << k;
        const char* chinese = resources::FindString(FailureKindStringId(kind));
        ASSERT_NE(chinese, nullptr) << k;
        EXPECT_GT(std::string_view(chinese).size(), 0u) << k;
        EXPECT_TRUE(ids.insert(FailureKindStringId(kind)).second) << k;
    }
    unsigned codes = 0;
    for (unsigned code = 0; code < 100; ++code) {
        const auto c = static_cast<uint8_t>(code);
        // The English text and the string id must exist together or not at all; a code known to
        // only one of the tables fails here.
        EXPECT_EQ(ControllerErrorText(c).empty(), ControllerErrorStringId(c) == 0) << code;
        if (ControllerErrorStringId(c) == 0) continue;
        ++codes;
        const char* chinese = resources::FindString(ControllerErrorStringId(c));
        ASSERT_NE(chinese, nullptr) << code;
        EXPECT_GT(std::string_view(chinese).size(), 0u) << code;
        EXPECT_TRUE(ids.insert(ControllerErrorStringId(c)).second) << code;
    }
    EXPECT_EQ(codes, 9u);  // 27, 40, 41, 42, 43, 53, 60, 61, 63
    EXPECT_EQ(FailureKindStringId(FailureKind::kNone), 0u);
    // The texts the plug-in had before stay where they were.
    EXPECT_GT(*ids.begin(), 32u);
}

TEST(ExchangeTexts, OnlyAnAddressDataOrCommandRefusalRefusesTheRequest) {
    for (unsigned code = 0; code < 100; ++code) {
        // Having a text is not enough: 53 has one and must still give false, as must the codes
        // without any.
        EXPECT_EQ(RefusesRequest(static_cast<uint8_t>(code)),
                  code == 42 || code == 60 || code == 61)
            << code;
    }
}

}  // namespace
}  // namespace mewtocol
