// The two dialogs run as forms on a window toolkit: the settings form on template 13007, the
// address form on template 13001, with the plug-in's resources current while they run.
#pragma once

#include <cstdint>

#include "config/dialogs.h"
#include "ui/toolkit.h"

namespace config {

class CFormDialogs final : public IDialogs {
  public:
    explicit CFormDialogs(ui::IToolkit& toolkit) noexcept : m_toolkit(toolkit) {}

    // True only when the dialog ended with OK; then the fields hold the form's values. Cancel,
    // closing or a dialog that could not be opened leave them unchanged.
    bool EditSettings(CommSettings& settings) override;
    bool EditAddress(uint16_t kind, AddressFields& fields) override;

  private:
    ui::IToolkit& m_toolkit;
};

}  // namespace config
