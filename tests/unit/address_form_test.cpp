// The address dialog as a user meets it: the lists each kind of tag is offered, the preset from
// the parsed address, the bit list's enabled state, the signed word box, and what OK hands back.
#include "config/address_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/form_dialogs.h"
#include "mewtocol/codes.h"
#include "tests/support/case_name.h"
#include "tests/support/scripted_toolkit.h"

namespace config {
namespace {

using mewtocol::KIND_ANALOG;
using mewtocol::KIND_DIGITAL;
using testing_support::CaseName;
using testing_support::ScriptedToolkit;
using testing_support::ScriptedView;
using Strings = std::vector<std::string>;
using Codes = std::vector<int32_t>;

// Joins area, word, bit and type in that order, so {11, 100, 0, 2} becomes "11 100 0 2" and one
// comparison covers all four fields.
std::string Describe(const AddressFields& f) {
    return std::to_string(f.nArea) + " " + std::to_string(f.nWord) + " " + std::to_string(f.nBit) +
           " " + std::to_string(f.nType);
}

// gtest builds a new fixture for each test, so no script, view or run count carries over.
class AddressDialog : public ::testing::Test {
  protected:
    // Runs the dialog over `fields`; the script must already be set.
    bool Edit(uint16_t kind, AddressFields& fields) { return m_dialogs.EditAddress(kind, fields); }

    // Declared before m_dialogs, which is constructed from it; members are initialised in
    // declaration order.
    ScriptedToolkit m_toolkit;
    CFormDialogs m_dialogs{m_toolkit};
};

TEST_F(AddressDialog, AnalogTagsAreOfferedWordAreasAndNumericTypes) {
    AddressFields fields;
    // The script has to close the dialog, since one that ends with it open fails the test. The
    // view keeps its lists after the close, so they can be read below.
    m_toolkit.PressCancel();
    Edit(KIND_ANALOG, fields);
    const ScriptedView& view = m_toolkit.View();
    EXPECT_EQ(
        view.Texts(IDC_IO_TYPE),
        (Strings{"WX:输入继电器", "WY:输出继电器", "WR:内部继电器", "WL:链接继电器", "D:数据寄存器",
                 "LD:链接数据寄存器", "F:文件寄存器", "SV:预置值寄存器", "EV:经过值寄存器"}));
    // Codes pair with the texts above by position, not in numeric order: D stands fifth but
    // carries code 11. A form that took the position for the code would store 5.
    EXPECT_EQ(view.Codes(IDC_IO_TYPE), (Codes{1, 2, 3, 4, 11, 7, 8, 12, 13}));
    EXPECT_EQ(view.Texts(IDC_DATA_TYPE),
              (Strings{"I16:16位有符号整数", "U16:16位无符号整数", "I32:32位有符号整数",
                       "U32:32位无符号整数", "FLOAT:32位浮点整数"}));
    // I16 is listed first but has code 3, and U16 second with code 2.
    EXPECT_EQ(view.Codes(IDC_DATA_TYPE), (Codes{3, 2, 5, 4, 6}));
    // The analog dialog has the bit list too, but leaves it without entries.
    EXPECT_TRUE(view.Texts(IDC_BIT).empty());
}

TEST_F(AddressDialog, DigitalTagsAreOfferedContactsBitsAndOneType) {
    AddressFields fields;
    m_toolkit.PressCancel();
    Edit(KIND_DIGITAL, fields);
    const ScriptedView& view = m_toolkit.View();
    EXPECT_EQ(view.Texts(IDC_IO_TYPE), (Strings{"X:输入继电器", "Y:输出继电器", "R:内部继电器",
                                                "L:链接继电器", "T:定时器接点", "C:计数器接点"}));
    // Codes 1 to 4 are shared with the analog dialog under other texts: 3 reads R here and WR
    // there. T comes before C although its code, 6, is the higher.
    EXPECT_EQ(view.Codes(IDC_IO_TYPE), (Codes{1, 2, 3, 4, 6, 5}));
    EXPECT_EQ(view.Texts(IDC_DATA_TYPE), (Strings{"BIT:位数据"}));
    EXPECT_EQ(view.Codes(IDC_DATA_TYPE), (Codes{1}));
    // Bits are shown as hexadecimal digits, so the entry "A" carries code 10 and "F" code 15.
    EXPECT_EQ(view.Texts(IDC_BIT), (Strings{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A",
                                            "B", "C", "D", "E", "F"}));
    EXPECT_EQ(view.Codes(IDC_BIT), (Codes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

// Rows fill these members by position, so a member added or moved here shifts the values of every
// row.
struct PresetCase {
    const char* name;
    uint16_t kind;
    AddressFields fields;  // as the address string parsed
    const char* ioType;    // "": no selection
    const char* word;
    const char* bit;
    const char* type;
    bool bitEnabled;
};
using testing_support::PrintTo;

class AddressDialogPreset : public AddressDialog,
                            public ::testing::WithParamInterface<PresetCase> {};

TEST_P(AddressDialogPreset, ShowsTheParsedAddress) {
    const PresetCase& c = GetParam();
    // Edit takes the fields by non-const reference while the parameter is const, so the dialog
    // works on a copy.
    AddressFields fields = c.fields;
    m_toolkit.PressCancel();
    Edit(c.kind, fields);
    const ScriptedView& view = m_toolkit.View();
    EXPECT_EQ(view.SelectedText(IDC_IO_TYPE), c.ioType);
    EXPECT_EQ(view.Box(IDC_ADDRESS), c.word);
    EXPECT_EQ(view.SelectedText(IDC_BIT), c.bit);
    EXPECT_EQ(view.SelectedText(IDC_DATA_TYPE), c.type);
    EXPECT_EQ(view.IsEnabled(IDC_BIT), c.bitEnabled);
}

// The braces hold area, word, bit and type: {11, 100, 0, 2} is D, word 100, bit 0, U16. The box
// shows the word as a signed 16-bit number, hence 40000 - 65536 = -25536. Analog rows expect no
// bit text because that list is empty, whereas timers and counters still show "0" in a disabled
// list. Area 6 has no analog entry, so that row expects no I/O type. Row names become test names,
// so they must be unique and use only letters and digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressDialogPreset,
    ::testing::Values(
        PresetCase{"AnalogD100U16",
                   KIND_ANALOG,
                   {11, 100, 0, 2},
                   "D:数据寄存器",
                   "100",
                   "",
                   "U16:16位无符号整数",
                   false},
        PresetCase{"AnalogAreaX",
                   KIND_ANALOG,
                   {1, 7, 0, 5},
                   "WX:输入继电器",
                   "7",
                   "",
                   "I32:32位有符号整数",
                   false},
        // A BIT address opened in the analog dialog: the type list offers no BIT.
        PresetCase{
            "AnalogOnBitType", KIND_ANALOG, {11, 5, 0, 1}, "D:数据寄存器", "5", "", "", false},
        PresetCase{"AnalogOnTimerContact", KIND_ANALOG, {6, 5, 0, 1}, "", "5", "", "", false},
        PresetCase{"Word40000ShowsSigned",
                   KIND_ANALOG,
                   {11, 40000, 0, 2},
                   "D:数据寄存器",
                   "-25536",
                   "",
                   "U16:16位无符号整数",
                   false},
        PresetCase{"DigitalR10F",
                   KIND_DIGITAL,
                   {3, 10, 15, 1},
                   "R:内部继电器",
                   "10",
                   "F",
                   "BIT:位数据",
                   true},
        PresetCase{"DigitalTimer",
                   KIND_DIGITAL,
                   {6, 5, 0, 1},
                   "T:定时器接点",
                   "5",
                   "0",
                   "BIT:位数据",
                   false},
        PresetCase{"DigitalCounter",
                   KIND_DIGITAL,
                   {5, 3, 0, 1},
                   "C:计数器接点",
                   "3",
                   "0",
                   "BIT:位数据",
                   false},
        // An empty or rejected address: nothing chosen yet, so the bit list stays usable.
        PresetCase{"DigitalNothingParsed", KIND_DIGITAL, {0, 0, 0, 0}, "", "0", "0", "", true},
        // The parse stopped after the area: that I/O type is still shown.
        PresetCase{
            "DigitalAreaOnly", KIND_DIGITAL, {4, 0, 0, 0}, "L:链接继电器", "0", "0", "", true}),
    CaseName{});

TEST_F(AddressDialog, BitListFollowsTheChosenIoType) {
    AddressFields fields{6, 5, 0, 1};  // T:5:BIT
    // Builds a check that runs later, inside Edit, so it captures by value; `after` points to a
    // literal and outlives the script. It also expects bit 0 to stay selected through each change
    // of I/O type.
    const auto bitEnabled = [](bool expected, const char* after) {
        return [expected, after](const ScriptedView& view) {
            EXPECT_EQ(view.IsEnabled(IDC_BIT), expected) << "after " << after;
            EXPECT_EQ(view.SelectedText(IDC_BIT), "0") << "after " << after;
        };
    };
    // Each check runs after the form has handled the pick before it. The picks alternate between
    // areas with bits and contacts without, so each one has to flip the state.
    m_toolkit.Inspect(bitEnabled(false, "opening on T"))
        .Pick(IDC_IO_TYPE, "R:内部继电器")
        .Inspect(bitEnabled(true, "picking R"))
        .Pick(IDC_IO_TYPE, "C:计数器接点")
        .Inspect(bitEnabled(false, "picking C"))
        .Pick(IDC_IO_TYPE, "X:输入继电器")
        .Inspect(bitEnabled(true, "picking X"))
        .Pick(IDC_IO_TYPE, "T:定时器接点")
        .Inspect(bitEnabled(false, "picking T"))
        .PressCancel();
    Edit(KIND_DIGITAL, fields);
}

TEST_F(AddressDialog, AnalogBitListNeverEnables) {
    AddressFields fields{11, 100, 0, 2};
    // WR has code 3, the same as R, which enables the bit list in the digital dialog. The area
    // code alone therefore cannot decide the state; the kind of tag counts too.
    m_toolkit.Pick(IDC_IO_TYPE, "WR:内部继电器").PressCancel();
    Edit(KIND_ANALOG, fields);
    EXPECT_FALSE(m_toolkit.View().IsEnabled(IDC_BIT));
}

// `user` only queues steps. The test adds PressOk after them, so a row must not close the dialog
// itself.
struct EditCase {
    const char* name;
    uint16_t kind;
    AddressFields fields;
    std::function<void(ScriptedToolkit&)> user;  // what the user does before pressing OK
    const char* expected;                        // area word bit type after OK
};

class AddressDialogEdit : public AddressDialog, public ::testing::WithParamInterface<EditCase> {};

TEST_P(AddressDialogEdit, OkHandsBackTheDialogsValues) {
    const EditCase& c = GetParam();
    AddressFields fields = c.fields;
    c.user(m_toolkit);
    m_toolkit.PressOk();
    // Stops here if OK was refused, since the fields are worth comparing only after an accepted
    // dialog.
    ASSERT_TRUE(Edit(c.kind, fields));
    EXPECT_EQ(Describe(fields), c.expected);
    // An accepted edit must not have raised a bad-number report on the way.
    EXPECT_TRUE(m_toolkit.View().Reports().empty());
}

// Typed words are signed and stored as 16 unsigned bits: -1 becomes 65535 and -32768 becomes 65536
// - 32768 = 32768. " 32767 " shows that blanks around the number are accepted. Members the user
// leaves alone must come back as they went in.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressDialogEdit,
    ::testing::Values(
        EditCase{"NoChange", KIND_DIGITAL, {3, 10, 15, 1}, [](ScriptedToolkit&) {}, "3 10 15 1"},
        // The box shows -25536; reading it back gives the same 16 bits.
        EditCase{"NoChangeWord40000",
                 KIND_ANALOG,
                 {11, 40000, 0, 2},
                 [](ScriptedToolkit&) {},
                 "11 40000 0 2"},
        EditCase{"MinusOneIsWord65535",
                 KIND_ANALOG,
                 {11, 100, 0, 2},
                 [](ScriptedToolkit& script) { script.Type(IDC_ADDRESS, "-1"); },
                 "11 65535 0 2"},
        EditCase{"Lowest",
                 KIND_ANALOG,
                 {11, 100, 0, 2},
                 [](ScriptedToolkit& script) { script.Type(IDC_ADDRESS, "-32768"); },
                 "11 32768 0 2"},
        EditCase{"Highest",
                 KIND_ANALOG,
                 {11, 100, 0, 2},
                 [](ScriptedToolkit& script) { script.Type(IDC_ADDRESS, " 32767 "); },
                 "11 32767 0 2"},
        EditCase{
            "AnalogPicks",
            KIND_ANALOG,
            {11, 100, 0, 2},
            [](ScriptedToolkit& script) {
                // The word is not typed, so 100 must survive both picks: area 3, word 100, bit 0,
                // type 6.
                script.Pick(IDC_IO_TYPE, "WR:内部继电器").Pick(IDC_DATA_TYPE, "FLOAT:32位浮点整数");
            },
            "3 100 0 6"},
        EditCase{"DigitalFromNothing",
                 KIND_DIGITAL,
                 {0, 0, 0, 0},
                 [](ScriptedToolkit& script) {
                     // Starting from all zeros, the user supplies each field. "A" is bit 10, so
                     // word 10 and bit 10 both read 10 in the result. X keeps the bit list
                     // enabled, which the later bit pick needs.
                     script.Pick(IDC_IO_TYPE, "X:输入继电器")
                         .Type(IDC_ADDRESS, "10")
                         .Pick(IDC_BIT, "A")
                         .Pick(IDC_DATA_TYPE, "BIT:位数据");
                 },
                 "1 10 10 1"},
        // A pick reads the box first, so a word typed before it stays.
        EditCase{"WordTypedBeforePick",
                 KIND_ANALOG,
                 {11, 100, 0, 2},
                 [](ScriptedToolkit& script) {
                     // Going from D to LD changes the area from 11 to 7, and 25 must not fall back
                     // to the old 100.
                     script.Type(IDC_ADDRESS, "25").Pick(IDC_IO_TYPE, "LD:链接数据寄存器");
                 },
                 "7 25 0 2"}),
    CaseName{});

class AddressDialogRefused : public AddressDialog,
                             public ::testing::WithParamInterface<const char*> {};

// The refused OK leaves the script running, so the check sees one report before Cancel closes the
// dialog.
TEST_P(AddressDialogRefused, BadWordKeepsTheDialogOpen) {
    AddressFields fields{11, 100, 0, 2};
    m_toolkit.Type(IDC_ADDRESS, GetParam())
        .PressOk()
        .Inspect([](const ScriptedView& view) { EXPECT_EQ(view.Reports().size(), 1u); })
        .PressCancel();
    EXPECT_FALSE(Edit(KIND_ANALOG, fields));
    // The caller's fields must be untouched after a refusal and a cancel.
    EXPECT_EQ(Describe(fields), "11 100 0 2");
    const auto& reports = m_toolkit.View().Reports();
    // An assertion, because the lines below index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].box, IDC_ADDRESS);
    EXPECT_EQ(reports[0].message, "地址必须是 -32768 到 32767 之间的整数。");
}

// 32768 and -32769 lie one past each end of the range. 65535 fits in 16 bits but is refused as
// well: that word has to be typed as -1. These parameters are bare strings without a `name`, so
// CaseName does not apply and gtest numbers the cases.
INSTANTIATE_TEST_SUITE_P(Table, AddressDialogRefused,
                         ::testing::Values("32768", "-32769", "65535", "abc", "", "1.5", "D100"));

// A bad word does not block a pick. "abc" is reported and the box goes back to 10, yet Y is taken
// as the area; then "99999" is reported, the box goes back again, and bit 2 is taken. OK therefore
// reads a good 10 and hands back area 2, word 10, bit 2, type 1.
TEST_F(AddressDialog, PickWithBadWordStillCountsAndShowsTheLastGoodWord) {
    AddressFields fields{3, 10, 15, 1};  // R:10.F:BIT
    m_toolkit.Type(IDC_ADDRESS, "abc")
        .Pick(IDC_IO_TYPE, "Y:输出继电器")
        .Inspect([](const ScriptedView& view) {
            EXPECT_EQ(view.Reports().size(), 1u);
            EXPECT_EQ(view.Box(IDC_ADDRESS), "10");
        })
        .Type(IDC_ADDRESS, "99999")
        .Pick(IDC_BIT, "2")
        .Inspect([](const ScriptedView& view) {
            // The count is a running total for the dialog, so the second bad word makes it two.
            EXPECT_EQ(view.Reports().size(), 2u);
            EXPECT_EQ(view.Box(IDC_ADDRESS), "10");
        })
        .PressOk();
    ASSERT_TRUE(Edit(KIND_DIGITAL, fields));
    EXPECT_EQ(Describe(fields), "2 10 2 1");
    for (const auto& report : m_toolkit.View().Reports()) EXPECT_EQ(report.box, IDC_ADDRESS);
}

// Unlike a pick of I/O type or bit, a data type pick does not read the box, so "abc" is neither
// reported nor replaced. The user then types 8, because OK would refuse "abc".
TEST_F(AddressDialog, DataTypePickLeavesTheBoxAlone) {
    AddressFields fields{11, 100, 0, 2};
    m_toolkit.Type(IDC_ADDRESS, "abc")
        .Pick(IDC_DATA_TYPE, "I16:16位有符号整数")
        .Inspect([](const ScriptedView& view) {
            EXPECT_TRUE(view.Reports().empty());
            EXPECT_EQ(view.Box(IDC_ADDRESS), "abc");
        })
        .Type(IDC_ADDRESS, "8")
        .PressOk();
    ASSERT_TRUE(Edit(KIND_ANALOG, fields));
    // The word comes from the second typing and type 3 from the I16 pick, so the pick was kept
    // although the box held a bad word at the time.
    EXPECT_EQ(Describe(fields), "11 8 0 3");
}

}  // namespace
}  // namespace config
