// The controller maker's own notation of a place ("DT100", "WR5", "R10F", "T5") in the driver's
// address form ("D:100:U16", "R:5:U16", "R:10.F:BIT", "T:5:BIT"). Pure; an object file of its
// own, which the plug-in never links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mewtocol {

// The driver's form of `text` when it is in the maker's notation, else nothing. Letter case and
// blanks around do not matter. Words: WX, WY, WR, WL (relay words), DT (D), LD, FL (F), SV, EV
// and a decimal number, U16 unless a data type follows (":FLOAT", " I32" or "FLOAT" right after
// the number). Contacts: X, Y, R, L and a decimal word number whose last digit, hexadecimal,
// is the bit ("X1A" word 1 bit A, "Y5" word 0 bit 5); T and C and a decimal contact number; a
// type after a contact can only be BIT. "LD5" is the word LD5, never the contact L0.D followed
// by "5". Ranges are not checked here: the address check does that on the result.
// `namesType`, when given, tells whether the text named the data type itself rather than taking
// the word's U16 or the contact's BIT.
std::optional<std::string> TranslateMakerAddress(std::string_view text, bool* namesType = nullptr);

}  // namespace mewtocol
