/*
 * Checks the text format that presets the controller's memory. Load takes the text and a name used
 * in messages, applies the ADDRESS=VALUE lines in order, and throws ConfigError at the first bad
 * one; LoadFile does the same from disk. Results are read back through Word, Bit and Float, which
 * look at the same storage, so a float written through one address can be checked as two words.
 */
#include "sim/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace mewsim {
namespace {

// The text also covers blank lines, indentation, trailing comments, a CR before the line feed and
// a last line without a line end.
TEST(MemoryFile, SetsWordsBitsFloatsAndContacts) {
    Memory m;
    m.Load(
        "# initial values\n"
        "\n"
        "D100=1234\n"
        "  D101 = 0xBEEF   # hex\n"
        "D102=-1\n"
        "DF10=1.5\n"
        "LDF4=-2.25\n"
        "FF0=0.1\n"
        "F5=7\r\n"
        "LD255=65535\n"
        "R10.3=1\n"
        "R10.f=1\n"
        "X0.A=1\n"
        "Y109=0x8000\n"
        "L127.F=1\n"
        "C1023=1\n"
        "SV5=1000\n"
        "EV6=0x10",
        "mem");
    EXPECT_EQ(m.Word(Area::D, 100), 1234);
    EXPECT_EQ(m.Word(Area::D, 101), 0xBEEF);
    EXPECT_EQ(m.Word(Area::D, 102), 0xFFFF);
    EXPECT_EQ(m.Word(Area::D, 10), 0x0000);  // 1.5f is 0x3FC00000, low word first
    EXPECT_EQ(m.Word(Area::D, 11), 0x3FC0);
    EXPECT_EQ(m.Float(Area::LD, 4), -2.25f);
    EXPECT_EQ(m.Float(Area::F, 0), 0.1f);
    EXPECT_EQ(m.Word(Area::F, 5), 7);
    EXPECT_EQ(m.Word(Area::LD, 255), 65535);
    // Two lines set single bits of one word and must add up: bit 3 gives 0x0008 and bit F gives
    // 0x8000.
    EXPECT_EQ(m.Word(Area::R, 10), 0x8008);
    EXPECT_EQ(m.Word(Area::X, 0), 0x0400);
    EXPECT_EQ(m.Word(Area::Y, 109), 0x8000);
    EXPECT_TRUE(m.Bit(Area::L, 127, 15));
    EXPECT_TRUE(m.Bit(Area::T, 1023, 0));  // C1023 and T1023 are one contact
    EXPECT_FALSE(m.Bit(Area::T, 1022, 0));
    EXPECT_EQ(m.Word(Area::SV, 5), 1000);
    EXPECT_EQ(m.Word(Area::EV, 6), 16);
}

TEST(MemoryFile, BadLinesNameFileAndLine) {
    struct {
        const char* line;
        // A fragment of the expected message. The limits are tested right at the edge: the last D
        // word is 32764, so a float there would need word 32765 as well, and 1e40 is too large for
        // a 32-bit float.
        const char* why;
    } cases[] = {
        {"D100", "expected ADDRESS=VALUE"},
        {"D100=", "missing value"},
        {"Q1=1", "unknown area"},
        {"d1=1", "unknown area"},
        {"D=5", "decimal"},
        {"D1x=5", "decimal"},
        {"D32765=1", "beyond the area (D has 32765 words)"},
        {"DF32764=1.0", "beyond"},
        {"T1024=1", "beyond the area (T has 1024 contacts)"},
        {"D1=70000", "word value"},
        {"D1=-32769", "word value"},
        {"D1=12abc", "word value"},
        {"D1=--5", "word value"},
        {"D1=0x-5", "word value"},
        {"D1=+5", "word value"},
        {"D1=0x", "word value"},
        {"R10.G=1", "one hex digit"},
        {"R10.12=1", "one hex digit"},
        {"R10.3=2", "0 or 1"},
        {"D10.3=1", "only X, Y, R and L"},
        {"T5.1=1", "no bit"},
        {"DF1=abc", "finite"},
        {"DF1=1e40", "finite"},
        {"DF1=nan", "finite"},
    };
    for (const auto& c : cases) {
        Memory m;
        try {
            m.Load(std::string("D0=1\n# fine\n") + c.line + "\n", "init.mem");
            ADD_FAILURE() << c.line << " was accepted";
        } catch (const ConfigError& e) {
            std::string msg = e.what();
            EXPECT_EQ(msg.rfind("init.mem:3: ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.why), std::string::npos) << msg;
        }
        EXPECT_EQ(m.Word(Area::D, 0), 1) << "lines before the bad one are applied";
    }
}

TEST(MemoryFile, LoadsFromDiskAndReportsAMissingFile) {
    std::string path = ::testing::TempDir() + "mewsim_memory_test.mem";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // LoadFile opens it.
    std::ofstream(path) << "D7=7\nR1.1=1\n";
    Memory m;
    m.LoadFile(path);
    EXPECT_EQ(m.Word(Area::D, 7), 7);
    // R1.1 is bit 1 of word 1, which has the value 2.
    EXPECT_EQ(m.Word(Area::R, 1), 2);
    std::remove(path.c_str());
    EXPECT_THROW(m.LoadFile(path), ConfigError);
}

}  // namespace
}  // namespace mewsim
