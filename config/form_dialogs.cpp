#include "config/form_dialogs.h"

#include "config/address_form.h"
#include "config/settings_form.h"
#include "platform/resource.h"
#include "resources/string_table.h"

namespace config {
namespace {

// The templates and every string the forms load come from the plug-in's own module, not the
// host's; the host's choice is back in force however the dialog ends, an exception included.
ui::DialogResult RunWithOwnResources(ui::IToolkit& toolkit, int templateId, ui::IDialogForm& form) {
    const platform::CResourceScope scope(resources::Module());
    return toolkit.RunModal(templateId, form);
}

}  // namespace

bool CFormDialogs::EditSettings(CommSettings& settings) {
    CProtocolSetupDlg form(settings);
    if (RunWithOwnResources(m_toolkit, IDD_PROTOCOL_SETUP, form) != ui::DialogResult::kOk) {
        return false;
    }
    settings = form.Settings();
    return true;
}

bool CFormDialogs::EditAddress(uint16_t kind, AddressFields& fields) {
    CAddressSetupDlg form(kind, fields);
    if (RunWithOwnResources(m_toolkit, IDD_ADDRESS_SETUP, form) != ui::DialogResult::kOk) {
        return false;
    }
    fields = form.Fields();
    return true;
}

}  // namespace config
