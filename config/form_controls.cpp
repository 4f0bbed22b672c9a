/*
 * Turns box text into range-checked numbers and connects the forms to list codes and resource
 * strings. Both parsers trim blanks, take off at most one sign and leave the digits to ReadDigits,
 * which works in 64 bits against a limit. The box readers add the error report, so an empty result
 * from them means the user has already been told.
 */
#include "config/form_controls.h"

#include "platform/resource.h"

namespace config {
namespace {

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The digits' value, or nothing when `digits` is empty, holds anything else or exceeds `limit`.
// Stops as soon as the value passes the limit, so that no run of digits can overflow.
std::optional<uint64_t> ReadDigits(std::string_view digits, uint64_t limit) noexcept {
    // Without this, an empty box or a lone sign would read as 0.
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // With limit 255, "2560" goes 2, 25, 256 and is refused there. The callers' limits fit in
        // 32 bits, so one more digit cannot overflow 64.
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<uint32_t> ParseUnsignedText(std::string_view text, uint32_t max) noexcept {
    text = TrimBlanks(text);
    // Only one sign is dropped; "++5" and "+ 5" then fail on their first character.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const std::optional<uint64_t> value = ReadDigits(text, max);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<int32_t> ParseSignedText(std::string_view text, int32_t min, int32_t max) noexcept {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The magnitude may reach |min| for a negative number, max for a positive one.
    const int64_t limit = negative ? -static_cast<int64_t>(min) : static_cast<int64_t>(max);
    // No number with this sign can be in range, such as "-3" with a minimum of 5. Cast to
    // unsigned, the negative limit would become huge and stop nothing.
    if (limit < 0) return std::nullopt;
    const std::optional<uint64_t> magnitude = ReadDigits(text, static_cast<uint64_t>(limit));
    if (!magnitude) return std::nullopt;
    // Negated in 64 bits, because the magnitude 2147483648 has no positive 32-bit form.
    const int64_t value =
        negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
    // The limit checked only the end on the sign's side: "3" passes a maximum of 10 but must still
    // fail a minimum of 5.
    if (value < min || value > max) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<uint32_t> ReadUnsignedBox(ui::IDialogView& view, ui::ControlId box, uint32_t max,
                                        unsigned messageId) {
    const std::optional<uint32_t> value = ParseUnsignedText(view.BoxText(box), max);
    if (!value) view.ReportBadNumber(box, LoadText(messageId));
    return value;
}

std::optional<int32_t> ReadSignedBox(ui::IDialogView& view, ui::ControlId box, int32_t min,
                                     int32_t max, unsigned messageId) {
    const std::optional<int32_t> value = ParseSignedText(view.BoxText(box), min, max);
    if (!value) view.ReportBadNumber(box, LoadText(messageId));
    return value;
}

const char* LoadText(unsigned id) noexcept {
    const char* text = platform::LoadResourceString(id);
    return text != nullptr ? text : "";
}

std::optional<int32_t> SelectedCode(ui::IDialogView& view, ui::ControlId list) {
    const int position = view.ListSelection(list);
    // A negative position means no selection, so there is no entry to ask for a code.
    if (position < 0) return std::nullopt;
    return view.ListEntryCode(list, position);
}

}  // namespace config
