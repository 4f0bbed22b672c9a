/*
 * Keeps a working copy of the communication settings while the dialog is open. OnInit fills the
 * lists and shows the copy, OnSelectionChange stores list choices in it at once, and OnOk adds the
 * two typed numbers. Settings hands the copy back; CFormDialogs takes it only after OK, so choices
 * made before a cancel are dropped with the form.
 */
#include "config/settings_form.h"

#include <optional>

#include "config/form_controls.h"
#include "resources/string_table.h"

namespace config {
namespace {

template <size_t N>
void AddChoices(ui::IDialogView& view, ui::ControlId list, const SettingChoice (&table)[N]) {
    for (const SettingChoice& choice : table) view.AddListEntry(list, choice.szName, choice.nValue);
}

}  // namespace

// The port is held unsigned to match its number box. A negative one shows as a large number, -1 as
// 4294967295, and Settings casts it back.
CProtocolSetupDlg::CProtocolSetupDlg(const CommSettings& settings) noexcept
    : m_nPort(static_cast<uint32_t>(settings.nPort)),
      m_nStation(settings.nStation),
      m_nBaudRate(settings.nBaudRate),
      m_nDataBits(settings.nDataBits),
      m_nStopBits(settings.nStopBits),
      m_nParity(settings.nParity) {}

CommSettings CProtocolSetupDlg::Settings() const noexcept {
    CommSettings settings;
    // The box takes any unsigned number and the driver keeps it as it is, without a range test.
    settings.nPort = static_cast<int32_t>(m_nPort);
    settings.nBaudRate = m_nBaudRate;
    settings.nParity = m_nParity;
    settings.nDataBits = m_nDataBits;
    settings.nStopBits = m_nStopBits;
    settings.nStation = m_nStation;
    return settings;
}

void CProtocolSetupDlg::OnInit(ui::IDialogView& view) {
    AddChoices(view, IDC_BAUD_RATE, BaudRateTable);
    // Parity shows the string table's texts, never the table's names.
    for (const SettingChoice& choice : ParityTable) {
        view.AddListEntry(IDC_PARITY, LoadText(ParityTextId(static_cast<uint16_t>(choice.nValue))),
                          choice.nValue);
    }
    AddChoices(view, IDC_DATA_BITS, DataBitsTable);
    AddChoices(view, IDC_STOP_BITS, StopBitsTable);

    // Selection looks for an entry by its code, so the lists must be filled first.
    SelectEntryWithCode(view, IDC_BAUD_RATE, m_nBaudRate);
    SelectEntryWithCode(view, IDC_PARITY, m_nParity);
    SelectEntryWithCode(view, IDC_DATA_BITS, m_nDataBits);
    SelectEntryWithCode(view, IDC_STOP_BITS, m_nStopBits);

    view.ShowNumber(IDC_PORT, m_nPort);
    view.ShowNumber(IDC_STATION, m_nStation);
}

// With no entry selected the member keeps its value. The casts undo the widening to the list's
// 32-bit codes, and the codes offered by the tables fit their fields.
void CProtocolSetupDlg::OnSelectionChange(ui::IDialogView& view, ui::ControlId list) {
    const std::optional<int32_t> code = SelectedCode(view, list);
    if (!code) return;
    switch (list) {
        case IDC_BAUD_RATE:
            m_nBaudRate = static_cast<uint32_t>(*code);
            break;
        case IDC_PARITY:
            m_nParity = static_cast<uint16_t>(*code);
            break;
        case IDC_DATA_BITS:
            m_nDataBits = static_cast<uint16_t>(*code);
            break;
        case IDC_STOP_BITS:
            m_nStopBits = static_cast<uint16_t>(*code);
            break;
        default:
            break;
    }
}

// Both boxes are read before either member changes, so a good port with a bad station leaves the
// old port in place. The station's limit of 255 is what makes the cast to eight bits lossless.
bool CProtocolSetupDlg::OnOk(ui::IDialogView& view) {
    const std::optional<uint32_t> port =
        ReadUnsignedBox(view, IDC_PORT, UINT32_MAX, resources::IDS_BAD_PORT);
    if (!port) return false;
    const std::optional<uint32_t> station =
        ReadUnsignedBox(view, IDC_STATION, UINT8_MAX, resources::IDS_BAD_STATION);
    if (!station) return false;
    m_nPort = *port;
    m_nStation = static_cast<uint8_t>(*station);
    return true;
}

}  // namespace config
