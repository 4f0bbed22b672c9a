// Code page 936 through glibc's iconv, to the encoding of the locale.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>

#include "hostcore/text.h"

namespace korvelhost {

std::string ConvertFromCp936(std::string_view text, const std::string& toCode) {
    iconv_t cd = ::iconv_open(toCode.c_str(), "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // No converter: keep ASCII, mark the rest.
        std::string out;
        for (char ch : text) out += static_cast<unsigned char>(ch) < 0x80 ? ch : '?';
        return out;
    }
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (not CP936, or not showable in the target) or EINVAL (cut-off character):
        // skip one character of the input. A lead byte and its trail byte count as one.
        size_t skip = 1;
        if (errno == EILSEQ && inLeft >= 2 && static_cast<unsigned char>(*in) >= 0x81 &&
            static_cast<unsigned char>(*in) <= 0xFE && static_cast<unsigned char>(in[1]) >= 0x40) {
            skip = 2;
        }
        if (errno == EINVAL) skip = inLeft;
        in += skip;
        inLeft -= skip;
        out += '?';
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    ::iconv_close(cd);
    return out;
}

namespace {

// The whole of `text` through iconv; nothing at the first sequence it cannot convert, whose
// offset goes to `badOffset`.
std::optional<std::string> ConvertStrictly(std::string_view text, const char* from, const char* to,
                                           size_t* badOffset) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (badOffset) *badOffset = 0;
        return std::nullopt;
    }
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t r = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    ::iconv_close(cd);
    if (ok) return out;
    if (badOffset) *badOffset = text.size() - inLeft;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Utf8ToCp936(std::string_view text) {
    return ConvertStrictly(text, "UTF-8", "CP936", nullptr);
}

std::optional<std::string> Cp936ToUtf8(std::string_view text, size_t* badOffset) {
    return ConvertStrictly(text, "CP936", "UTF-8", badOffset);
}

std::string Cp936ToTerminal(std::string_view text) {
    const char* codeset = ::nl_langinfo(CODESET);
    return ConvertFromCp936(text, codeset && *codeset ? codeset : "ANSI_X3.4-1968");
}

}  // namespace korvelhost
