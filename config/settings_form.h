// The settings dialog's logic: four choice lists filled from the settings tables, the port and
// station boxes, and what OK hands back. The toolkit that shows it is behind ui::IDialogView.
#pragma once

#include <cstdint>

#include "config/settings.h"
#include "ui/toolkit.h"

namespace config {

inline constexpr int IDD_PROTOCOL_SETUP = 13007;
inline constexpr ui::ControlId IDC_STATION = 13000;
inline constexpr ui::ControlId IDC_PORT = 1022;
inline constexpr ui::ControlId IDC_BAUD_RATE = 1024;
inline constexpr ui::ControlId IDC_PARITY = 1026;
inline constexpr ui::ControlId IDC_DATA_BITS = 1027;
inline constexpr ui::ControlId IDC_STOP_BITS = 1028;

class CProtocolSetupDlg final : public ui::IDialogForm {
  public:
    explicit CProtocolSetupDlg(const CommSettings& settings) noexcept;

    // The six values as the dialog holds them; after OK, the user's choice. Values that no list
    // offers stay as they came in unless the user picks another.
    CommSettings Settings() const noexcept;

    void OnInit(ui::IDialogView& view) override;
    void OnSelectionChange(ui::IDialogView& view, ui::ControlId list) override;
    // Reads the port box, then the station box; a box without a valid number is reported and
    // keeps the dialog open with neither value taken.
    bool OnOk(ui::IDialogView& view) override;

  private:
    uint32_t m_nPort;
    uint8_t m_nStation;
    uint32_t m_nBaudRate;
    uint16_t m_nDataBits;
    uint16_t m_nStopBits;
    uint16_t m_nParity;
};

}  // namespace config
