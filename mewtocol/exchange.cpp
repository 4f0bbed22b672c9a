// Commands read back from their text, the replies they expect, and why an exchange failed.
#include "mewtocol/exchange.h"

#include <algorithm>
#include <cstdio>

namespace mewtocol {
namespace {

// String-table ids: the kinds from 33 on in their order, the controller's codes from 50 on.
constexpr unsigned kFirstKindStringId = 33;
// The nine codes take the ids 50 to 58. The kinds start at 33, so at most 17 of them (33 to 49)
// fit before the two ranges would meet.
constexpr unsigned kFirstCodeStringId = 50;
// The codes the controller defines, in the order of their string ids.
constexpr uint8_t kControllerCodes[] = {27, 40, 41, 42, 43, 53, 60, 61, 63};

bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
// Upper case only: ReadCommandText refuses a word write whose data digits are in lower case.
bool IsHex(char c) noexcept {
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

// A fixed-width decimal field at the front of `text`, which it consumes.
std::optional<uint16_t> TakeDecimal(std::string_view& text, size_t width) noexcept {
    // Every failure returns before `text` is changed, so the caller's view moves only past a field
    // that was read whole.
    if (text.size() < width) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        if (!IsDigit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    // A field of five digits can hold more than 16 bits: "65536" is refused here instead of
    // wrapping to word 0.
    if (value > 0xFFFF) return std::nullopt;
    text.remove_prefix(width);
    return static_cast<uint16_t>(value);
}

// Letters and start and end word of a word command of some area, as FormatWordCommand writes
// them; `rest` is what follows the end word.
std::optional<CommandTarget> ReadWordCommand(std::string_view text, bool write,
                                             std::string_view& rest) noexcept {
    // The first area whose letters begin the text decides. A bad field after them ends the search
    // instead of trying the next area, so letters that are a prefix of another area's letters
    // would hide a later row of the table.
    for (const AreaInfo& area : AreaCodeTable) {
        const WordCommand& letters = write ? area.write : area.read;
        if (!letters.Exists() || !text.starts_with(letters.szLetters)) continue;
        std::string_view fields = text.substr(std::string_view(letters.szLetters).size());
        // The two fields follow each other without a separator, each as wide as this command's own
        // field width. With a width of 5, "0010000102" gives the words 100 and 102. The second
        // call starts where the first one left `fields`.
        const std::optional<uint16_t> start = TakeDecimal(fields, letters.nFieldWidth);
        const std::optional<uint16_t> end = TakeDecimal(fields, letters.nFieldWidth);
        // An end before the start is refused here, and the word counts computed later as end -
        // start + 1 rely on that.
        if (!start || !end || *end < *start || *end > letters.MaxWord()) return std::nullopt;
        // Set only on success. The caller decides what may follow the end word: nothing for a
        // read, the data for a write.
        rest = fields;
        CommandTarget target;
        target.op = write ? CommandOp::kWriteWords : CommandOp::kReadWords;
        target.nArea = area.nCode;
        target.nStart = *start;
        target.nEnd = *end;
        return target;
    }
    return std::nullopt;
}

// One contact at the front of `text`: the contact code, then the word in 3 digits and the bit in
// 1 hex digit, or (`byNumber` for contact reads in the timer and counter areas) the number in 4.
std::optional<std::pair<uint16_t, ContactRef>> TakeContact(std::string_view& text,
                                                           bool write) noexcept {
    // Both the command's direction and the area choose the form, and `text` moves past the contact
    // only when all of it was read, so repeated calls walk through a list of contacts.
    if (text.empty()) return std::nullopt;
    const auto area =
        std::find_if(std::begin(AreaCodeTable), std::end(AreaCodeTable), [&](const AreaInfo& a) {
            // Areas without contacts carry no code: a NUL is none.
            return a.cContact != '\0' && a.cContact == text[0];
        });
    if (area == std::end(AreaCodeTable)) return std::nullopt;
    std::string_view fields = text.substr(1);
    ContactRef contact{};
    // The same four characters mean different things in the two forms: "0012" is contact number 12
    // here, but word 1, bit 2 in the other branch. A write takes the word and bit form even in an
    // area whose contacts are read by number. In the number form nBit stays 0 and means nothing.
    if (area->bContactRead && !write) {
        const std::optional<uint16_t> number = TakeDecimal(fields, 4);
        if (!number) return std::nullopt;
        contact.nWord = *number;
    } else {
        const std::optional<uint16_t> word = TakeDecimal(fields, 3);
        if (!word || fields.empty() || !IsHex(fields[0])) return std::nullopt;
        contact.nWord = *word;
        contact.nBit = HexDigitValue(fields[0]);
        fields.remove_prefix(1);
    }
    text = fields;
    return std::pair{area->nCode, contact};
}

// Reads the three letters, then the contacts one after another with TakeContact, and at last
// requires that exactly the right characters are left: one state digit for a write, none for a
// read.
std::optional<CommandTarget> ReadContactCommand(std::string_view text) noexcept {
    CommandTarget target;
    const bool write = text.starts_with("WCS");
    size_t count = 1;
    if (text.starts_with("RCP")) {
        // The count is a single digit from 2 up to MAX_CONTACTS_PER_READ, so "RCP1" is refused:
        // one contact is read with RCS. The upper bound also limits how many entries of
        // target.contacts the loop below fills.
        if (text.size() < 4 || text[3] < '2' || text[3] > '0' + MAX_CONTACTS_PER_READ) {
            return std::nullopt;
        }
        count = static_cast<size_t>(text[3] - '0');
        text.remove_prefix(4);
    } else if (write || text.starts_with("RCS")) {
        text.remove_prefix(3);
    } else {
        return std::nullopt;
    }
    target.op = write ? CommandOp::kWriteContact : CommandOp::kReadContacts;
    for (size_t i = 0; i < count; ++i) {
        const auto contact = TakeContact(text, write);
        // A target holds one area for all its contacts, so a list that mixes areas is refused. The
        // first contact sets the area and has nothing to be compared with.
        if (!contact || (i > 0 && contact->first != target.nArea)) return std::nullopt;
        target.nArea = contact->first;
        target.contacts[target.nContacts++] = contact->second;
    }
    if (write) {
        // After the contact of a write exactly one character must be left, the state to write. It
        // is checked but not kept in the target.
        if (text.size() != 1 || (text[0] != '0' && text[0] != '1')) return std::nullopt;
        return target;
    }
    return text.empty() ? std::optional(target) : std::nullopt;
}

// Starts a verdict with its kind and the received length, which is held at 65535 instead of
// wrapping when more bytes are passed in.
ExchangeVerdict Verdict(FailureKind kind, std::string_view received) noexcept {
    ExchangeVerdict verdict;
    verdict.kind = kind;
    verdict.nReceived = static_cast<uint16_t>(std::min<size_t>(received.size(), 0xFFFF));
    return verdict;
}

// Characters that are not there become NUL, which is how Two later knows how many to show.
void CopyTwo(char (&dest)[2], std::string_view from) noexcept {
    dest[0] = from.size() > 0 ? from[0] : '\0';
    dest[1] = from.size() > 1 ? from[1] : '\0';
}

std::string Quoted(std::string_view bytes) {
    return "\"" + FormatFrameText(bytes) + "\"";
}

// The counterpart of CopyTwo: the length comes from the NULs it filled in, so a trailing NUL
// counts as an absent character. A reply cut after one station digit is shown as that one digit.
std::string_view Two(const char (&chars)[2]) noexcept {
    return {chars, chars[1] != '\0' ? 2u : chars[0] != '\0' ? 1u : 0u};
}

}  // namespace

// Without a default case, a compiler that warns about unhandled enumerators points out a kind that
// was added to the enum but not here. A value outside the enum falls through to "unknown".
std::string_view FailureKindId(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::kNone:
            return "none";
        case FailureKind::kNothingSent:
            return "nothing_sent";
        case FailureKind::kNoReply:
            return "no_reply";
        case FailureKind::kIncomplete:
            return "incomplete";
        case FailureKind::kControllerError:
            return "controller_error";
        case FailureKind::kWrongStation:
            return "wrong_station";
        case FailureKind::kWrongEcho:
            return "wrong_echo";
        case FailureKind::kBadLength:
            return "bad_length";
        case FailureKind::kNotHex:
            return "not_hex";
        case FailureKind::kNotContact:
            return "not_contact";
        case FailureKind::kBadBcc:
            return "bad_bcc";
        case FailureKind::kNoTerminator:
            return "no_cr";
        case FailureKind::kNotAFrame:
            return "not_a_frame";
        case FailureKind::kLate:
            return "late";
        case FailureKind::kOutOfStep:
            return "out_of_step";
        case FailureKind::kUnknownCommand:
            return "unknown_command";
    }
    return "unknown";
}

std::string_view FailureKindText(FailureKind kind) noexcept {
    switch (kind) {
        case FailureKind::kNone:
            return "no failure";
        case FailureKind::kNothingSent:
            return "nothing was sent";
        case FailureKind::kNoReply:
            return "no reply within the time-out";
        case FailureKind::kIncomplete:
            return "incomplete reply within the time-out";
        case FailureKind::kControllerError:
            return "refused by the controller";
        case FailureKind::kWrongStation:
            return "reply from another station";
        case FailureKind::kWrongEcho:
            return "reply to another command";
        case FailureKind::kBadLength:
            return "reply of the wrong length";
        case FailureKind::kNotHex:
            return "reply data not hexadecimal";
        case FailureKind::kNotContact:
            return "reply contact state not 0 or 1";
        case FailureKind::kBadBcc:
            return "reply failed its check code (BCC)";
        case FailureKind::kNoTerminator:
            return "reply without CR at its end";
        case FailureKind::kNotAFrame:
            return "not a reply frame";
        case FailureKind::kLate:
            return "reply complete only after the time-out";
        case FailureKind::kOutOfStep:
            return "an earlier reply still owed did not come: nothing sent";
        case FailureKind::kUnknownCommand:
            return "a command frame the driver does not build";
    }
    return "unknown failure";
}

// Knows the same nine codes as kControllerCodes; a code added to one belongs in the other too. For
// other codes the view is empty, which a caller has to expect.
std::string_view ControllerErrorText(uint8_t code) noexcept {
    switch (code) {
        case 27:
            return "frame too long";
        case 40:
            return "BCC error (the command arrived with a wrong check code)";
        case 41:
            return "format error";
        case 42:
            return "command not supported";
        case 43:
            return "multi-frame procedure error";
        case 53:
            return "busy";
        case 60:
            return "parameter error (a contact or area code the command does not take)";
        case 61:
            return "data error (a word number, range or data the controller does not take)";
        case 63:
            return "mode error";
        default:
            return {};
    }
}

// These are the codes for which CEngine::ReadBlock narrows a block down to the words refused on
// their own, so a code added here makes the engine send further reads after it. Code 63 (mode
// error) gives false as well.
bool RefusesRequest(uint8_t code) noexcept {
    // 40 (check code) and 53 (busy) are the line's and the controller's state; 41, 43 and 27 say
    // the frame itself was damaged or cut, which sending it again may mend.
    return code == 42 || code == 60 || code == 61;
}

// A reply from another station counts as silence too, because the station that was asked has not
// answered. An incomplete reply does not: something did come.
bool IsSilence(FailureKind kind) noexcept {
    return kind == FailureKind::kNoReply || kind == FailureKind::kOutOfStep ||
           kind == FailureKind::kWrongStation;
}

unsigned FailureKindStringId(FailureKind kind) noexcept {
    // The range test takes kUnknownCommand for the last kind, so a kind placed after it would get
    // 0, the same as no failure.
    if (kind == FailureKind::kNone || kind > FailureKind::kUnknownCommand) return 0;
    // kNone has no string, hence the 1 taken off: the kind of value 1 gets id 33.
    return kFirstKindStringId + static_cast<unsigned>(kind) - 1;
}

unsigned ControllerErrorStringId(uint8_t code) noexcept {
    const auto* found = std::find(std::begin(kControllerCodes), std::end(kControllerCodes), code);
    if (found == std::end(kControllerCodes)) return 0;
    // The id follows from the position in the table: code 53 is at index 5 and gets 55. Reordering
    // the table would attach the codes to other strings.
    return kFirstCodeStringId + static_cast<unsigned>(found - std::begin(kControllerCodes));
}

// ---------------------------------------------------------------------------------------------
std::optional<CommandTarget> ReadCommandText(std::string_view text) noexcept {
    // Tested before the word commands, because these texts also begin with R or W and would
    // otherwise be looked up among the word commands' letters.
    if (text.starts_with("RCS") || text.starts_with("RCP") || text.starts_with("WCS")) {
        return ReadContactCommand(text);
    }
    std::string_view rest;
    if (text.starts_with("R")) {
        std::optional<CommandTarget> target = ReadWordCommand(text, false, rest);
        // A read carries nothing after its end word; a character left over makes it a text this
        // driver does not know.
        return target && rest.empty() ? target : std::nullopt;
    }
    if (text.starts_with("W")) {
        std::optional<CommandTarget> target = ReadWordCommand(text, true, rest);
        if (!target) return std::nullopt;
        // Counted in size_t, so that the range 0 to 65535 gives 65536 words and not 0. Each word
        // needs four hex digits: a write of words 100 to 102 must carry exactly 12.
        const size_t words = size_t{target->nEnd} - target->nStart + 1;
        if (rest.size() != 4 * words || !std::all_of(rest.begin(), rest.end(), IsHex)) {
            return std::nullopt;
        }
        return target;
    }
    return std::nullopt;
}

// Tells whether a read touches the place of a tag. Partial overlap is enough for word reads, and
// the write commands never count as reading.
bool CommandReads(const CommandTarget& target, uint16_t kind, uint16_t area, uint16_t word,
                  uint16_t type) noexcept {
    if (target.nArea != area) return false;
    if (target.op == CommandOp::kReadWords) {
        // A 32-bit analog value also occupies the next word. Held in words 9 and 10, it is touched
        // by a read of 10 to 12, since 9 <= 12 and 10 >= 10. The sum is made in 32 bits so that
        // word 65535 does not wrap to 0.
        const uint32_t last = uint32_t{word} + (kind == KIND_ANALOG && IsTwoWordType(type) ? 1 : 0);
        return word <= target.nEnd && last >= target.nStart;
    }
    const AreaInfo* info = FindArea(area);
    // Contact reads match only digital tags in areas whose contacts are read by number. There
    // TakeContact has put the contact number in nWord, which is what the comparison below relies
    // on.
    if (target.op != CommandOp::kReadContacts || kind != KIND_DIGITAL || info == nullptr ||
        !info->bContactRead) {
        return false;
    }
    return std::any_of(target.contacts, target.contacts + target.nContacts,
                       [&](const ContactRef& c) { return c.nWord == word; });
}

// For an area named N, words 5 to 7 become "N5-N7" and a single word "N5". Contacts are listed
// with blanks between them, as in "N1.2 N3.0". An area code that is not in the table is shown as
// "?".
std::string CommandPlace(const CommandTarget& target) {
    const AreaInfo* area = FindArea(target.nArea);
    const std::string name = area != nullptr ? area->szName : "?";
    if (target.op == CommandOp::kReadWords || target.op == CommandOp::kWriteWords) {
        std::string place = name + std::to_string(target.nStart);
        if (target.nEnd != target.nStart) place += "-" + name + std::to_string(target.nEnd);
        return place;
    }
    // The same choice of form as in TakeContact: for contacts read by number the bit was never
    // read, so it is left out of the text.
    const bool byNumber =
        area != nullptr && area->bContactRead && target.op == CommandOp::kReadContacts;
    std::string place;
    for (uint8_t i = 0; i < target.nContacts; ++i) {
        const ContactRef& c = target.contacts[i];
        if (i > 0) place += ' ';
        place += name + std::to_string(c.nWord);
        if (!byNumber) place += std::string(".") + HexDigitChar(static_cast<uint8_t>(c.nBit));
    }
    return place;
}

std::optional<ExpectedReply> ExpectedReplyOf(std::string_view text, uint8_t station) noexcept {
    const std::optional<CommandTarget> target = ReadCommandText(text);
    if (!target) return std::nullopt;
    ExpectedReply reply;
    reply.nStation = station;
    // Indexing two characters relies on ReadCommandText having accepted the text: a contact
    // command begins with three letters, and a word command has two number fields after its own.
    reply.echo[0] = text[0];
    reply.echo[1] = text[1];
    switch (target->op) {
        case CommandOp::kReadWords:
            // Four hex digits come back for each word, so a read of words 100 to 102 expects 12
            // data characters.
            reply.nDataChars = static_cast<uint16_t>(4u * (target->nEnd - target->nStart + 1u));
            break;
        case CommandOp::kReadContacts:
            reply.nDataChars = target->nContacts;
            reply.form = DataForm::kContacts;
            break;
        case CommandOp::kWriteWords:
        case CommandOp::kWriteContact:
            break;  // acknowledged by the echo alone
    }
    return reply;
}

// | 0 '%' | 1-2 station | 3 '#' | 4.. text | BCC, 2 characters | CR |
std::string_view CommandTextOfFrame(std::string_view frame) noexcept {
    // The shortest frame accepted has 9 characters: 4 before the text, 2 of text and 3 after it.
    // The station must be two digits because ExpectedReplyOfFrame computes its number from them.
    if (frame.size() < 4 + 2 + 3 || frame[0] != FRAME_START || frame[3] != '#' ||
        frame.back() != FRAME_END || !IsDigit(frame[1]) || !IsDigit(frame[2])) {
        return {};
    }
    // Cuts off the 4 characters in front and the 3 behind, check code and CR: a frame of 17
    // characters holds a text of 10. The check code itself is not compared here.
    return frame.substr(4, frame.size() - 4 - 3);
}

std::optional<ExpectedReply> ExpectedReplyOfFrame(std::string_view frame) noexcept {
    const std::string_view text = CommandTextOfFrame(frame);
    if (text.empty()) return std::nullopt;
    // A text that is not empty means the frame has passed the checks of CommandTextOfFrame, so
    // both station characters exist and are digits: "07" gives 7.
    return ExpectedReplyOf(text, static_cast<uint8_t>((frame[1] - '0') * 10 + (frame[2] - '0')));
}

// ---------------------------------------------------------------------------------------------
ExchangeVerdict ClassifyExchange(const ExpectedReply& expected, std::string_view received,
                                 bool inTime) noexcept {
    // ValidateReply finds what is wrong; the rest turns its answer into a verdict and picks out
    // the characters that show the difference. No bytes at all is settled first, so the code below
    // may call received.back().
    if (received.empty()) return Verdict(FailureKind::kNoReply, received);
    // Needed only for the length cases: an error reply has a fixed length, whatever data the
    // command asked for.
    const bool errorReply = received.size() > 3 && received[3] == '!';
    const ReplyCheck check = ValidateReply(received, expected.nStation, expected.Echo(),
                                           expected.nDataChars, expected.form);
    ExchangeVerdict verdict = Verdict(FailureKind::kNone, received);
    switch (check.error) {
        case ReplyError::kNone:
            // Lateness shows only on a reply that is right in every other way; a late reply with
            // another defect keeps the kind of that defect.
            if (!inTime) verdict.kind = FailureKind::kLate;
            return verdict;
        case ReplyError::kErrorReply:
            verdict.kind = FailureKind::kControllerError;
            verdict.nControllerCode = check.nErrorCode;
            return verdict;
        case ReplyError::kWrongStation: {
            verdict.kind = FailureKind::kWrongStation;
            CopyTwo(verdict.got, received.substr(1, 2));
            // Written as two digits, as in the frame: station 7 becomes "07", to be compared with
            // the two characters received.
            const char station[2] = {static_cast<char>('0' + expected.nStation / 10 % 10),
                                     static_cast<char>('0' + expected.nStation % 10)};
            CopyTwo(verdict.want, {station, 2});
            return verdict;
        }
        case ReplyError::kWrongEcho:
            verdict.kind = FailureKind::kWrongEcho;
            // substr throws when its start lies beyond the end, and this function is noexcept, so
            // this relies on ValidateReply reporting a wrong echo only for replies of at least
            // four characters.
            CopyTwo(verdict.got, received.substr(4, 2));
            CopyTwo(verdict.want, expected.Echo());
            return verdict;
        case ReplyError::kBadLength:
            verdict.nExpected = errorReply ? REPLY_FRAMING_CHARS : expected.Length();
            // A short reply without CR at its end was cut off by the time-out, and its rest may
            // still be on the way. A short one that ends in CR is finished and simply has the
            // wrong length. With 21 characters expected, 12 without CR are incomplete, 12 ending
            // in CR are a bad length, and so are 25 of either sort.
            verdict.kind = received.size() < verdict.nExpected && received.back() != FRAME_END
                               ? FailureKind::kIncomplete
                               : FailureKind::kBadLength;
            return verdict;
        case ReplyError::kNotHex:
            verdict.kind = FailureKind::kNotHex;
            return verdict;
        case ReplyError::kNotContact:
            verdict.kind = FailureKind::kNotContact;
            return verdict;
        case ReplyError::kBadBcc: {
            verdict.kind = FailureKind::kBadBcc;
            const size_t checked = received.size() - 3;  // the length is right by now
            // The last three characters are the check code and the CR. In a reply of 9 characters
            // the code is at positions 6 and 7, and it is computed again over positions 0 to 5.
            CopyTwo(verdict.got, received.substr(checked, 2));
            const uint8_t bcc = ComputeBcc(received.data(), static_cast<uint16_t>(checked));
            verdict.want[0] = HexDigitChar(static_cast<uint8_t>(bcc >> 4));
            verdict.want[1] = HexDigitChar(static_cast<uint8_t>(bcc & 0xF));
            return verdict;
        }
        case ReplyError::kNoTerminator:
            verdict.kind = FailureKind::kNoTerminator;
            // Only the first character is filled in, and ExchangeParticulars quotes just that one.
            verdict.got[0] = received.back();
            return verdict;
        case ReplyError::kNotAFrame:
            break;
    }
    verdict.kind = FailureKind::kNotAFrame;
    return verdict;
}

// Works from the frame that was sent instead of a prepared expectation, by reading the command
// back from it. This suits an observer that sees only the bytes of both directions.
ExchangeVerdict ClassifyExchange(std::string_view commandFrame, std::string_view received,
                                 bool inTime) noexcept {
    // Comes before the frame is parsed, because an empty frame would otherwise be reported as an
    // unknown command. Bytes received are still counted in the verdict.
    if (commandFrame.empty()) return Verdict(FailureKind::kNothingSent, received);
    const std::optional<ExpectedReply> expected = ExpectedReplyOfFrame(commandFrame);
    if (!expected) return Verdict(FailureKind::kUnknownCommand, received);
    return ClassifyExchange(*expected, received, inTime);
}

// Adds the details that FailureKindText leaves out, from the fields ClassifyExchange filled for
// that kind. `shown` is used only for the two kinds that quote a frame, and kinds without details
// give an empty string.
std::string ExchangeParticulars(const ExchangeVerdict& verdict, std::string_view shown) {
    switch (verdict.kind) {
        case FailureKind::kWrongStation:
            return "station " + Quoted(Two(verdict.got)) + ", expected " +
                   Quoted(Two(verdict.want));
        case FailureKind::kWrongEcho:
            return Quoted(Two(verdict.got)) + " answers a command other than " +
                   Quoted(Two(verdict.want));
        case FailureKind::kIncomplete:
            return std::to_string(verdict.nReceived) + " of " + std::to_string(verdict.nExpected) +
                   " characters";
        case FailureKind::kBadLength:
            return std::to_string(verdict.nReceived) + " characters, expected " +
                   std::to_string(verdict.nExpected);
        case FailureKind::kBadBcc:
            return "check code " + Quoted(Two(verdict.got)) + ", computed " +
                   Quoted(Two(verdict.want));
        case FailureKind::kNoTerminator:
            // The length is given as 1 instead of going through Two, so that a reply ending in a
            // NUL is shown as "<NUL>" and not as nothing.
            return "ends with " + Quoted({verdict.got, 1});
        case FailureKind::kNotAFrame:
        case FailureKind::kUnknownCommand:
            // The limit of 24 counts bytes before they are made readable, so the text can come out
            // longer. The dots stand outside the quotes and cannot be mistaken for received
            // characters.
            return Quoted(shown.substr(0, 24)) + (shown.size() > 24 ? "..." : "");
        default:
            return {};
    }
}

// Makes every byte visible in plain ASCII: control characters by name, bytes above 0x7F in hex,
// the others as they are.
std::string FormatFrameText(std::string_view bytes) {
    static constexpr const char* kNames[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char ch : bytes) {
        // Plain char may be signed: a byte such as 0xFF would then be negative, pass the test
        // below 32 and index kNames before its start.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 32) {
            out += '<';
            out += kNames[byte];
            out += '>';
        } else if (byte == 0x7F) {
            out += "<DEL>";
        } else if (byte > 0x7F || byte == '<') {
            // '<' is written in hex as well, so that a name in angle brackets always stands for a
            // control character: the four received characters "<CR>" appear as "<3C>CR>". The
            // longest result, such as "<FF>", takes 5 bytes with its NUL and fits the buffer.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace mewtocol
