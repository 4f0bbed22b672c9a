// The dialog seam over a toolkit: which template runs, that only OK hands values back, and that
// the plug-in's resources are current exactly while a dialog runs, however it ends.
#include "config/form_dialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "config/address_form.h"
#include "config/settings_form.h"
#include "mewtocol/codes.h"
#include "platform/resource.h"
#include "resources/string_table.h"
#include "tests/support/scripted_toolkit.h"

namespace config {
namespace {

using testing_support::ScriptedToolkit;
using testing_support::ScriptedView;

const char* HostString(unsigned) noexcept {
    return "host";
}
// Plays the host's own resources. The checks compare module addresses, so what its strings say
// does not matter.
constexpr platform::ResourceModule kHostModule{"host", &HostString};

// kOk and kCancel close a running dialog, kNotOpened keeps it from starting, and kThrows raises an
// exception from inside it.
enum class Ending { kOk, kCancel, kNotOpened, kThrows };

// Sets up the script: a change the user makes (`user`), then the dialog's end.
template <class User>
void Script(ScriptedToolkit& toolkit, Ending ending, User user) {
    // A dialog that does not open has no view to inspect or change, so the failure is the whole
    // script.
    if (ending == Ending::kNotOpened) {
        toolkit.FailToOpen();
        return;
    }
    // Scripted as a step of the dialog, so it sees the module that is current while the dialog is
    // up.
    toolkit.Inspect([](const ScriptedView&) {
        EXPECT_EQ(platform::CurrentResourceModule(), &resources::Module());
    });
    // The change is made before Cancel and before the exception too, so those endings have an edit
    // to drop.
    user(toolkit);
    switch (ending) {
        case Ending::kOk:
            toolkit.PressOk();
            break;
        case Ending::kCancel:
            toolkit.PressCancel();
            break;
        default:
            // Only kThrows gets here, as kNotOpened has returned above. The exception passes
            // through CFormDialogs on its way to RunUnderHostModule.
            toolkit.Inspect(
                [](const ScriptedView&) { throw std::runtime_error("toolkit failed"); });
            break;
    }
}

// Runs `edit` with the host's module current; false when it threw.
template <class Edit>
bool RunUnderHostModule(Edit edit, bool& confirmed) {
    // Outlives the edit, so the checks in the handler and after it show whether the dialog put
    // back the module it found. On a throw `confirmed` is not assigned and keeps the caller's
    // false.
    const platform::CResourceScope host(kHostModule);
    try {
        confirmed = edit();
    } catch (const std::runtime_error&) {
        EXPECT_EQ(platform::CurrentResourceModule(), &kHostModule);
        return false;
    }
    EXPECT_EQ(platform::CurrentResourceModule(), &kHostModule);
    return true;
}

class FormDialogs : public ::testing::TestWithParam<Ending> {
  protected:
    // Must stay declared before m_dialogs, which is constructed from it.
    ScriptedToolkit m_toolkit;
    CFormDialogs m_dialogs{m_toolkit};
};

TEST_P(FormDialogs, SettingsChangeOnlyOnOk) {
    const Ending ending = GetParam();
    Script(m_toolkit, ending, [](ScriptedToolkit& script) { script.Pick(IDC_BAUD_RATE, "19200"); });
    CommSettings settings;
    bool confirmed = false;
    const bool returned =
        RunUnderHostModule([&] { return m_dialogs.EditSettings(settings); }, confirmed);
    EXPECT_EQ(returned, ending != Ending::kThrows);
    EXPECT_EQ(confirmed, ending == Ending::kOk);
    EXPECT_EQ(FormatSettings(settings),
              ending == Ending::kOk ? "1 19200 0 8 0 0" : "1 9600 0 8 0 0");
    // An attempt that fails to open counts as a run too, so 1 holds for all four endings.
    EXPECT_EQ(m_toolkit.Runs(), 1);
}

TEST_P(FormDialogs, AddressChangesOnlyOnOk) {
    const Ending ending = GetParam();
    Script(m_toolkit, ending, [](ScriptedToolkit& script) { script.Type(IDC_ADDRESS, "42"); });
    AddressFields fields{11, 100, 0, 2};
    bool confirmed = false;
    const bool returned = RunUnderHostModule(
        [&] { return m_dialogs.EditAddress(mewtocol::KIND_ANALOG, fields); }, confirmed);
    EXPECT_EQ(returned, ending != Ending::kThrows);
    EXPECT_EQ(confirmed, ending == Ending::kOk);
    // The box receives "42" in each ending that opens the dialog; only OK may carry it into the
    // caller's fields, which otherwise keep 100.
    EXPECT_EQ(fields.nWord, ending == Ending::kOk ? 42 : 100);
    EXPECT_EQ(m_toolkit.Runs(), 1);
}

std::string EndingName(const ::testing::TestParamInfo<Ending>& param) {
    switch (param.param) {
        case Ending::kOk:
            return "Ok";
        case Ending::kCancel:
            return "Cancel";
        case Ending::kNotOpened:
            return "NotOpened";
        // Leaves the switch for the return below, so the function returns a name on each path.
        case Ending::kThrows:
            break;
    }
    return "Throws";
}

INSTANTIATE_TEST_SUITE_P(Endings, FormDialogs,
                         ::testing::Values(Ending::kOk, Ending::kCancel, Ending::kNotOpened,
                                           Ending::kThrows),
                         EndingName);

}  // namespace
}  // namespace config
