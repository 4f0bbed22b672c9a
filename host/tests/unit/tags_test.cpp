// Tag files and the host's up-front address check.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "abi/host_interface.h"
#include "hostcore/tag_file.h"
#include "hostcore/tags.h"
#include "mewtocol/address.h"
#include "mewtocol/codec.h"
#include "mewtocol/notation.h"
#include "mewtocol/tag_table.h"

namespace korvelhost {
namespace {

TEST(TagFile, ReadsGoodLinesAndSkipsCommentsAndBlanks) {
    std::istringstream in(
        "# plant A\n"
        "\n"
        "Level, analog , D:100:U16\r\n"
        "  # indented comment\n"
        "Pump,DIGITAL,R : 10 . F : BIT\n");
    TagFile file = ParseTagFile(in);
    // The message is evaluated only when the check fails, so errors[0] is not touched while the
    // list is empty.
    ASSERT_TRUE(file.errors.empty()) << file.errors[0].reason;
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_EQ(file.tags[0].name, "Level");
    EXPECT_EQ(file.tags[0].kind, korvel::KIND_ANALOG);
    EXPECT_EQ(file.tags[0].address, "D:100:U16");
    EXPECT_EQ(file.tags[0].line, 3);
    EXPECT_EQ(file.tags[1].kind, korvel::KIND_DIGITAL);
    EXPECT_EQ(file.tags[1].address, "R:10.F:BIT");  // the driver's form, as the driver reads it
    // The entry keeps the file's own spelling beside the normalized address.
    EXPECT_EQ(file.tags[1].written, "R : 10 . F : BIT");
    EXPECT_EQ(file.tags[1].line, 5);
    // 0 means that no header row was found; line numbers start at 1.
    EXPECT_EQ(file.headerLine, 0);
    EXPECT_EQ(file.encoding, "");
}

// One row as a spreadsheet or an editor writes it, and the tag it makes.
TEST(TagFile, TakesRowsAsSpreadsheetsWriteThem) {
    constexpr uint16_t A = korvel::KIND_ANALOG, B = korvel::KIND_DIGITAL;
    // Comma, semicolon and tab all separate fields, and the other two then stay plain text:
    // "Level;analog;D:1:U16;a, b" gives the description "a, b". A row of separators alone is
    // passed over without an error.
    struct Case {
        const char* text;  // a whole file; the tag is on its last row
        // Blanks around a name are dropped even inside quotes. A # starts a comment after a blank
        // or at the start of a field, but belongs to the name in Pump#1 and in the quoted "#1".
        const char* name;
        // An empty or absent kind is taken from the address: DT7 makes an analog tag, T5 and Y5
        // make digital ones. Written kinds may be short, in either case or in Chinese.
        uint16_t kind;
        // The address is normalized whatever its spelling: d:100:u16 becomes D:100:U16, R10F
        // becomes R:10.F:BIT, and D:0000100:U16 loses its leading zeros.
        const char* address;
        const char* description;  // the fourth column; "" when none
    } cases[] = {
        {"\xEF\xBB\xBF"
         "Level,analog,D:1:U16\n",
         "Level", A, "D:1:U16", ""},
        {"\xEF\xBB\xBF# plant\nLevel,analog,D:1:U16\n", "Level", A, "D:1:U16", ""},
        {"name,kind,address,description,unit\n温度,analog,D:100:U16,出口,℃\n", "温度", A,
         "D:100:U16", "出口"},
        {"NAME,KIND,ADDRESS\nLevel,analog,D:1:U16\n", "Level", A, "D:1:U16", ""},
        {"名称,类型,地址,描述\n泵,数字量,R10F,主泵\n", "泵", B, "R:10.F:BIT", "主泵"},
        {"address,description,name\nDT5,\"a, b\",Level\n", "Level", A, "D:5:U16", "a, b"},
        {"名称,地址\n阀,Y5\n", "阀", B, "Y:0.5:BIT", ""},
        {"\"Level \"\"A\"\"\",analog,D:1:U16,\"two\nlines\"\n", "Level \"A\"", A, "D:1:U16",
         "two\nlines"},
        {"Level;analog;D:1:U16;a, b\n", "Level", A, "D:1:U16", "a, b"},
        {"name;kind;address\nLevel;analog;D:1:U16\n", "Level", A, "D:1:U16", ""},
        {"Level\tanalog\tD:1:U16\ta; b, c\n", "Level", A, "D:1:U16", "a; b, c"},
        {"Level,analog,D:0:U16 # note\n", "Level", A, "D:0:U16", ""},
        {"Level,analog,D:0:U16,#note\n", "Level", A, "D:0:U16", ""},
        {"\"#1\",analog,D:0:U16\n", "#1", A, "D:0:U16", ""},
        {"\" Level \",analog,D:0:U16\n", "Level", A, "D:0:U16", ""},
        {"Pump#1,analog,D:0:U16\n", "Pump#1", A, "D:0:U16", ""},
        {"Level,analog,D:1:U16,,,\n,,,\n", "Level", A, "D:1:U16", ""},
        {"Level,Analog,d:100:u16\n", "Level", A, "D:100:U16", ""},
        {"Level,a,D:1:U16\n", "Level", A, "D:1:U16", ""},
        {"Level,模拟量,D:1:U16\n", "Level", A, "D:1:U16", ""},
        {"Pump,d,r:1.a:bit\n", "Pump", B, "R:1.A:BIT", ""},
        {"Level,,DT7\n", "Level", A, "D:7:U16", ""},
        {"Pump,,T5\n", "Pump", B, "T:5:BIT", ""},
        {"Level,analog,D:0000100:U16\n", "Level", A, "D:100:U16", ""},
        {"Level\r\nLine2,analog,D:1:U16\r", "Line2", A, "D:1:U16", ""},
    };
    for (const auto& c : cases) {
        std::istringstream in{std::string(c.text)};
        TagFile file = ParseTagFile(in);
        const std::string where = std::string("file: ") + c.text;
        std::vector<TagEntry> tags = file.tags;
        if (std::string(c.text).rfind("Level\r\n", 0) == 0) {
            // The first row there is a bad one; the second must still be found on line 2.
            ASSERT_EQ(file.errors.size(), 1u) << where;
            EXPECT_EQ(file.errors[0].line, 1);
            ASSERT_EQ(tags.size(), 1u);
            EXPECT_EQ(tags[0].line, 2);
        } else {
            ASSERT_TRUE(file.errors.empty()) << where << "\n" << file.errors[0].reason;
        }
        ASSERT_FALSE(tags.empty()) << where;
        // Headers, comments and bad rows make no tag, so the last entry is the one the case
        // describes.
        const TagEntry& tag = tags.back();
        EXPECT_EQ(tag.name, c.name) << where;
        EXPECT_EQ(tag.kind, c.kind) << where;
        EXPECT_EQ(tag.address, c.address) << where;
        // A file with three columns has no extra fields at all, while an empty fourth cell gives
        // an empty string; both compare as "".
        EXPECT_EQ(tag.extra.empty() ? "" : tag.extra[0], c.description) << where;
        // A tag carries one extra value for each extra column of the file, so the same index
        // serves both lists.
        EXPECT_EQ(tag.extra.size(), file.extraColumns.size()) << where;
        EXPECT_EQ(tag.extraColumns, file.extraColumns) << where;
    }
}

TEST(TagFile, KeepsTheHeadersColumnNamesForTheOtherColumns) {
    TagFile file =
        ParseTagText("名称,描述,地址,单位,类型\n温度,出口,DT1,℃,analog\n泵,,R1,,digital\n");
    ASSERT_TRUE(file.errors.empty()) << file.errors[0].reason;
    EXPECT_EQ(file.headerLine, 1);
    // Name, address and kind are taken out wherever they stand; the remaining columns keep the
    // order of the file.
    EXPECT_EQ(file.extraColumns, (std::vector<std::string>{"描述", "单位"}));
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_EQ(file.tags[0].extra, (std::vector<std::string>{"出口", "℃"}));
    EXPECT_EQ(file.tags[1].extra, (std::vector<std::string>{"", ""}));
    // In a contact the last digit is the bit, so R1 is bit 1 of word 0.
    EXPECT_EQ(file.tags[1].address, "R:0.1:BIT");
    EXPECT_EQ(file.tags[1].line, 3);

    // Without a header the other columns have no names, and rows may carry more or fewer.
    file = ParseTagText("A,analog,D:1:U16,x\nB,analog,D:2:U16,y,z\nC,analog,D:3:U16\n");
    ASSERT_TRUE(file.errors.empty()) << file.errors[0].reason;
    // The names give the position in the row, and the widest row sets their number. Row A carried
    // one extra field and is filled up to two because row B has two, so the width is settled only
    // when later rows are known.
    EXPECT_EQ(file.extraColumns, (std::vector<std::string>{"column 4", "column 5"}));
    EXPECT_EQ(file.tags[2].extraColumns, file.extraColumns);
    EXPECT_EQ(file.tags[0].extra, (std::vector<std::string>{"x", ""}));
    EXPECT_EQ(file.tags[1].extra, (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(file.tags[2].extra, (std::vector<std::string>{"", ""}));
}

// What Excel writes on a Chinese system: plain "CSV" in code page 936, "CSV UTF-8" with a BOM,
// "Unicode text" in UTF-16 with tabs.
TEST(TagFile, ReadsUtf8Gbk16AndStopsAtBytesThatAreNeither) {
    const std::string utf8 = "名称,类型,地址\n温度,analog,DT100\n";
    // The same in code page 936 (温 CEC2, 度 B6C8, 名 C3FB, 称 B3C6, 类 C0E0, 型 D0CD, 地 B5D8,
    // 址 D6B7).
    const std::string gbk =
        "\xC3\xFB\xB3\xC6,\xC0\xE0\xD0\xCD,\xB5\xD8\xD6\xB7\n\xCE\xC2\xB6\xC8,analog,DT100\n";
    std::string utf16 = "\xFF\xFE";
    // Low byte first, to match the FF FE mark. 名 is U+540D and becomes 0D 54, so a reader that
    // split lines before decoding would find a carriage return inside the character.
    for (char16_t c : std::u16string(u"名称\t地址\r\n温度\tDT100\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    // An empty encoding stands for UTF-8, with or without a byte order mark. Any other value is a
    // text meant for the user, as the note checked below shows.
    struct Case {
        std::string bytes;
        const char* encoding;
    } cases[] = {
        {utf8, ""}, {"\xEF\xBB\xBF" + utf8, ""}, {gbk, "code page 936 (GBK)"}, {utf16, "UTF-16"}};
    for (const auto& c : cases) {
        TagFile file = ParseTagText(c.bytes);
        EXPECT_EQ(file.encoding, c.encoding);
        ASSERT_TRUE(file.errors.empty()) << c.encoding << ": " << file.errors[0].reason;
        ASSERT_EQ(file.tags.size(), 1u) << c.encoding;
        EXPECT_EQ(file.tags[0].name, "温度") << c.encoding;
        EXPECT_EQ(file.tags[0].address, "D:100:U16") << c.encoding;
        EXPECT_EQ(file.tags[0].line, 2) << c.encoding;
    }
    // A note appears when the encoding had to be worked out as code page 936, so that a user who
    // sees garbled names knows how the file was read. Plain UTF-8 gives none.
    EXPECT_EQ(TagFileNotes("plant.csv", ParseTagText(gbk)),
              std::vector<std::string>{"plant.csv: read as code page 936 (GBK)"});
    EXPECT_TRUE(TagFileNotes("plant.csv", ParseTagText(utf8)).empty());

    // 0xFF is a byte of neither; the whole file is refused at its line.
    TagFile file = ParseTagText("A,analog,D:1:U16\n# ok\nB\xFF,analog,D:2:U16\n");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0].line, 3);
    EXPECT_NE(file.errors[0].reason.find("neither UTF-8 nor code page 936"), std::string::npos)
        << file.errors[0].reason;
    EXPECT_TRUE(file.tags.empty());
    file = ParseTagText(
        "\xFF\xFE"
        "A\0,");  // odd length
    // UTF-16 takes two bytes for each unit, so a leftover byte is an error of the whole text, and
    // the message names the encoding.
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_NE(file.errors[0].reason.find("UTF-16"), std::string::npos);
}

// A name reaches the driver in code page 936, in a field of 32 bytes with its terminator.
TEST(TagFile, NamesHold31BytesOfCodePage936) {
    const std::string fifteen = "一二三四五六七八九十甲乙丙丁戊";  // 30 bytes in code page 936
    // The length is counted after conversion: the fifteen characters take 45 bytes in UTF-8 but 30
    // in code page 936. One "x" makes 31 and fits, one more Chinese character makes 32 and does
    // not. The emoji has no code in that page, and a line break is refused in a name although a
    // description may hold one.
    struct Case {
        std::string name;
        bool good;
    } cases[] = {{std::string(31, 'n'), true}, {std::string(32, 'n'), false}, {fifteen, true},
                 {fifteen + "x", true},        {fifteen + "己", false},       {"温度😀", false},
                 {"\"two\nlines\"", false}};
    for (const auto& c : cases) {
        TagFile file = ParseTagText(c.name + ",analog,D:1:U16\n");
        EXPECT_EQ(file.tags.size(), c.good ? 1u : 0u) << c.name;
        // Only refused names have a reason to look at, and the guard keeps errors[0] from being
        // read on an empty list.
        if (c.good || file.errors.empty()) continue;
        EXPECT_NE(file.errors[0].reason.find("(for example"), std::string::npos)
            << file.errors[0].reason;
    }
    // The message gives the limit in both units and the length found: 15 × 2 + 2 = 32 bytes.
    TagFile file = ParseTagText(fifteen + "己,analog,D:1:U16\n");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_NE(file.errors[0].reason.find(
                  "is longer than 31 bytes in code page 936 (15 Chinese characters): 32 bytes"),
              std::string::npos)
        << file.errors[0].reason;
}

TEST(TagFile, ReportsEachBadLineWithItsNumberReasonAndAnExample) {
    // Each row breaks one rule. Some sit just past a limit: the long name has 32 characters, word
    // 65536 is one above the highest, and T10000 is one above the highest timer.
    struct Case {
        const char* line;
        const char* reason;   // a part of the message
        // The example follows the row's kind and area: an LD row is shown LD5, a timer row T5, and
        // a digital row in D gets R10F because D has no contact notation. The unknown area Q falls
        // back to D:100:U16.
        const char* example;  // a part of the example it ends with
    } cases[] = {
        {"Level,analog", "expected 3 fields", "温度,analog,D:100:U16"},
        {",analog,D:1:U16", "empty tag name", "温度,analog,D:100:U16"},
        {"abcdefghijabcdefghijabcdefghij12,analog,D:1:U16", "longer than 31 bytes", "1号炉"},
        {"Level,number,D:1:U16", "neither analog nor digital", "泵,digital,R10F"},
        {"Level,analog,", "empty address", "DT100"},
        {"Level,analog,Q:1:U16", "unknown area", "\"D:100:U16\" or \"DT100\""},
        {"Level,analog,D100", "neither AREA:WORD:TYPE nor the controller's notation",
         "\"D:100:U16\" or \"DT100\""},
        {"Level,analog,LD:1:U8", "unknown data type", "\"LD:5:U16\" or \"LD5\""},
        {"Level,analog,D:1", "not AREA:WORD:TYPE", "DT100"},
        {"Level,analog,D:x1:U16", "not a decimal number", "DT100"},
        {"Level,analog,D:65536:U16", "above 65535", "DT100"},
        {"Level,analog,DT65536", "above 65535", "DT100"},
        {"Level,analog,D:1.2:U16", "no bit number", "DT100"},
        {"Level,analog,D:1:BIT", "numeric type", "DT100"},
        {"Pump,digital,R:10:BIT", "needs a bit", "\"R:10.F:BIT\" or \"R10F\""},
        {"Pump,digital,R:10.G:BIT", "hexadecimal digit", "R10F"},
        {"Pump,digital,R:10.12:BIT", "hexadecimal digit", "R10F"},
        {"Pump,digital,D:10.1:BIT", "only possible in X, Y, R and L", "R10F"},
        {"Pump,digital,R:10.1:U16", "type BIT", "R10F"},
        {"Pump,digital,DT5", "\"DT5\" names a word (D:5:U16)", "R10F"},
        {"Level,analog,R10F", "\"R10F\" names a contact (R:10.F:BIT)", "\"R:5:U16\" or \"WR5\""},
        {"Done,digital,IX:3:BIT", "cannot be read", "R10F"},
        {"Count,analog,C:3:U16", "read as digital tags only", "DT100"},
        {"Done,digital,T:10000:BIT", "above 9999", "\"T:5:BIT\" or \"T5\""},
        {"Done,digital,T10000", "above 9999", "T5"},
        {"\"Level,analog,D:1:U16", "never closed", "\"\""},
        {"\"Le\"vel,analog,D:1:U16", "after the closing quote", "\"\""},
    };
    for (const auto& c : cases) {
        TagFile file = ParseTagText(std::string("Good,analog,D:0:U16\n") + c.line + "\n");
        ASSERT_EQ(file.errors.size(), 1u) << c.line;
        const std::string& reason = file.errors[0].reason;
        // This holds for the quote that is never closed as well: it swallows the rest of the text,
        // but is reported on the line where it opens.
        EXPECT_EQ(file.errors[0].line, 2) << c.line;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.line << " -> " << reason;
        EXPECT_NE(reason.find(c.example), std::string::npos) << c.line << " -> " << reason;
        ASSERT_EQ(file.tags.size(), 1u) << "the good line must survive: " << c.line;
    }
    TagFile file = ParseTagText("名称,地址,描述,\n温度,DT1,出口,\n泵,R1,主泵,x\n");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_EQ(file.errors[0].line, 3);
    EXPECT_NE(file.errors[0].reason.find("field 4 has no column in the header row"),
              std::string::npos)
        << file.errors[0].reason;
    // Without an address column no row can make a tag, so there is one error for the file rather
    // than one for each row.
    file = ParseTagText("名称,类型,描述\n温度,analog,出口\n");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_NE(file.errors[0].reason.find("header row has no address column"), std::string::npos)
        << file.errors[0].reason;
    EXPECT_TRUE(file.tags.empty());
}

TEST(TagFile, RejectsADuplicateNameAndKeepsTheFirst) {
    std::istringstream in("A,analog,D:1:U16\nB,analog,D:2:U16\nA,digital,R:1.0:BIT\n");
    TagFile file = ParseTagFile(in);
    ASSERT_EQ(file.errors.size(), 1u);
    // The name alone decides: the second A has another kind and address and is still refused. The
    // error stands on the later line and points back to the first.
    EXPECT_EQ(file.errors[0].line, 3);
    EXPECT_NE(file.errors[0].reason.find("first on line 1"), std::string::npos);
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_EQ(file.tags[0].address, "D:1:U16");
}

TEST(TagFile, AcceptsTheLongestAddress) {
    // 7 characters and 248 blanks make 255. The "x" added for tag A makes 256, and it also keeps
    // the blanks from being trailing ones that could be trimmed away.
    std::string address = "D:1:U16" + std::string(248, ' ');  // 255 characters
    TagFile file = ParseTagText("A,analog,\"" + address + "x\"\nB,analog,\"" + address + "\"\n");
    ASSERT_EQ(file.errors.size(), 1u);
    EXPECT_NE(file.errors[0].reason.find("255"), std::string::npos) << file.errors[0].reason;
    ASSERT_EQ(file.tags.size(), 1u);
    EXPECT_EQ(file.tags[0].name, "B");
}

TEST(TagFile, AFileThatCannotBeUsedSaysWhy) {
    const std::string folder = ::testing::TempDir();
    const std::string empty = folder + "korvel-empty-tags.csv";
    const std::string comments = folder + "korvel-comment-tags.csv";
    std::ofstream(empty).close();
    // A byte order mark, a comment and a row of commas: the file has content but no tag, which
    // must be told apart from an empty file.
    std::ofstream(comments) << "\xEF\xBB\xBF# nothing yet\n,,\n";
    struct Case {
        std::string path;
        const char* problem;
    } cases[] = {{folder + "korvel-no-such-tags.csv", "cannot open"},
                 {folder, "is a folder"},
                 {empty, "is empty"},
                 {comments, "holds no tags"}};
    for (const auto& c : cases) {
        // A problem of the file as a whole goes into fileProblem, since there is no line to report
        // it on.
        TagFile file = ReadTagFile(c.path);
        EXPECT_NE(file.fileProblem.find(c.problem), std::string::npos)
            << c.path << ": " << file.fileProblem;
    }
    // The checks above are EXPECTs, which do not leave the test, so the files are removed after a
    // failed check too.
    std::remove(empty.c_str());
    std::remove(comments.c_str());
}

// The example as Excel exports it on a Chinese system, as "CSV UTF-8" and as plain "CSV".
TEST(TagFile, TheExcelExamplesReadTheSameInBothEncodings) {
    // EXAMPLES_DIR has to be a string literal that ends in a separator, because the compiler joins
    // it to the file name.
    TagFile utf8 = ReadTagFile(EXAMPLES_DIR "tags-excel.csv");
    TagFile gbk = ReadTagFile(EXAMPLES_DIR "tags-excel-gbk.csv");
    ASSERT_TRUE(utf8.errors.empty() && utf8.fileProblem.empty()) << utf8.fileProblem;
    ASSERT_TRUE(gbk.errors.empty() && gbk.fileProblem.empty()) << gbk.fileProblem;
    EXPECT_EQ(utf8.encoding, "");
    EXPECT_EQ(gbk.encoding, "code page 936 (GBK)");
    EXPECT_EQ(utf8.extraColumns, (std::vector<std::string>{"描述", "单位"}));
    // Equal counts come first, as the loop uses one index for both lists.
    ASSERT_EQ(utf8.tags.size(), gbk.tags.size());
    for (size_t i = 0; i < utf8.tags.size(); ++i) {
        EXPECT_EQ(utf8.tags[i].name, gbk.tags[i].name);
        EXPECT_EQ(utf8.tags[i].address, gbk.tags[i].address);
        EXPECT_EQ(utf8.tags[i].extra, gbk.tags[i].extra);
    }
    // This ties the test to the row order of the example: a tag inserted before the ninth one
    // moves the index.
    EXPECT_EQ(utf8.tags[8].name, "1号炉温度");
    EXPECT_EQ(utf8.tags[8].extra, (std::vector<std::string>{"炉膛温度 \"上部\"", "℃"}));
    EXPECT_TRUE(ReadTagFile(EXAMPLES_DIR "tags.csv").errors.empty());
}

// The maker's notation, one row per form, and texts that are not in it.
TEST(MakerNotation, IsTranslatedIntoTheDriversForm) {
    struct Case {
        // For X, Y, R and L the last digit is the hexadecimal bit and the digits before it are the
        // decimal word: R100 is word 10 bit 0, not word 100, and XA is word 0 bit A. X1A5 fails
        // because "1A" is no decimal word. T and C take the whole number and have no bit. A type
        // may follow after a colon, after a blank or directly, as in DT0100FLOAT; without one a
        // word is U16.
        const char* written;
        // The driver's own form gives no translation either, so a caller has to try both forms. A
        // type that does not suit the address is refused: WR5 is a word and cannot be BIT, R10F is
        // a contact and cannot be U16.
        const char* driver;  // "" when it is not the maker's notation
    } cases[] = {
        {"DT100", "D:100:U16"},
        {"dt100", "D:100:U16"},
        {"LD5", "LD:5:U16"},
        {"FL10", "F:10:U16"},
        {"WR5", "R:5:U16"},
        {"WX0", "X:0:U16"},
        {"WY3", "Y:3:U16"},
        {"WL2", "L:2:U16"},
        {"SV3", "SV:3:U16"},
        {"EV4", "EV:4:U16"},
        {"R10F", "R:10.F:BIT"},
        {"X1A", "X:1.A:BIT"},
        {"Y5", "Y:0.5:BIT"},
        {"L3", "L:0.3:BIT"},
        {"R0", "R:0.0:BIT"},
        {"XA", "X:0.A:BIT"},
        {"R100", "R:10.0:BIT"},
        {"T5", "T:5:BIT"},
        {"C12", "C:12:BIT"},
        {"DT100:FLOAT", "D:100:FLOAT"},
        {"DT100 i32", "D:100:I32"},
        {"DT0100FLOAT", "D:100:FLOAT"},
        {" R10F:BIT ", "R:10.F:BIT"},
        {"DT00000", "D:0:U16"},
        {"D100", ""},
        {"DT", ""},
        {"DT10A", ""},
        {"WR5:BIT", ""},
        {"R10F:U16", ""},
        {"X1A5", ""},
        {"D:100:U16", ""},
        {"R:10.F:BIT", ""},
        {"T:5:BIT", ""},
        {"DT100:U8", ""},
        {"IX3", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto driver = mewtocol::TranslateMakerAddress(c.written);
        // An address that is not translated compares as "", so one check covers both outcomes.
        EXPECT_EQ(driver.value_or(""), c.driver) << c.written;
    }
}

TEST(Address, KindAndTypeOfABareAddress) {
    struct Case {
        const char* address;
        uint16_t kind;
        const char* type;
    } cases[] = {
        {"D:100:U16", korvel::KIND_ANALOG, "U16"},
        {"R:10.F:BIT", korvel::KIND_DIGITAL, "BIT"},
        {"T:3:BIT", korvel::KIND_DIGITAL, "BIT"},
        {"LD:5:FLOAT", korvel::KIND_ANALOG, "FLOAT"},
        {"X : 1 . 3 : BIT", korvel::KIND_DIGITAL, "BIT"},
        {"D:1", korvel::KIND_ANALOG, ""},
    };
    for (const auto& c : cases) {
        // The kind can be told even when the type is left out, as for D:1, and blanks around the
        // parts do not matter.
        EXPECT_EQ(KindForAddress(c.address), c.kind) << c.address;
        // The tag's one parse carries the type.
        const TagEntry tag("t", c.kind, c.address);
        EXPECT_EQ(tag.place.nType, mewtocol::FindDataType(c.type)) << c.address;
    }
}

// A word must fit the field of the command that reads or writes it: the driver would cut a longer
// number to its leading digits and name another word.
TEST(Address, EachUseAddsItsOwnDemandsToTheForm) {
    constexpr uint16_t A = korvel::KIND_ANALOG, B = korvel::KIND_DIGITAL;
    struct Case {
        uint16_t kind;
        // The limits concern the last word touched, not just the first: D:65535 is fine as U16,
        // but as FLOAT it would reach word 65536. The count of digits matters apart from the
        // value: D:0000100 has 7 and passes, D:00000100 has 8 and fails though both mean word 100.
        const char* address;
        // The same address can pass for one use and fail for another: R:1000.0 may be polled, but
        // a contact write stops at word 999. X can be read but not written, and a single bit of D
        // can be polled but not written.
        AddressUse use;
        const char* problem;  // a part of the message; empty: none
    } cases[] = {
        {B, "T:9999:BIT", AddressUse::kPoll, ""},
        {B, "C:10000:BIT", AddressUse::kRead, "above 9999"},
        {A, "T:3:U16", AddressUse::kRead, "read as digital tags only"},
        {A, "X:5:U16", AddressUse::kWrite, "X holds input contacts"},
        {A, "IY:0:U16", AddressUse::kWrite, "no write command for IY"},
        {B, "D:11:BIT", AddressUse::kWrite, "single contacts are written in Y, R and L"},
        {A, "D:0000100:U16", AddressUse::kPoll, ""},
        {A, "D:00000100:U16", AddressUse::kPoll, "longer than 7 characters"},
        {A, "D:65535:U16", AddressUse::kWrite, ""},
        {A, "D:65535:FLOAT", AddressUse::kRead, "takes word 65536 too"},
        {A, "D:65535:U32", AddressUse::kWrite, "takes word 65536 too"},
        {A, "SV:9999:U16", AddressUse::kRead, ""},
        {A, "SV:10000:U16", AddressUse::kRead, "above 9999"},
        {A, "R:9999:U32", AddressUse::kWrite, "a U32 at word 9999 takes word 10000 too"},
        {B, "R:1000.0:BIT", AddressUse::kPoll, ""},
        {B, "R:10000.0:BIT", AddressUse::kPoll, "above 9999"},
        {B, "R:999.F:BIT", AddressUse::kWrite, ""},
        {B, "R:1000.0:BIT", AddressUse::kWrite, "above 999"},
        {A, "D::100:U16", AddressUse::kRead, "not AREA:WORD:TYPE"},
        {A, "D:100:U16:9", AddressUse::kRead, "not AREA:WORD:TYPE"},
    };
    for (const auto& c : cases) {
        auto problem = CheckAddress(c.kind, c.address, c.use);
        if (*c.problem == '\0') {
            // The optional is dereferenced only when the check fails, and then it holds a message.
            EXPECT_FALSE(problem) << c.address << ": " << *problem;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(problem) << c.address;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.address << ": " << *problem;
        }
    }
}

// What korvel-host accepts is exactly what the driver serves: a polled tag the driver's tag table
// takes and reads with a command, a one-shot read or write a command serves. A host that accepted
// more would show a tag that never gets a value or a write that cannot reach the controller; one
// that accepted less would turn away a good tag file.
TEST(Address, TheHostAcceptsExactlyWhatTheDriverServes) {
    constexpr uint16_t A = korvel::KIND_ANALOG, B = korvel::KIND_DIGITAL;
    // R here is the read use; an R inside an address string is the area.
    constexpr AddressUse P = AddressUse::kPoll, R = AddressUse::kRead, W = AddressUse::kWrite;
    struct Case {
        uint16_t kind;
        const char* address;
        AddressUse use;
        // One expectation for both sides: the host's CheckAddress must answer it, and so must the
        // driver's table or command builder. Neighbouring rows mark the edges, such as D:65534:U32
        // served and D:65535:U32 not, or Y:999.F written and Y:1000.0 not.
        bool served;
    } cases[] = {
        {A, "D:100:U16", P, true},      {A, "D:65534:U32", P, true},
        {A, "D:65535:U32", P, false},   {A, "F:32767:I32", P, true},
        {A, "SV:9999:U16", P, true},    {A, "SV:10000:U16", P, false},
        {A, "EV:9998:FLOAT", P, true},  {A, "EV:9999:FLOAT", P, false},
        {A, "R:10:U16", P, true},       {B, "R:9999.F:BIT", P, true},
        {B, "R:10000.0:BIT", P, false}, {B, "X:3.A:BIT", P, true},
        {B, "T:9999:BIT", P, true},     {B, "T:10000:BIT", P, false},
        {A, "C:5:U16", P, false},       {A, "IX:0:U16", P, false},
        {A, "IY:0:U32", P, false},      {B, "IX:0:BIT", P, false},
        {B, "D:11:BIT", P, true},       {A, "D:00000100:U16", P, false},
        {A, "D:70000:U16", P, false},   {A, "D::1:U16", P, false},
        {A, "D:1:U8", P, false},        {A, "D:0:BIT", P, false},
        {A, "T:3:U16", R, false},       {B, "T:3:BIT", R, true},
        {A, "IX:1:U16", R, false},      {A, "D:65535:FLOAT", R, false},
        {A, "D:65535:U16", R, true},    {B, "C:9999:BIT", R, true},
        {A, "D:65535:U16", W, true},    {A, "D:65535:U32", W, false},
        {A, "X:5:U16", W, false},       {B, "X:1.0:BIT", W, false},
        {B, "Y:999.F:BIT", W, true},    {B, "Y:1000.0:BIT", W, false},
        {A, "R:9999:U32", W, false},    {A, "R:9998:U32", W, true},
        {B, "T:3:BIT", W, false},       {B, "C:3:BIT", W, false},
        {A, "IX:0:U16", W, false},      {B, "D:11:BIT", W, false},
        {A, "SV:9999:U16", W, true},    {A, "L:0:I16", W, true},
        {A, "LD:0:FLOAT", W, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.address) + (c.use == P   ? " polled"
                                                           : c.use == R ? " read"
                                                                        : " written");
        EXPECT_EQ(!CheckAddress(c.kind, c.address, c.use), c.served) << what;
        if (c.use == P) {
            // A new table for each case, so a tag added earlier with the same name cannot
            // influence the answer.
            mewtocol::CTagTable table;
            EXPECT_EQ(table.AddTag(c.kind, "t", 1, c.address), c.served) << what;
        }
        // Some refused addresses do not even parse, so there is no command to build for them.
        if (!c.served) continue;
        // The command the engine builds for it: a tag's block, or the one-shot's.
        uint16_t area = 0, word = 0, bit = 0, type = 0;
        // Stop here on failure: the area looked up next is dereferenced without a check.
        ASSERT_TRUE(mewtocol::ParseAddress(c.kind, c.address, &area, &word, &bit, &type)) << what;
        const mewtocol::AreaInfo& info = *mewtocol::FindArea(area);
        // The sum cannot wrap past 65535: a two-word type at the last word is marked as not served
        // and was skipped above. D:65534:U32 gives 65535.
        const auto last = static_cast<uint16_t>(word + (mewtocol::IsTwoWordType(type) ? 1 : 0));
        const mewtocol::ContactRef contact{word, 0};
        // A write is chosen by the tag's kind, a read by the area alone: areas with contact reads
        // get a contact command, the others a block from the first word to the last. A digital tag
        // in one of those others is thus fetched as its whole word. The written values, true and
        // 1.0, are arbitrary.
        const mewtocol::Command command =
            c.use == W ? (c.kind == B ? mewtocol::WriteContactCommand(info, word, bit, true)
                                      : mewtocol::WriteWordsCommand(info, word, type, 1.0))
            : info.bContactRead ? mewtocol::ReadContactsCommand(info, &contact, 1)
                                : mewtocol::ReadBlockCommand(info, word, last);
        // The command is only built, not sent; Exists tells whether the builder found one for this
        // area and word.
        EXPECT_TRUE(command.Exists()) << what;
    }
}

}  // namespace
}  // namespace korvelhost
