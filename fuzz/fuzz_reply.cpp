// Arbitrary bytes as a received reply: ValidateReply must never read outside them, must accept
// only what is exactly one well-formed frame, and DecodeDataField must give values in range.
// The first 8 bytes also serve as a double for EncodeDataField (NaN, infinities, huge values).
// The classification of an exchange must agree with the reply check, and the bytes read as a
// command frame must give a reply shape only for a command a builder makes.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mewtocol/codec.h"
#include "mewtocol/codes.h"
#include "mewtocol/exchange.h"

using namespace mewtocol;

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_reply: %s\n", what);
        std::abort();
    }
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char Upper(char c) {
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Decodes `chars` (exactly 4 or 8 hex characters, in a block of that size) with every type and
// checks range and that encoding gives the same characters back in uppercase.
void CheckDecode(const char* chars, size_t n) {
    const auto block = std::make_unique<char[]>(n);
    std::memcpy(block.get(), chars, n);
    const uint16_t types[] = {TYPE_U16, TYPE_I16, TYPE_U32, TYPE_I32, TYPE_FLOAT};
    for (const uint16_t type : types) {
        if ((n == 8) != IsTwoWordType(type)) continue;
        const double value = DecodeDataField(block.get(), type);
        switch (type) {
            case TYPE_U16:
                Require(value >= 0 && value <= 65535, "U16 range");
                break;
            case TYPE_I16:
                Require(value >= -32768 && value <= 32767, "I16 range");
                break;
            case TYPE_U32:
                Require(value >= 0 && value <= 4294967295.0, "U32 range");
                break;
            case TYPE_I32:
                Require(value >= -2147483648.0 && value <= 2147483647.0, "I32 range");
                break;
            default:
                break;
        }
        if (type != TYPE_FLOAT) Require(value == std::trunc(value), "integer type gave fraction");
        if (std::isnan(value)) continue;  // NaN is written as 0 by design
        const DataField field = EncodeDataField(value, type);
        Require(field.nChars == n, "encoded length");
        for (size_t i = 0; i < n; ++i) Require(field.chars[i] == Upper(chars[i]), "round trip");
    }
    // No character is read for the other types: an empty block would trip AddressSanitizer.
    const auto empty = std::make_unique<char[]>(0);
    Require(DecodeDataField(empty.get(), TYPE_BIT) == 0.0, "BIT decodes to 0");
    Require(DecodeDataField(empty.get(), 7) == 0.0, "unknown type decodes to 0");
}

void CheckAccepted(std::string_view reply, uint8_t station, std::string_view echo, size_t dataChars,
                   DataForm form) {
    Require(reply.size() == echo.size() + dataChars + 7, "accepted length");
    Require(reply.substr(4, echo.size()) == echo, "accepted echo");
    Require(reply.back() == FRAME_END, "accepted terminator");
    const char* data = reply.data() + 4 + echo.size();
    if (form == DataForm::kContacts) {
        for (size_t i = 0; i < dataChars; ++i) {
            Require(data[i] == '0' || data[i] == '1', "accepted contact state not 0 or 1");
        }
    }
    for (size_t i = 0; i < dataChars; ++i) Require(IsHex(data[i]), "accepted non-hex data");
    for (size_t i = 0; i + 4 <= dataChars; i += 4) CheckDecode(data + i, 4);
    for (size_t i = 0; i + 8 <= dataChars; i += 4) CheckDecode(data + i, 8);

    // One changed character never passes, except the case of a BCC letter; neither does a cut
    // or an extra character.
    if (reply.size() > 128) return;
    const size_t bccAt = reply.size() - 3;
    for (size_t i = 0; i < reply.size(); ++i) {
        for (const unsigned mask : {0x01u, 0x20u, 0x80u}) {
            std::string bad(reply);
            bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ mask);
            const bool harmless =
                mask == 0x20u && (i == bccAt || i == bccAt + 1) &&
                ((reply[i] >= 'A' && reply[i] <= 'F') || (reply[i] >= 'a' && reply[i] <= 'f'));
            Require(ValidateReply(bad, station, echo, dataChars, form).Ok() == harmless,
                    "changed character accepted");
        }
    }
    Require(!ValidateReply(reply.substr(0, reply.size() - 1), station, echo, dataChars, form).Ok(),
            "cut reply accepted");
    Require(!ValidateReply(std::string(reply) + '\r', station, echo, dataChars, form).Ok(),
            "extra character accepted");
}

void Check(std::string_view reply, uint8_t station, std::string_view echo, size_t dataChars,
           DataForm form = DataForm::kWords) {
    // An exact-size heap copy, so that any read outside the reply is caught.
    const auto copy = std::make_unique<char[]>(reply.size());
    std::memcpy(copy.get(), reply.data(), reply.size());
    const std::string_view exact(copy.get(), reply.size());

    const ReplyCheck check = ValidateReply(exact, station, echo, dataChars, form);
    Require(check.error == ReplyError::kErrorReply || check.nErrorCode == 0, "stray error code");
    if (check.error == ReplyError::kErrorReply) {
        Require(exact.size() == 9 && exact[3] == '!', "error reply shape");
        Require(check.nErrorCode < 100, "error code not two digits");
    }
    if (check.Ok()) CheckAccepted(exact, station, echo, dataChars, form);
    // Contact states are hexadecimal digits too: a reply fit for contacts is fit for words.
    if (check.Ok() && form == DataForm::kContacts) {
        Require(ValidateReply(exact, station, echo, dataChars).Ok(), "contacts but not words");
    }

    if (echo.size() != 2) return;
    ExpectedReply expected;
    expected.nStation = station;
    expected.echo[0] = echo[0];
    expected.echo[1] = echo[1];
    expected.nDataChars = static_cast<uint16_t>(dataChars);
    expected.form = form;
    for (const bool inTime : {true, false}) {
        const ExchangeVerdict verdict = ClassifyExchange(expected, exact, inTime);
        Require((verdict.kind == FailureKind::kNone) == (check.Ok() && inTime),
                "classification disagrees with the reply check");
        Require((verdict.kind == FailureKind::kControllerError) ==
                    (check.error == ReplyError::kErrorReply),
                "controller error not classified as such");
        Require(verdict.nControllerCode == check.nErrorCode, "classified code");
        Require(verdict.nReceived == exact.size() || exact.size() > 0xFFFF, "received count");
        (void)ExchangeParticulars(verdict, exact);
    }
}

// The bytes as a command frame: a reply shape only for a text a builder makes again.
void CheckCommand(std::string_view bytes) {
    const auto copy = std::make_unique<char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    const std::string_view exact(copy.get(), bytes.size());
    const std::optional<ExpectedReply> reply = ExpectedReplyOfFrame(exact);
    if (!reply) return;
    const std::optional<CommandTarget> target = ReadCommandText(CommandTextOfFrame(exact));
    Require(target.has_value(), "a reply shape without a command");
    const AreaInfo* area = FindArea(target->nArea);
    Require(area != nullptr, "a command of no area");
    if (target->op == CommandOp::kReadWords) {
        const Command again = ReadBlockCommand(*area, target->nStart, target->nEnd);
        Require(again.Text() == CommandTextOfFrame(exact), "a block read no builder makes");
        Require(again.nReplyData == reply->nDataChars, "block read reply length");
    }
    if (target->op == CommandOp::kReadContacts) {
        const Command again = ReadContactsCommand(*area, target->contacts, target->nContacts);
        Require(again.Text() == CommandTextOfFrame(exact), "a contacts read no builder makes");
        Require(again.nReplyData == reply->nDataChars, "contacts read reply length");
    }
}

// What the data field of `value` must hold, worked out with exact floating-point arithmetic
// instead of integer conversions: truncation, saturation beyond 64 bits, NaN as 0.
double ExpectedInteger(double value, uint16_t type) {
    const bool wide = type == TYPE_U32 || type == TYPE_I32;
    const double modulus = wide ? 4294967296.0 : 65536.0;
    double bits = 0;
    if (std::isnan(value)) {
        bits = 0;
    } else if (value >= 0x1p63) {
        bits = modulus - 1;  // INT64_MAX: all low bits set
    } else if (value < -0x1p63) {
        bits = 0;  // INT64_MIN: no low bits set
    } else {
        bits = std::fmod(std::trunc(value), modulus);
        if (bits < 0) bits += modulus;
    }
    if ((type == TYPE_I16 || type == TYPE_I32) && bits >= modulus / 2) bits -= modulus;
    return bits;
}

void CheckEncode(double value) {
    for (uint16_t type = 0; type <= 7; ++type) {
        const DataField field = EncodeDataField(value, type);
        Require(field.nChars == (type == TYPE_U16 || type == TYPE_I16 ? 4
                                 : IsTwoWordType(type)                ? 8
                                                                      : 0),
                "encoded length");
        Require(field.nWords * 4 == field.nChars, "encoded word count");
        for (size_t i = 0; i < field.nChars; ++i) {
            Require(IsHex(field.chars[i]) && Upper(field.chars[i]) == field.chars[i],
                    "encoded digit");
        }
        if (field.nChars == 0) continue;
        const auto block = std::make_unique<char[]>(field.nChars);
        std::memcpy(block.get(), field.chars, field.nChars);
        const double back = DecodeDataField(block.get(), type);
        if (type != TYPE_FLOAT) {
            Require(back == ExpectedInteger(value, type), "encoded integer");
        } else if (std::isnan(value)) {
            Require(back == 0 && !std::signbit(back), "NaN not written as 0");
        } else if (std::fabs(value) <= FLT_MAX) {
            Require(back == static_cast<double>(static_cast<float>(value)), "encoded float");
        } else {
            // Beyond the largest float: that float or infinity, with the sign kept.
            Require(std::fabs(back) == static_cast<double>(FLT_MAX) || std::isinf(back),
                    "encoded float overflow");
            Require(std::signbit(back) == std::signbit(value), "encoded float sign");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(bytes), size);

    CheckCommand(reply);
    // Fixed expectations of the driver's own transactions.
    Check(reply, 1, "RD", 4);
    Check(reply, 1, "RD", 8);
    Check(reply, 1, "RC", 4);
    Check(reply, 1, "RC", 1, DataForm::kContacts);
    Check(reply, 1, "RC", 8, DataForm::kContacts);
    Check(reply, 1, "WD", 0);
    Check(reply, 100, "RD", 4);  // can never be accepted

    // Expectations taken from the input itself, so that seeds of real frames reach the accepting
    // path: station from the station digits, echo from positions 4-5, data up to the BCC.
    if (size >= 4) {
        const auto station = static_cast<uint8_t>((bytes[1] - '0') * 10 + (bytes[2] - '0'));
        const std::string_view echo = size >= 6 ? reply.substr(4, 2) : std::string_view();
        const size_t dataChars = size >= 9 ? size - 9 : 0;
        Check(reply, station, echo, dataChars);
        Check(reply, station, echo, dataChars, DataForm::kContacts);
        Check(reply, station, echo.substr(0, echo.size() / 2), dataChars + 1);
    }

    // The decoder alone on raw bytes, which need not be hexadecimal.
    if (size >= 8) {
        const auto block = std::make_unique<char[]>(8);
        std::memcpy(block.get(), bytes, 8);
        const double u32 = DecodeDataField(block.get(), TYPE_U32);
        Require(u32 >= 0 && u32 <= 4294967295.0, "raw U32 range");
        (void)DecodeDataField(block.get(), TYPE_FLOAT);
        double value = 0;
        std::memcpy(&value, bytes, sizeof value);
        CheckEncode(value);
    }
    if (size >= 4) {
        const auto block = std::make_unique<char[]>(4);
        std::memcpy(block.get(), bytes, 4);
        const double i16 = DecodeDataField(block.get(), TYPE_I16);
        Require(i16 >= -32768 && i16 <= 32767, "raw I16 range");
    }
    return 0;
}
