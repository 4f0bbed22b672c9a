// The driver as a host drives it, for the fuzz targets that go through the binary interface: the
// plug-in's code is linked in and reached only through InstallProtocol's IProtocol, on a scripted
// port whose replies (their bytes and how late they come) are taken from the fuzz input, on a
// virtual clock (virtual_clock.cpp) so that a time-out costs no real time.
//
// Beyond memory errors it holds the driver to what a host relies on:
//  - every command frame is well formed: '%', two station digits, '#', printable text, the right
//    check code, CR, at most 118 characters;
//  - values come only between BeginUpdate and EndUpdate, under a name the host gave (terminated
//    within 32 bytes), and only in a call that read, after its last command, one exact reply of
//    the shape that command asks for (a late reply to an earlier command of the same shape passes
//    this check; the soak looks at the values themselves);
//  - a write is handed back exactly once; REQUEST_DONE only when an exact acknowledgement was read
//    after the last command, and the result agrees with the status; a suspended driver hands
//    nothing back and leaves the status alone;
//  - the open count follows Open and Close, ports are closed as often as opened, status codes are
//    1, 4 or 8, and tag lists are asked for only by kind 3 and 4.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "abi/protocol_interface.h"
#include "fuzz/printable.h"
#include "tests/support/fake_host.h"

namespace fuzzing {

// The clock the linked driver runs on (virtual_clock.cpp): Sleep only moves it on.
testing_support::FakeClock& VirtualClock();

[[noreturn]] inline void Violation(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "driver fuzz: %s", what);
    if (!detail.empty()) {
        std::fputs(": ", stderr);
        PutPrintable(detail);
    }
    std::fputc('\n', stderr);
    std::abort();
}

inline void Require(bool condition, const char* what, std::string_view detail = {}) {
    if (!condition) Violation(what, detail);
}

// Reads the fuzz input front to back; past its end every byte is 0.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_at >= m_size; }
    size_t Left() const { return m_size - m_at; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_at++]; }
    uint16_t Word() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    std::string Bytes(size_t n) {
        n = std::min(n, Left());
        std::string out(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += n;
        return out;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}
inline unsigned Xor(std::string_view text) {
    unsigned bcc = 0;
    for (const char c : text) bcc ^= static_cast<unsigned char>(c);
    return bcc;
}

// What a command asks back: the echo of its reply and its number of data characters.
struct Shape {
    std::string echo;
    size_t dataChars = 0;
    // False when the command's word fields may have lost digits: a word of 10000 or more keeps
    // only its first four digits in a 4-digit field (the protocol's field rule), so a field of
    // 1000 or more does not tell how many words the driver asked for. Nor does a range that
    // runs backwards: the second word of a 32-bit value at word 65535 is word 0. The frame is
    // then checked for everything but its length.
    bool exactLength = true;
};

// Reads the command text of a frame the way the controller would; nothing for a command whose
// reply shape the harness does not know.
inline std::optional<Shape> ShapeOf(std::string_view frame) {
    const std::string_view text = frame.substr(4, frame.size() - 7);
    auto number = [&](size_t at, size_t width) -> std::optional<unsigned> {
        if (at + width > text.size()) return std::nullopt;
        unsigned value = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    auto words = [&](size_t at, size_t width) -> std::optional<Shape> {
        const auto first = number(at, width);
        const auto last = number(at + width, width);
        if (!first || !last || text.size() != at + 2 * width) return std::nullopt;
        if ((width == 4 && (*first >= 1000 || *last >= 1000)) || *last < *first) {
            return Shape{std::string(text.substr(0, 2)), 0, false};
        }
        return Shape{std::string(text.substr(0, 2)), size_t{4} * (*last - *first + 1)};
    };
    if (text.size() >= 2 && text[0] == 'W') return Shape{std::string(text.substr(0, 2)), 0};
    if (text.starts_with("RCC")) return words(4, 4);
    if (text.starts_with("RD")) return words(3, 5);
    if (text.starts_with("RS") || text.starts_with("RK")) return words(2, 4);
    return std::nullopt;
}

// `reply` is exactly the frame that answers `command` (a frame the driver wrote): its station,
// '$', the echo, the data characters the command asks for, a matching check code and CR.
inline bool IsExactReply(std::string_view reply, std::string_view command) {
    const std::optional<Shape> shape = ShapeOf(command);
    if (!shape) return false;
    if (shape->exactLength ? reply.size() != 9 + shape->dataChars
                           : reply.size() < 13 || (reply.size() - 9) % 4 != 0) {
        return false;
    }
    if (reply[0] != '%' || reply.substr(1, 2) != command.substr(1, 2) || reply[3] != '$') {
        return false;
    }
    if (reply.substr(4, 2) != shape->echo || reply.back() != '\r') return false;
    for (size_t i = 6; i < reply.size() - 1; ++i) {
        if (!IsHexDigit(reply[i])) return false;
    }
    const std::string_view bcc = reply.substr(reply.size() - 3, 2);
    return HexValue(bcc[0]) * 16 + HexValue(bcc[1]) == Xor(reply.substr(0, reply.size() - 3));
}

inline void CheckCommandFrame(std::string_view frame) {
    Require(frame.size() >= 7 && frame.size() <= 118, "command frame length", frame);
    Require(frame[0] == '%' && frame[3] == '#' && frame.back() == '\r', "command frame shape",
            frame);
    Require(frame[1] >= '0' && frame[1] <= '9' && frame[2] >= '0' && frame[2] <= '9',
            "station digits", frame);
    const std::string_view text = frame.substr(4, frame.size() - 7);
    for (const char c : text) Require(c >= 0x20 && c < 0x7F, "unprintable command text", frame);
    char bcc[3];
    std::snprintf(bcc, sizeof bcc, "%02X", Xor(frame.substr(0, frame.size() - 3)));
    Require(frame.substr(frame.size() - 3, 2) == bcc, "command check code", frame);
}

// Answers each command written with the next entry of the script (the fuzz input): one control
// byte (bits 0-1: raw bytes given next, the exact reply with data digits from the input, an error
// reply, or nothing; bits 2-7: how late, in steps of 64 ms, up to four seconds), then its bytes.
// Read and Write are logged per operation for the checks.
class ScriptedPort final : public korvel::IHostPort {
  public:
    explicit ScriptedPort(Input& input) : m_input(input), m_port(VirtualClock()) {
        m_port.m_responder = [this](const std::string& frame) { return Answer(frame); };
    }

    void KORVEL_CALL Read(char* buffer, uint16_t* length) override {
        Require(length != nullptr && buffer != nullptr, "Read without a buffer");
        const uint16_t capacity = *length;
        m_port.Read(buffer, length);
        Require(*length <= capacity, "port handed out more than asked");
        if (m_sinceCommand) m_readsAfterCommand.emplace_back(buffer, *length);
        Trace("<", std::string_view(buffer, *length));
    }
    void KORVEL_CALL Write(const char* buffer, int length) override {
        Require(length > 0, "empty write");
        const std::string frame(buffer, static_cast<size_t>(length));
        Trace(">", frame);
        CheckCommandFrame(frame);
        m_lastCommand = frame;
        ++m_commandsThisOp;
        m_sinceCommand = true;
        m_readsAfterCommand.clear();
        m_port.Write(buffer, length);
    }
    uint16_t KORVEL_CALL BytesAvailable() override { return m_port.BytesAvailable(); }

    void BeginOperation() {
        m_commandsThisOp = 0;
        m_sinceCommand = false;
        m_readsAfterCommand.clear();
    }
    // What was read after this operation's last command, in however many reads, is exactly its
    // reply.
    bool ReadExactReply() const {
        if (m_commandsThisOp == 0) return false;
        std::string read;
        for (const std::string& part : m_readsAfterCommand) read += part;
        return IsExactReply(read, m_lastCommand);
    }
    int CommandsThisOperation() const { return m_commandsThisOp; }
    const std::string& LastCommand() const { return m_lastCommand; }

  private:
    // KORVEL_FUZZ_TRACE=1 shows every frame written and every read, for replaying a crash input.
    static void Trace(const char* direction, std::string_view bytes) {
        static const bool on = std::getenv("KORVEL_FUZZ_TRACE") != nullptr;
        if (!on) return;
        std::fprintf(stderr, "%u %s ", unsigned{VirtualClock().TickCount()}, direction);
        PutPrintable(bytes);
        std::fputc('\n', stderr);
    }

    std::optional<testing_support::Reply> Answer(const std::string& frame) {
        const uint8_t control = m_input.Byte();
        testing_support::Reply reply;
        reply.delayMs = uint32_t{64} * (control >> 2);
        const std::string station = frame.substr(1, 2);
        switch (control & 3) {
            case 0:
                reply.bytes = m_input.Bytes(m_input.Byte());
                break;
            case 1: {
                const std::optional<Shape> shape = ShapeOf(frame);
                if (!shape) return std::nullopt;
                std::string body = "%" + station + "$" + shape->echo;
                const size_t dataChars =
                    shape->exactLength ? shape->dataChars : 4 * (1 + m_input.Byte() % 21);
                for (size_t i = 0; i < dataChars; ++i) {
                    body += "0123456789ABCDEF"[m_input.Byte() & 15];
                }
                reply.bytes = testing_support::WithBcc(body);
                break;
            }
            case 2: {
                const uint8_t code = m_input.Byte() % 100;
                char text[3];
                std::snprintf(text, sizeof text, "%02u", unsigned{code});
                reply.bytes = testing_support::WithBcc("%" + station + "!" + text);
                break;
            }
            default:
                return std::nullopt;
        }
        return reply;
    }

    Input& m_input;
    testing_support::FakePort m_port;
    std::string m_lastCommand;
    int m_commandsThisOp = 0;
    bool m_sinceCommand = false;
    std::vector<std::string> m_readsAfterCommand;
};

// One tag for a descriptor, from the input: a control byte, then the name and the address.
// Control bit 0: the name fills its 32 bytes with no terminator; bit 1: the address fills its 256
// bytes with no terminator (filler from the input); bit 2: the address is made of an area, a
// number, a bit and a type name from the input instead of raw bytes, so that most tags parse.
inline korvel::TagDescriptor ReadDescriptor(Input& in) {
    static constexpr const char* kAreas[] = {"X", "Y",  "R",  "L", "T",  "C",  "LD",
                                             "F", "IX", "IY", "D", "SV", "EV", "Q"};
    static constexpr const char* kTypes[] = {"BIT", "U16", "I16", "U32", "I32", "FLOAT", "X"};
    korvel::TagDescriptor tag{};
    const uint8_t control = in.Byte();
    const std::string name = in.Bytes(in.Byte() % 40);
    std::memcpy(tag.szName, name.data(), std::min(name.size(), korvel::TAG_NAME_SIZE));
    if (control & 1) {
        for (size_t i = name.size(); i < korvel::TAG_NAME_SIZE; ++i) tag.szName[i] = 'n';
    } else {
        tag.szName[std::min(name.size(), korvel::TAG_NAME_SIZE - 1)] = '\0';
    }
    std::string address;
    if (control & 4) {
        const char* area = kAreas[in.Byte() % std::size(kAreas)];
        const unsigned word = in.Word();
        const unsigned bit = in.Byte() & 15;
        const char* type = kTypes[in.Byte() % std::size(kTypes)];
        char text[64];
        if (control & 8) {
            std::snprintf(text, sizeof text, "%s:%u.%X:%s", area, word, bit, type);
        } else {
            std::snprintf(text, sizeof text, "%s:%u:%s", area, word, type);
        }
        address = text;
    } else {
        address = in.Bytes(in.Byte());
    }
    std::memcpy(tag.szAddress, address.data(), std::min(address.size(), korvel::ADDRESS_SIZE));
    if (control & 2) {
        const char filler = static_cast<char>(in.Byte() | 1);
        for (size_t i = address.size(); i < korvel::ADDRESS_SIZE; ++i) tag.szAddress[i] = filler;
    } else {
        tag.szAddress[std::min(address.size(), korvel::ADDRESS_SIZE - 1)] = '\0';
    }
    return tag;
}

// A list of descriptors of any length the input can pay for.
inline std::vector<korvel::TagDescriptor> ReadDescriptors(Input& in, size_t most) {
    const size_t count = std::min<size_t>({in.Word() % (most + 1), in.Left() / 3 + 1, most});
    std::vector<korvel::TagDescriptor> tags;
    tags.reserve(count);
    for (size_t i = 0; i < count; ++i) tags.push_back(ReadDescriptor(in));
    return tags;
}

// The name a driver may give a tag of this descriptor: up to its terminator, at most 31.
inline std::string NameOf(const char (&field)[korvel::TAG_NAME_SIZE]) {
    return std::string(field, strnlen(field, korvel::TAG_NAME_SIZE - 1));
}

// The host channel: hands out the tag lists, opens the scripted port and checks every call.
class Host final : public korvel::IHostChannel {
  public:
    explicit Host(Input& input) : m_port(input) {}

    void KORVEL_CALL BeginUpdate() override {
        Require(m_depth == 0, "BeginUpdate inside an update");
        ++m_depth;
    }
    void KORVEL_CALL EndUpdate() override {
        Require(m_depth == 1, "EndUpdate without BeginUpdate");
        --m_depth;
    }
    void KORVEL_CALL SetAnalogValue(const char* tag, double) override { Delivered(tag); }
    void KORVEL_CALL SetDigitalValue(const char* tag, bool) override { Delivered(tag); }
    void KORVEL_CALL ReportStatus(int code, int) override {
        Require(code == korvel::STATUS_COMM_BAD || code == korvel::STATUS_PORT_FAILED ||
                    code == korvel::STATUS_COMM_GOOD,
                "unknown status code");
    }
    korvel::TagDescriptor* KORVEL_CALL GetTagList(int kind, int* count) override {
        Require(kind == korvel::KIND_ANALOG || kind == korvel::KIND_DIGITAL, "tag list kind");
        Require(count != nullptr, "tag list without a count");
        const std::vector<korvel::TagDescriptor>& tags =
            kind == korvel::KIND_ANALOG ? m_analog : m_digital;
        for (const korvel::TagDescriptor& tag : tags) AllowName(tag.szName);
        *count = static_cast<int>(tags.size());
        // An empty list is sometimes a real allocation with a count of 0 or less; the driver
        // keeps its hands off such a list and the host releases it.
        if (tags.empty()) {
            if (!m_allocateEmptyList) return nullptr;
            *count = m_emptyListCount;
            m_ownLists.push_back(std::malloc(1));
            return static_cast<korvel::TagDescriptor*>(m_ownLists.back());
        }
        auto* list = static_cast<korvel::TagDescriptor*>(
            std::malloc(tags.size() * sizeof(korvel::TagDescriptor)));
        if (list == nullptr) std::abort();
        std::memcpy(list, tags.data(), tags.size() * sizeof(korvel::TagDescriptor));
        return list;
    }
    void KORVEL_CALL CompleteRequest(korvel::IoRequest* request) override {
        Require(request == m_writing, "handed back a request not being written");
        ++m_completions;
    }
    korvel::IHostPort* KORVEL_CALL OpenPort(const korvel::PortSettings* settings) override {
        Require(settings != nullptr && settings->nVersion == korvel::PORT_SETTINGS_VERSION &&
                    settings->nReserved == 0 && settings->nFlags == korvel::PORT_NO_FLAGS &&
                    settings->nInQueue == korvel::PORT_IN_QUEUE_BYTES &&
                    settings->nOutQueue == korvel::PORT_OUT_QUEUE_BYTES,
                "port settings record");
        Require(!m_portOpen, "a second port opened");
        if (m_refuseOpen) return nullptr;
        m_portOpen = true;
        return &m_port;
    }
    void KORVEL_CALL ClosePort(korvel::IHostPort* port) override {
        Require(port == &m_port && m_portOpen, "closed a port not open");
        m_portOpen = false;
    }

    ~Host() {
        for (void* list : m_ownLists) std::free(list);
    }

    void AllowName(const char (&field)[korvel::TAG_NAME_SIZE]) { m_names.insert(NameOf(field)); }
    void BeginOperation() { m_port.BeginOperation(); }
    // Every value comes from an exact reply to the command sent last before it (a driver may
    // send others before, to get back in step with the controller, and after, to narrow down a
    // block the controller refuses; a tag it sets aside simply gets no value).
    void CheckDeliveries() const { Require(m_depth == 0, "update left open"); }

    std::vector<korvel::TagDescriptor> m_analog, m_digital;
    bool m_allocateEmptyList = false;  // an empty list comes as an allocation with this count
    int m_emptyListCount = 0;
    bool m_refuseOpen = false;
    bool m_portOpen = false;
    korvel::IoRequest* m_writing = nullptr;
    int m_completions = 0;
    ScriptedPort m_port;

  private:
    void Delivered(const char* tag) {
        Require(m_depth == 1, "value outside an update");
        Require(tag != nullptr, "value without a tag name");
        const size_t length = strnlen(tag, korvel::TAG_NAME_SIZE);
        Require(length < korvel::TAG_NAME_SIZE, "tag name not terminated");
        Require(m_names.count(std::string(tag, length)) == 1, "value for a tag never given",
                std::string_view(tag, length));
        Require(m_port.ReadExactReply(), "value without an exact reply", m_port.LastCommand());
    }

    int m_depth = 0;
    std::set<std::string> m_names;
    std::vector<void*> m_ownLists;
};

// One driver object through the exports, with the checks that span calls.
class Session {
  public:
    explicit Session(Input& input) : m_host(input), m_driver(InstallProtocol()) {
        Require(m_driver != nullptr, "InstallProtocol gave nothing");
        m_driver->SetHost(&m_host);
    }
    ~Session() {
        Close();
        Require(m_driver->GetOpenCount() == 0, "open count left over");
        Require(!m_host.m_portOpen, "port left open");
        UninstallProtocol(m_driver);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Station and time-out from the input.
    void Configure(Input& in) {
        char settings[64];
        std::snprintf(settings, sizeof settings, "1 9600 1 8 0 %u", 1u + in.Byte() % 99);
        m_driver->SetSettings(settings);
        m_driver->SetTimeout(uint32_t{in.Byte()} * 16);
    }

    void Open() {
        const uint16_t before = m_driver->GetOpenCount();
        m_host.BeginOperation();
        const int result = m_driver->Open();
        Require(result == korvel::OPEN_FAILED || result == korvel::OPEN_DONE, "Open result");
        const bool opened = result == korvel::OPEN_DONE;
        Require(m_driver->GetOpenCount() == before + (opened ? 1 : 0) - (m_open ? 1 : 0),
                "open count after Open");
        Require(m_host.m_portOpen == opened, "port state after Open");
        Require(m_host.m_port.CommandsThisOperation() == 0, "Open sent a command");
        m_open = opened;
    }
    void Close() {
        Require(m_driver->Close() == korvel::CLOSE_DONE, "Close result");
        Require(m_driver->GetOpenCount() == 0, "open count after Close");
        Require(!m_host.m_portOpen, "port open after Close");
        m_open = false;
    }

    void Poll(korvel::IoRequest* request) {
        if (request != nullptr) m_host.AllowName(request->szTag);
        const bool suspends = request != nullptr && request->nMarker == korvel::MARKER_SUSPEND;
        m_host.BeginOperation();
        const int result = m_driver->Poll(request);
        Require(result == korvel::TRANSACTION_OK || result == korvel::TRANSACTION_FAILED,
                "Poll result");
        if (suspends) {
            Require(result == korvel::TRANSACTION_OK && m_host.m_port.CommandsThisOperation() == 0,
                    "a suspending Poll did something");
        }
        m_host.CheckDeliveries();
        m_suspended = suspends;
    }

    void Write(korvel::IoRequest& request) {
        const uint16_t statusBefore = request.nStatus;
        m_host.BeginOperation();
        m_host.m_writing = &request;
        m_host.m_completions = 0;
        const int result = m_driver->WriteValue(&request);
        m_host.m_writing = nullptr;
        if (m_suspended) {
            Require(result == korvel::TRANSACTION_OK && m_host.m_completions == 0 &&
                        request.nStatus == statusBefore &&
                        m_host.m_port.CommandsThisOperation() == 0,
                    "a suspended driver took a write");
            return;
        }
        Require(m_host.m_completions == 1, "write not handed back exactly once");
        Require(
            request.nStatus == korvel::REQUEST_DONE || request.nStatus == korvel::REQUEST_FAILED,
            "write status");
        Require((result == korvel::TRANSACTION_OK) == (request.nStatus == korvel::REQUEST_DONE),
                "result and status");
        if (request.nStatus == korvel::REQUEST_DONE) {
            Require(m_open, "done while closed");
            Require(m_host.m_port.ReadExactReply(), "done without an acknowledgement",
                    m_host.m_port.LastCommand());
        }
    }

    korvel::IProtocol& Driver() { return *m_driver; }
    Host& HostChannel() { return m_host; }
    bool IsOpen() const { return m_open; }

  private:
    Host m_host;
    korvel::IProtocol* m_driver;
    bool m_open = false;
    bool m_suspended = false;
};

}  // namespace fuzzing
