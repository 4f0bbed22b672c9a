// What both dialog forms do with their controls: read an edit box as a number the way the
// platform's dialog data exchange does, tell the user when it cannot, select the list entry that
// carries a code, and load a label from the current resource module.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/toolkit.h"

namespace config {

// A decimal integer as a dialog box holds it: blanks (space, tab) before and after, then digits.
// Unsigned texts may start with "+", never with "-"; signed texts with either. Empty text, any
// other character and values outside the range are refused; a long run of digits cannot wrap
// into the range.
std::optional<uint32_t> ParseUnsignedText(std::string_view text, uint32_t max) noexcept;
std::optional<int32_t> ParseSignedText(std::string_view text, int32_t min, int32_t max) noexcept;

// The box's number, or nothing after telling the user (string `messageId`) that the box does not
// hold one.
std::optional<uint32_t> ReadUnsignedBox(ui::IDialogView& view, ui::ControlId box, uint32_t max,
                                        unsigned messageId);
std::optional<int32_t> ReadSignedBox(ui::IDialogView& view, ui::ControlId box, int32_t min,
                                     int32_t max, unsigned messageId);

// The string from the current resource module, or "" when it has none: a missing text shows
// as an empty entry rather than stopping the dialog.
const char* LoadText(unsigned id) noexcept;

// Selects the first entry of `list` whose code, compared in `Code`'s width, equals `code`; selects
// nothing when none does.
template <class Code>
void SelectEntryWithCode(ui::IDialogView& view, ui::ControlId list, Code code) {
    const int count = view.ListCount(list);
    for (int position = 0; position < count; ++position) {
        if (static_cast<Code>(view.ListEntryCode(list, position)) == code) {
            view.SelectListEntry(list, position);
            return;
        }
    }
}

// The code of the selected entry of `list`; nothing when no entry is selected.
std::optional<int32_t> SelectedCode(ui::IDialogView& view, ui::ControlId list);

}  // namespace config
