/*
 * Runs the address dialog on five member values that start as a copy of the caller's fields.
 * OnInit fills the lists before it selects in them, since a selection is found by the code an
 * entry carries. After that, list picks go into the members as they happen, while the word box is
 * read only on an I/O type or bit pick and on OK. Fields then hands the members back, so it
 * reflects picks even if the dialog was not confirmed.
 */
#include "config/address_form.h"

#include <array>
#include <optional>

#include "config/form_controls.h"
#include "mewtocol/areas.h"
#include "resources/string_table.h"

namespace config {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The rows of `table` that have a label for `kind`, listed in the order of their label ids.
template <class Row, size_t N>
void AddOfferedRows(ui::IDialogView& view, ui::ControlId list, const Row (&table)[N],
                    uint16_t kind) {
    // One slot per table row, so the insertion below cannot run out of room.
    std::array<const Row*, N> offered{};
    size_t count = 0;
    for (const Row& row : table) {
        const uint16_t label = mewtocol::LabelFor(row, kind);
        // Label 0 marks a row that is not offered for this kind.
        if (label == 0) continue;
        size_t at = count++;
        // Insertion sort: larger labels move up one slot until the new row fits. Labels 5, 3, 4
        // become 3, 5 and then 3, 4, 5. Equal labels keep their table order.
        for (; at > 0 && mewtocol::LabelFor(*offered[at - 1], kind) > label; --at) {
            offered[at] = offered[at - 1];
        }
        offered[at] = &row;
    }
    for (size_t i = 0; i < count; ++i) {
        // The row's code goes in with the text, so later lookups do not depend on the sorted
        // position.
        view.AddListEntry(list, LoadText(mewtocol::LabelFor(*offered[i], kind)), offered[i]->nCode);
    }
}

}  // namespace

CAddressSetupDlg::CAddressSetupDlg(uint16_t kind, const AddressFields& fields) noexcept
    : m_nWord(static_cast<int16_t>(fields.nWord)),
      m_nKind(kind),
      m_nArea(fields.nArea),
      m_nBit(fields.nBit),
      m_nType(fields.nType) {}

AddressFields CAddressSetupDlg::Fields() const noexcept {
    // The cast undoes the signed view modulo 65536: -25536 becomes 40000 again.
    return AddressFields{m_nArea, static_cast<uint16_t>(m_nWord), m_nBit, m_nType};
}

void CAddressSetupDlg::OnInit(ui::IDialogView& view) {
    AddOfferedRows(view, IDC_IO_TYPE, mewtocol::AreaCodeTable, m_nKind);
    AddOfferedRows(view, IDC_DATA_TYPE, mewtocol::DataTypeTable, m_nKind);
    if (m_nKind == mewtocol::KIND_DIGITAL) {
        for (int32_t bit = 0; bit < 16; ++bit) {
            const char text[2] = {kHexDigits[bit], '\0'};
            view.AddListEntry(IDC_BIT, text, bit);
        }
        SelectEntryWithCode(view, IDC_BIT, m_nBit);
    }
    // If no entry has the code, nothing is selected and the member keeps its value, so OK hands an
    // unknown code back unchanged.
    SelectEntryWithCode(view, IDC_IO_TYPE, m_nArea);
    SelectEntryWithCode(view, IDC_DATA_TYPE, m_nType);
    ApplyBitListRule(view);
    view.ShowNumber(IDC_ADDRESS, m_nWord);
}

void CAddressSetupDlg::OnSelectionChange(ui::IDialogView& view, ui::ControlId list) {
    switch (list) {
        case IDC_IO_TYPE:
        case IDC_BIT: {
            // The pick counts even when the box does not: the box then shows the last good word.
            ReadWord(view);
            // With nothing selected the old code stays.
            if (const std::optional<int32_t> code = SelectedCode(view, list)) {
                if (list == IDC_IO_TYPE) {
                    m_nArea = static_cast<uint16_t>(*code);
                } else {
                    m_nBit = static_cast<uint16_t>(*code);
                }
            }
            // Must follow the update of m_nArea, which decides whether the bit list is usable.
            ApplyBitListRule(view);
            view.ShowNumber(IDC_ADDRESS, m_nWord);
            break;
        }
        case IDC_DATA_TYPE:
            if (const std::optional<int32_t> code = SelectedCode(view, list)) {
                m_nType = static_cast<uint16_t>(*code);
            }
            break;
        default:
            break;
    }
}

bool CAddressSetupDlg::OnOk(ui::IDialogView& view) {
    // Only the word is still outstanding here. A bit picked before the list was disabled stays in
    // m_nBit and is handed back too.
    return ReadWord(view);
}

bool CAddressSetupDlg::ReadWord(ui::IDialogView& view) {
    const std::optional<int32_t> word =
        ReadSignedBox(view, IDC_ADDRESS, INT16_MIN, INT16_MAX, resources::IDS_BAD_ADDRESS);
    if (!word) return false;
    m_nWord = static_cast<int16_t>(*word);
    return true;
}

// Timer and counter contacts have no bit; analog tags never use it. A digital tag with no I/O
// type chosen yet keeps the list usable.
void CAddressSetupDlg::ApplyBitListRule(ui::IDialogView& view) const {
    const bool enabled = m_nKind == mewtocol::KIND_DIGITAL && m_nArea != mewtocol::AREA_C &&
                         m_nArea != mewtocol::AREA_T;
    view.EnableControl(IDC_BIT, enabled);
}

}  // namespace config
