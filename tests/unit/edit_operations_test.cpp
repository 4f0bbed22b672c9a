// The driver's edit operations over the dialog forms, as a user drives them: what the host gets
// back, and what the driver keeps, for OK, Cancel and a dialog that does not open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/form_dialogs.h"
#include "plugin/mewtocol_protocol.h"
#include "tests/support/fake_host.h"
#include "tests/support/scripted_toolkit.h"

namespace {

using testing_support::FakeClock;
using testing_support::ScriptedToolkit;

constexpr int kStationBox = 13000;
constexpr int kPortBox = 1022;
constexpr int kBaudList = 1024;
constexpr int kWordBox = 13003;
constexpr int kAreaList = 13002;

std::string Take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    std::free(text);
    return copy;
}

class EditOperations : public ::testing::Test {
  protected:
    FakeClock clock;
    ScriptedToolkit toolkit;
    config::CFormDialogs dialogs{toolkit};
    korvel::CMewtocolProtocol driver{clock, dialogs};
};

TEST_F(EditOperations, SettingsOkRewritesTheStringAndTakesEffect) {
    driver.SetSettings("  2   19200 2 7 2 5 extra");
    toolkit.PressOk();
    EXPECT_EQ(Take(driver.EditSettings()), "2 19200 2 7 2 5");
    // What the user confirmed is taken as typed, without the settings' range test.
    toolkit.Type(kPortBox, "0").Pick(kBaudList, "115200").Type(kStationBox, "7").PressOk();
    EXPECT_EQ(Take(driver.EditSettings()), "0 115200 2 7 2 7");
    toolkit.PressCancel();
    EXPECT_EQ(Take(driver.EditSettings()), "0 115200 2 7 2 7");
}

TEST_F(EditOperations, SettingsCancelOrNoDialogKeepsEvenAnInvalidString) {
    driver.SetSettings("999 5 0 8 0 3");  // invalid: defaults in force, station 3 kept
    toolkit.PressCancel();
    EXPECT_EQ(Take(driver.EditSettings()), "999 5 0 8 0 3");
    toolkit.FailToOpen();
    EXPECT_EQ(Take(driver.EditSettings()), "999 5 0 8 0 3");
    toolkit.PressOk();
    EXPECT_EQ(Take(driver.EditSettings()), "1 9600 0 8 0 3");
}

TEST_F(EditOperations, AddressOkFormatsWhatTheDialogHolds) {
    driver.SetAnalogAddress("D:40000:U16");
    toolkit.PressOk();
    EXPECT_EQ(Take(driver.EditAnalogAddress()), "D:40000:U16");
    toolkit.Type(kWordBox, "-1").PressOk();
    EXPECT_EQ(Take(driver.EditAnalogAddress()), "D:65535:U16");
    // The digital dialog reads the same stored string, for its own kind.
    driver.SetDigitalAddress("R:10.F:BIT");
    toolkit.Pick(kAreaList, "T:定时器接点").PressOk();
    EXPECT_EQ(Take(driver.EditDigitalAddress()), "T:10:BIT");
}

TEST_F(EditOperations, AddressCancelKeepsTheStoredStringEvenWhenItDoesNotParse) {
    driver.SetDigitalAddress("nonsense");
    toolkit.PressCancel();
    EXPECT_EQ(Take(driver.EditDigitalAddress()), "nonsense");
    toolkit.FailToOpen();
    EXPECT_EQ(Take(driver.EditAnalogAddress()), "nonsense");
    toolkit.PressOk();  // nothing chosen: no area, so nothing to format
    EXPECT_EQ(Take(driver.EditAnalogAddress()), "");
}

TEST(EditOperationsWithoutWindows, BehaveAsADialogThatFailsToOpen) {
    FakeClock clock;
    korvel::CMewtocolProtocol driver(clock);
    driver.SetSettings("2 19200 1 8 0 1 x");
    driver.SetAnalogAddress("D:1:U16");
    EXPECT_EQ(Take(driver.EditSettings()), "2 19200 1 8 0 1 x");
    EXPECT_EQ(Take(driver.EditAnalogAddress()), "D:1:U16");
    EXPECT_EQ(Take(driver.EditDigitalAddress()), "D:1:U16");
}

}  // namespace
