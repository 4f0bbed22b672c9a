// The settings dialog as a user meets it: what the lists hold and preselect, what picks and typed
// numbers change, and when OK is refused.
#include "config/settings_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/form_dialogs.h"
#include "config/settings.h"
#include "tests/support/case_name.h"
#include "tests/support/scripted_toolkit.h"

namespace config {
namespace {

using testing_support::CaseName;
using testing_support::ScriptedToolkit;
using testing_support::ScriptedView;
using Strings = std::vector<std::string>;
using Codes = std::vector<int32_t>;

// The steps queued on m_toolkit are played while EditSettings runs, so each test queues its whole
// script first, including the OK or Cancel that ends the dialog, and reads View() afterwards.
// Googletest builds a new fixture for every test, so no steps or reports carry over.
class SettingsDialog : public ::testing::Test {
  protected:
    ScriptedToolkit m_toolkit;
    // Built from m_toolkit, so it must stay declared after it: members are initialised in
    // declaration order.
    CFormDialogs m_dialogs{m_toolkit};
};

// Texts and codes are compared as two lists in the same order, so the entry at a position must
// have both the right label and the right code. An entry moved in only one of the two breaks the
// test.
TEST_F(SettingsDialog, ListsFollowTheTablesWithTheirCodes) {
    CommSettings settings;
    m_toolkit.PressCancel();
    m_dialogs.EditSettings(settings);
    const ScriptedView& view = m_toolkit.View();

    EXPECT_EQ(view.Texts(IDC_BAUD_RATE),
              (Strings{"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                       "56000", "57600", "115200", "128000", "256000"}));
    EXPECT_EQ(view.Codes(IDC_BAUD_RATE), (Codes{300, 600, 1200, 2400, 4800, 9600, 14400, 19200,
                                                38400, 56000, 57600, 115200, 128000, 256000}));
    EXPECT_EQ(view.Texts(IDC_PARITY),
              (Strings{"无校验", "奇校验", "偶校验", "MARK校验", "SPACE校验"}));
    EXPECT_EQ(view.Codes(IDC_PARITY), (Codes{0, 1, 2, 3, 4}));
    // Data bits run downwards, so a code is not its position: position 0 carries 8 and position 3
    // carries 5.
    EXPECT_EQ(view.Texts(IDC_DATA_BITS), (Strings{"8", "7", "6", "5"}));
    EXPECT_EQ(view.Codes(IDC_DATA_BITS), (Codes{8, 7, 6, 5}));
    EXPECT_EQ(view.Texts(IDC_STOP_BITS), (Strings{"1", "1.5", "2"}));
    // The stop bits code is not the number shown: "1" carries 0, "1.5" carries 1 and "2" carries
    // 2.
    EXPECT_EQ(view.Codes(IDC_STOP_BITS), (Codes{0, 1, 2}));
}

struct PresetCase {
    const char* name;
    // Braced values go in the order port, baud rate, parity, data bits, stop bits, station: {2,
    // 19200, 1, 8, 0, 1} is port 2 at 19200 with odd parity, 8 data bits, stop code 0 (one stop
    // bit) and station 1.
    CommSettings settings;
    const char* port;
    const char* station;
    const char* baud;  // "": no selection
    const char* parity;
    const char* dataBits;
    const char* stopBits;
};
using testing_support::PrintTo;

class SettingsDialogPreset : public SettingsDialog,
                             public ::testing::WithParamInterface<PresetCase> {};

TEST_P(SettingsDialogPreset, SelectsTheMatchingEntriesAndShowsTheNumbers) {
    const PresetCase& c = GetParam();
    // The parameter is const and EditSettings needs settings it can change, hence the copy.
    CommSettings settings = c.settings;
    m_toolkit.PressCancel();
    m_dialogs.EditSettings(settings);
    const ScriptedView& view = m_toolkit.View();
    EXPECT_EQ(view.Box(IDC_PORT), c.port);
    EXPECT_EQ(view.Box(IDC_STATION), c.station);
    // For a list without a selection the view has to give an empty text, which is what the "" in
    // the table is compared with.
    EXPECT_EQ(view.SelectedText(IDC_BAUD_RATE), c.baud);
    EXPECT_EQ(view.SelectedText(IDC_PARITY), c.parity);
    EXPECT_EQ(view.SelectedText(IDC_DATA_BITS), c.dataBits);
    EXPECT_EQ(view.SelectedText(IDC_STOP_BITS), c.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsDialogPreset,
    ::testing::Values(
        PresetCase{"Defaults", CommSettings{}, "1", "0", "9600", "无校验", "8", "1"},
        PresetCase{"Typical", {2, 19200, 1, 8, 0, 1}, "2", "1", "19200", "奇校验", "8", "1"},
        PresetCase{"LastEntries",
                   {255, 256000, 4, 5, 2, 255},
                   "255",
                   "255",
                   "256000",
                   "SPACE校验",
                   "5",
                   "2"},
        PresetCase{
            "MiddleEntries", {3, 300, 3, 7, 1, 12}, "3", "12", "300", "MARK校验", "7", "1.5"},
        // Values that no table lists leave their lists empty.
        PresetCase{"OffTableValues", {1, 12345, 7, 0, 3, 0}, "1", "0", "", "", "", ""},
        // A port the box took earlier beyond the signed range shows as the unsigned number.
        PresetCase{"PortBeyondSignedRange",
                   {-1, 9600, 2, 6, 0, 7},
                   "4294967295",
                   "7",
                   "9600",
                   "偶校验",
                   "6",
                   "1"}),
    CaseName{});

// One run that ends in an accepted OK: the starting settings, the user's steps and the settings
// that must come back.
struct EditCase {
    const char* name;
    CommSettings settings;
    // Adds its steps to the fixture's toolkit, passed by reference. It must not press OK itself,
    // as the test queues that after it.
    std::function<void(ScriptedToolkit&)> user;  // what the user does before pressing OK
    const char* expected;                        // the settings after OK, as a settings string
};

class SettingsDialogEdit : public SettingsDialog, public ::testing::WithParamInterface<EditCase> {};

// The expected string covers all six fields, so a case also proves that the fields the user left
// alone kept their values.
TEST_P(SettingsDialogEdit, OkHandsBackTheDialogsValues) {
    const EditCase& c = GetParam();
    CommSettings settings = c.settings;
    c.user(m_toolkit);
    m_toolkit.PressOk();
    // An assertion rather than an expectation: if the dialog was not accepted, comparing the
    // settings below would say nothing.
    ASSERT_TRUE(m_dialogs.EditSettings(settings));
    EXPECT_EQ(FormatSettings(settings), c.expected);
    EXPECT_TRUE(m_toolkit.View().Reports().empty());
}

// A list left without a selection must not overwrite its field: 12345, 7, 0 and 3 all survive an
// OK. Picking in one list replaces that code alone, as parity 7 becomes 2 in the second case.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsDialogEdit,
    ::testing::Values(EditCase{"NoChangeKeepsOffTableValues",
                               {1, 12345, 7, 0, 3, 0},
                               [](ScriptedToolkit&) {},
                               "1 12345 7 0 3 0"},
                      EditCase{"EvenParityReplacesUnlistedCode",
                               {1, 9600, 7, 8, 0, 0},
                               [](ScriptedToolkit& script) { script.Pick(IDC_PARITY, "偶校验"); },
                               "1 9600 2 8 0 0"},
                      EditCase{
                          "Baud115200",
                          {},
                          [](ScriptedToolkit& script) { script.Pick(IDC_BAUD_RATE, "115200"); },
                          "1 115200 0 8 0 0"},
                      EditCase{"EveryList",
                               {},
                               [](ScriptedToolkit& script) {
                                   // The picks come back as codes, not labels: "MARK校验" gives 3
                                   // and "1.5" gives 1. Port 1 and station 0 are the untouched
                                   // defaults.
                                   script.Pick(IDC_BAUD_RATE, "300")
                                       .Pick(IDC_PARITY, "MARK校验")
                                       .Pick(IDC_DATA_BITS, "6")
                                       .Pick(IDC_STOP_BITS, "1.5");
                               },
                               "1 300 3 6 1 0"},
                      EditCase{"LastPickCounts",
                               {},
                               [](ScriptedToolkit& script) {
                                   script.Pick(IDC_BAUD_RATE, "300").Pick(IDC_BAUD_RATE, "128000");
                               },
                               "1 128000 0 8 0 0"},
                      // The dialog applies no range test: port 0 is taken as typed.
                      EditCase{"PortZero",
                               {2, 19200, 1, 8, 0, 1},
                               [](ScriptedToolkit& script) { script.Type(IDC_PORT, "0"); },
                               "0 19200 1 8 0 1"},
                      EditCase{"BlanksAndSignTyped",
                               {},
                               [](ScriptedToolkit& script) {
                                   // Blanks around a number and a leading plus sign are accepted:
                                   // " 300 " gives 300 and "+12" gives 12.
                                   script.Type(IDC_PORT, " 300 ").Type(IDC_STATION, "+12");
                               },
                               "300 9600 0 8 0 12"},
                      EditCase{"LargestPortAndStation",
                               {},
                               [](ScriptedToolkit& script) {
                                   // 4294967295 is the largest unsigned 32-bit number and is kept
                                   // in the signed port field as -1. The preset case
                                   // PortBeyondSignedRange checks the way back, from -1 to the
                                   // same digits.
                                   script.Type(IDC_PORT, "4294967295").Type(IDC_STATION, "255");
                               },
                               "-1 9600 0 8 0 255"}),
    CaseName{});

struct RefusedCase {
    const char* name;
    const char* port;
    const char* station;
    ui::ControlId reportedBox;
    const char* message;
};

class SettingsDialogRefused : public SettingsDialog,
                              public ::testing::WithParamInterface<RefusedCase> {};

// A refused OK keeps the dialog open with the error told; cancelling then takes nothing, not even
// the box that did hold a valid number.
TEST_P(SettingsDialogRefused, BadBoxKeepsTheDialogOpenAndTakesNothing) {
    const RefusedCase& c = GetParam();
    // These differ from what is typed and picked below, so any value taken despite the cancel
    // shows up in the string comparison.
    CommSettings settings{2, 19200, 1, 8, 0, 1};
    bool stayedOpen = false;
    // The baud rate pick is valid in every case, so it shows that a bad box also holds back the
    // lists. Inspect comes after OK and before Cancel, so its flag is set only if the dialog is
    // still there after the refusal.
    m_toolkit.Type(IDC_PORT, c.port)
        .Type(IDC_STATION, c.station)
        .Pick(IDC_BAUD_RATE, "4800")
        .PressOk()
        .Inspect([&](const ScriptedView&) { stayedOpen = true; })
        .PressCancel();
    EXPECT_FALSE(m_dialogs.EditSettings(settings));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(FormatSettings(settings), "2 19200 1 8 0 1");
    const auto& reports = m_toolkit.View().Reports();
    // Must stop the test on failure, because reports[0] is read next.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].box, c.reportedBox);
    EXPECT_EQ(reports[0].message, c.message);
}

// Each box has one message for all its faults: empty, not a number, or out of range. The texts
// must match the dialog's exactly.
constexpr const char* kBadPort = "串口号必须是一个不小于 0 的整数。";
constexpr const char* kBadStation = "站号必须是 0 到 255 之间的整数。";

// Except in BothBad, just one box is bad, so the reported box is unambiguous. The limits are
// tested one step outside: station 256 after 255, and port 4294967296 after 4294967295, both of
// which the edit cases accept.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsDialogRefused,
    ::testing::Values(RefusedCase{"Station256", "7", "256", IDC_STATION, kBadStation},
                      RefusedCase{"NegativeStation", "7", "-1", IDC_STATION, kBadStation},
                      RefusedCase{"EmptyStation", "7", "", IDC_STATION, kBadStation},
                      RefusedCase{"LettersInPort", "COM1", "1", IDC_PORT, kBadPort},
                      RefusedCase{"NegativePort", "-1", "1", IDC_PORT, kBadPort},
                      RefusedCase{"PortOverflows", "4294967296", "1", IDC_PORT, kBadPort},
                      RefusedCase{"EmptyPort", "", "1", IDC_PORT, kBadPort},
                      // The port box is read first; its error is the one told.
                      RefusedCase{"BothBad", "x", "y", IDC_PORT, kBadPort}),
    CaseName{});

// The first OK is refused over "COM3" and leaves the dialog open; typing "3" replaces the text and
// the second OK closes it.
TEST_F(SettingsDialog, CorrectedBoxIsTakenOnTheNextOk) {
    CommSettings settings;
    m_toolkit.Type(IDC_PORT, "COM3").PressOk().Type(IDC_PORT, "3").PressOk();
    ASSERT_TRUE(m_dialogs.EditSettings(settings));
    EXPECT_EQ(settings.nPort, 3);
    // Reports add up over the dialog's life, so one means that the first OK was refused and the
    // second raised nothing.
    EXPECT_EQ(m_toolkit.View().Reports().size(), 1u);
}

}  // namespace
}  // namespace config
