// The address dialog's logic: the I/O types and data types the area table offers for the tag's
// kind, the bit list of digital relay addresses, the word box, and what OK hands back. The
// toolkit that shows it is behind ui::IDialogView.
#pragma once

#include <cstdint>

#include "config/dialogs.h"
#include "ui/toolkit.h"

namespace config {

inline constexpr int IDD_ADDRESS_SETUP = 13001;
inline constexpr ui::ControlId IDC_IO_TYPE = 13002;
inline constexpr ui::ControlId IDC_ADDRESS = 13003;
inline constexpr ui::ControlId IDC_BIT = 13004;
inline constexpr ui::ControlId IDC_DATA_TYPE = 13006;

class CAddressSetupDlg final : public ui::IDialogForm {
  public:
    // `kind`: KIND_DIGITAL offers the digital entries and the bit list, anything else the analog
    // entries.
    CAddressSetupDlg(uint16_t kind, const AddressFields& fields) noexcept;

    // The address as the dialog holds it; after OK, the user's choice.
    AddressFields Fields() const noexcept;

    void OnInit(ui::IDialogView& view) override;
    void OnSelectionChange(ui::IDialogView& view, ui::ControlId list) override;
    // Reads the word box; a bad box is reported and keeps the dialog open.
    bool OnOk(ui::IDialogView& view) override;

  private:
    // Takes the box's number into m_nWord; false, with the error reported and m_nWord as it
    // was, when the box does not hold a signed 16-bit number.
    bool ReadWord(ui::IDialogView& view);
    void ApplyBitListRule(ui::IDialogView& view) const;

    // The box shows the word as a signed number: word 40000 reads -25536, and -1 typed is 65535.
    int16_t m_nWord;
    uint16_t m_nKind;
    uint16_t m_nArea;
    uint16_t m_nBit;
    uint16_t m_nType;
};

}  // namespace config
