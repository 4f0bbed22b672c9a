#include "mewtocol/notation.h"

#include "mewtocol/address.h"

namespace mewtocol {
namespace {

enum class Form { kWord, kBitContact, kContact };

struct Prefix {
    const char* letters;  // the maker's, upper case
    const char* area;     // the driver's area name
    Form form;
};

// Longest first, so that "LD" and "WR" are found before "L" and "R".
constexpr Prefix kPrefixes[] = {
    {"WX", "X", Form::kWord},      {"WY", "Y", Form::kWord},      {"WR", "R", Form::kWord},
    {"WL", "L", Form::kWord},      {"DT", "D", Form::kWord},      {"LD", "LD", Form::kWord},
    {"FL", "F", Form::kWord},      {"SV", "SV", Form::kWord},     {"EV", "EV", Form::kWord},
    {"X", "X", Form::kBitContact}, {"Y", "Y", Form::kBitContact}, {"R", "R", Form::kBitContact},
    {"L", "L", Form::kBitContact}, {"T", "T", Form::kContact},    {"C", "C", Form::kContact},
};

// ASCII only, whatever the locale: <cctype> would take bytes of other characters for blanks or
// letters in some.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}
char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string WithoutLeadingZeros(std::string digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// The data type after the number: "", ":TYPE" or "TYPE"; BIT when there is none and the place is
// a contact. Empty when it names no type.
std::string TypeAfter(std::string_view rest, Form form) {
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    if (rest.empty()) return form == Form::kWord ? "U16" : "BIT";
    const std::string name(rest);
    if (FindDataType(name) == TYPE_NONE) return "";
    if ((form == Form::kWord) == (name == "BIT")) return "";
    return name;
}

}  // namespace

std::optional<std::string> TranslateMakerAddress(std::string_view text, bool* namesType) {
    // A blank between number and type is a separator, like ':'; inside the number it is not.
    std::string_view trimmed = text;
    while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
    std::string upper;
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (IsBlank(c)) {
            if (!upper.empty() && upper.back() != ':') upper += ':';
            continue;
        }
        upper += ToUpper(c);
    }
    for (const Prefix& prefix : kPrefixes) {
        const std::string_view letters = prefix.letters;
        if (upper.compare(0, letters.size(), letters) != 0) continue;
        const std::string_view body = std::string_view(upper).substr(letters.size());
        size_t end = 0;
        while (end < body.size() && IsDigit(body[end])) ++end;
        // The bit digit of a relay contact may be A to F.
        if (prefix.form == Form::kBitContact && end < body.size() && IsHexDigit(body[end]) &&
            (end + 1 == body.size() || body[end + 1] == ':')) {
            ++end;
        }
        if (end == 0) return std::nullopt;
        const std::string number(body.substr(0, end));
        const std::string type = TypeAfter(body.substr(end), prefix.form);
        if (type.empty()) return std::nullopt;
        if (namesType) *namesType = end < body.size();
        const std::string area = prefix.area;
        if (prefix.form == Form::kBitContact) {
            const std::string word = number.size() > 1 ? number.substr(0, number.size() - 1) : "0";
            if (word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            return area + ":" + WithoutLeadingZeros(word) + "." + number.back() + ":" + type;
        }
        return area + ":" + WithoutLeadingZeros(number) + ":" + type;
    }
    return std::nullopt;
}

}  // namespace mewtocol
