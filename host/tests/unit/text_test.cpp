// Code page 936 conversion, the drawing of a frame, and value text.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "cli/format.h"
#include "hostcore/console.h"
#include "hostcore/text.h"
#include "hostcore/trace.h"
#include "platform/utf8.h"

namespace korvelhost {
namespace {

// Takes every write and has nothing to read.
class SilentPort final : public Port {
  public:
    size_t Available() override { return 0; }
    size_t Read(char*, size_t) override { return 0; }
    bool Write(const char*, size_t) override { return true; }
    std::string Describe() const override { return "silent"; }
    std::optional<std::string> Failure() const override { return std::nullopt; }
};

// All that was written to `file` so far.
std::string Contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fseek(file, 0, SEEK_END);  // for the writes that follow
    return text;
}

// The bytes written to `file` so far, read without moving its position (another thread may be
// writing to it).
size_t WrittenSize(std::FILE* file) {
    struct stat st {};
    return ::fstat(fileno(file), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Held output waits for a flush, for its age, or for standard error (which keeps the order
// on one terminal); without holding every line goes out at once.
TEST(Console, HeldOutputGoesOutInOrderWhenDue) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = out;  // one terminal for both
    ASSERT_NE(out, nullptr);
    {
        Console console("host", out, err);
        console.Out("a");
        EXPECT_EQ(Contents(out), "a\n");
        console.Hold(true);
        console.Out("b");
        console.Write("c");
        EXPECT_EQ(Contents(out), "a\n");
        console.Error("oops");
        EXPECT_EQ(Contents(out), "a\nb\nchost: oops\n");
        console.Out("d");
        console.Flush();
        EXPECT_EQ(Contents(out), "a\nb\nchost: oops\nd\n");
        // Lines made when they go out, in their place among the others: on the console's own
        // thread while held, at once otherwise.
        std::thread::id madeOn;
        console.Out("e");
        console.OutLater([&madeOn] {
            madeOn = std::this_thread::get_id();
            return std::string("f");
        });
        // Nothing else is written: the console's thread writes them once they are old enough.
        const std::string due = "a\nb\nchost: oops\nd\ne\nf\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WrittenSize(out) < due.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Console::kHoldAtMost / 10);
        }
        EXPECT_GE(WrittenSize(out), due.size()) << "not written once old enough";
        console.Flush();  // after the console's thread: what it set is seen here
        EXPECT_EQ(Contents(out), due);
        EXPECT_NE(madeOn, std::this_thread::get_id());
        console.Out("g");
        console.Hold(false);
        EXPECT_EQ(Contents(out), "a\nb\nchost: oops\nd\ne\nf\ng\n");
        console.OutLater([&madeOn] {
            madeOn = std::this_thread::get_id();
            return std::string("h");
        });
        EXPECT_EQ(madeOn, std::this_thread::get_id());
        console.Hold(true);
        console.Out("i");
        console.OutLater([] { return std::string("j"); });
    }
    EXPECT_EQ(Contents(out), "a\nb\nchost: oops\nd\ne\nf\ng\nh\ni\nj\n") << "lost at the end";
    std::fclose(out);
}

#ifndef _WIN32
// Held output is written by the console's own thread, started before the poll's InterruptWatch
// blocks the end signals: should that thread take Ctrl-C, its default action ends the process
// there, in the middle of a write and with no summary.
TEST(Console, ItsThreadTakesNoInterrupt) {
    auto ends = [](const sigset_t& mask) {
        return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
    };
    sigset_t here;
    pthread_sigmask(SIG_BLOCK, nullptr, &here);
    ASSERT_FALSE(ends(here)) << "the test's own thread blocks them already";
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::thread::id madeOn;
    sigset_t there;
    sigemptyset(&there);
    {
        Console console("host", out, out);
        console.Hold(true);
        console.OutLater([&] {
            madeOn = std::this_thread::get_id();
            pthread_sigmask(SIG_BLOCK, nullptr, &there);
            return std::string("a");
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WrittenSize(out) < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Console::kHoldAtMost / 10);
        }
        ASSERT_EQ(WrittenSize(out), 2u) << "not written by the console's thread";
        console.Flush();  // after the console's thread: what it set is seen here
    }
    EXPECT_NE(madeOn, std::this_thread::get_id());
    EXPECT_TRUE(ends(there));
    std::fclose(out);
}
#endif

TEST(Cp936, ConvertsTheDriverTextsToUtf8) {
    // "松下MEWTOCOL协议" and "无校验" as the driver hands them over.
    EXPECT_EQ(ConvertFromCp936("\xCB\xC9\xCF\xC2MEWTOCOL\xD0\xAD\xD2\xE9", "UTF-8"),
              "松下MEWTOCOL协议");
    EXPECT_EQ(ConvertFromCp936("\xCE\xDE\xD0\xA3\xD1\xE9", "UTF-8"), "无校验");
    EXPECT_EQ(ConvertFromCp936("", "UTF-8"), "");
}

TEST(Cp936, MarksWhatCannotBeShown) {
    // A lone lead byte at the end, and a byte that starts no CP936 character.
    EXPECT_EQ(ConvertFromCp936("ab\xCB", "UTF-8"), "ab?");
    EXPECT_EQ(ConvertFromCp936("a\xFF"
                               "b",
                               "UTF-8"),
              "a?b");
    // Chinese on an ASCII terminal: one mark per character, the ASCII kept.
    EXPECT_EQ(ConvertFromCp936("\xCB\xC9\xCF\xC2MEW", "ASCII"), "??MEW");
}

TEST(Cp936, WindowsLineEndsBecomeNewlines) {
    EXPECT_EQ(UnixLineEnds("a\r\nb\r\n\r\nc\rd\n"), "a\nb\n\nc\nd\n");
}

// The one drawing of a frame: the trace's lines, the field log's (the plug-in draws them with it)
// and the reasons' quotes.
TEST(FrameText, ShowsControlAndEightBitCharactersReadably) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"%01#RDD0010000100"
         "55\r",
         "%01#RDD001000010055<CR>"},
        {std::string("\0\x02\x03\n\x1b\x7f", 6), "<NUL><STX><ETX><LF><ESC><DEL>"},
        {"\xFF\x80\x8F", "<FF><80><8F>"},
        {"\t\x1F ~", "<HT><US> ~"},
        {"a<b>", "a<3C>b>"},
        {"", ""},
    };
    std::vector<std::string> traced;
    TracingPort port(
        std::make_unique<SilentPort>(), [&](const std::string& line) { traced.push_back(line); },
        "");
    for (const auto& c : cases) {
        EXPECT_EQ(FormatFrameText(c.bytes), c.text);
        EXPECT_TRUE(platform::IsUtf8(FormatFrameText(c.bytes))) << c.text;
        if (c.bytes.empty()) continue;
        port.Write(c.bytes.data(), c.bytes.size());
        const std::string tail = "> " + c.text;
        ASSERT_GE(traced.back().size(), tail.size());
        EXPECT_EQ(traced.back().substr(traced.back().size() - tail.size()), tail);
    }
}

TEST(TraceText, TracingPortMarksDirection) {
    struct Echo final : Port {
        std::string pending;
        size_t Available() override { return pending.size(); }
        size_t Read(char* b, size_t cap) override {
            size_t n = std::min(cap, pending.size());
            pending.copy(b, n);
            pending.erase(0, n);
            return n;
        }
        bool Write(const char* b, size_t n) override {
            pending.append(b, n);
            return true;
        }
        std::string Describe() const override { return "echo"; }
        std::optional<std::string> Failure() const override { return std::nullopt; }
    };
    std::vector<std::string> lines;
    TracingPort port(
        std::make_unique<Echo>(), [&](const std::string& l) { lines.push_back(l); }, "ch2 ");
    port.Write("%01#X\r", 6);
    char buffer[16];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0u);  // nothing read, nothing traced
    // Each line begins with the local time to the millisecond.
    ASSERT_EQ(lines.size(), 2u);
    const std::regex timed(R"(^\d\d:\d\d:\d\d\.\d\d\d ch2 ([<>]) %01#X<CR>$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, timed)) << lines[0];
    EXPECT_EQ(m[1], ">");
    ASSERT_TRUE(std::regex_match(lines[1], m, timed)) << lines[1];
    EXPECT_EQ(m[1], "<");
}

TEST(ValueText, ShowsEachKindAsItIs) {
    struct Case {
        uint16_t kind;
        double value;
        const char* text;
    } cases[] = {
        {korvel::KIND_DIGITAL, 1, "1"},
        {korvel::KIND_DIGITAL, 0, "0"},
        {korvel::KIND_ANALOG, 4660, "4660"},
        {korvel::KIND_ANALOG, -32768, "-32768"},
        {korvel::KIND_ANALOG, 4294967295.0, "4294967295"},
        {korvel::KIND_ANALOG, double(0.1f), "0.1"},
        {korvel::KIND_ANALOG, double(-1.5f), "-1.5"},
        {korvel::KIND_ANALOG, double(3.14159274f), "3.1415927"},
        {korvel::KIND_ANALOG, 0.1, "0.1"},
        {korvel::KIND_ANALOG, 1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueText(c.kind, c.value), c.text) << c.value;
}

TEST(Quality, FollowsTheChannelTurningBadAndTheAge) {
    TagValue v;
    auto now = SteadyClock::now();
    const auto stale = std::chrono::milliseconds(1000);
    EXPECT_EQ(QualityOf(v, now, stale), Quality::kNone);
    v.bad = true;  // a tag never read is bad as well once the channel is
    EXPECT_EQ(QualityOf(v, now, stale), Quality::kBad);
    v.bad = false;
    v.known = true;
    v.at = now - std::chrono::milliseconds(500);
    EXPECT_EQ(QualityOf(v, now, stale), Quality::kGood);
    v.bad = true;
    EXPECT_EQ(QualityOf(v, now, stale), Quality::kBad);
    v.bad = false;
    v.at = now - std::chrono::milliseconds(1500);
    EXPECT_EQ(QualityOf(v, now, stale), Quality::kStale);
}

TEST(Rows, CsvQuotesOnlyWhatNeedsItAndJsonStaysValid) {
    EXPECT_EQ(CsvField("plain"), "plain");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    TagValue v;
    v.name = "n\xFF";  // not UTF-8
    v.address = "D:1:FLOAT";
    v.kind = korvel::KIND_ANALOG;
    v.known = true;
    v.value = double(0.1f);
    std::string line = JsonValueLine(3, v, Quality::kGood);
    EXPECT_NE(line.find("\"value\":0.1}"), std::string::npos) << line;
    EXPECT_NE(line.find("\"channel\":3"), std::string::npos) << line;
    EXPECT_EQ(line.find('\xFF'), std::string::npos) << "raw 8-bit byte in JSON";
}

}  // namespace
}  // namespace korvelhost

namespace korvelhost {
namespace {

TEST(DisplayWidth, CountsTheColumnsATerminalGives) {
    struct Case {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"Pump 3", 6},
        {"温度", 4},  // CJK ideographs: two columns each
        {"温度T1", 6},
        {"１号泵", 6},     // fullwidth digit
        {"ｱｲ", 2},         // halfwidth katakana: one column each
        {"한국", 4},       // Hangul syllables
        {"、。", 4},       // CJK punctuation
        {"é", 1},          // precomposed
        {"e\xCC\x81", 1},  // e and a combining acute accent
        {"a\xE2\x80\x8B"
         "b",
         2},       // zero-width space
        {"—", 1},  // em dash: ambiguous, one on most terminals
        {"😀", 2},
        {"\xFF"
         "a",
         2},              // a byte that is no UTF-8: one column, as shown
        {"\xE6\xB8", 2},  // a character cut short: each byte alone
        {"\xC0\xAF", 2},  // an overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(DisplayWidth, PadsAndCutsByColumnsNeverInsideACharacter) {
    struct Case {
        const char* text;
        size_t width;
        bool right;
        const char* padded;
    } cases[] = {
        {"温度", 6, false, "温度  "},
        {"温度传感器", 5, false, "温度 "},  // the third character
                                            // would take columns 5
                                            // and 6
        {"Level", 3, false, "Lev"},
        {"12", 4, true, "  12"},
        {"", 2, false, "  "},
    };
    for (const auto& c : cases) {
        std::string padded = PadToWidth(c.text, c.width, c.right);
        EXPECT_EQ(padded, c.padded) << c.text;
        EXPECT_EQ(DisplayWidth(padded), c.width) << c.text;
    }
}

}  // namespace
}  // namespace korvelhost
