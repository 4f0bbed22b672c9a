/*
 * Plays the host and the controller to the driver, so that its calls can be checked without real
 * hardware. Channel and port objects carry tables of function pointers, which the driver calls by
 * slot number. Channel operations append a line to `events`, so a test sees what was called and in
 * which order. A frame written to a port goes to Answer at once; the reply waits in `pending`
 * until its delay has passed, and the driver fetches it by the available and read calls. Both the
 * ports and the tests' direct calls work on the Controller's stored words.
 */
#include "wintest/host_objects.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// The host's operations in the member-function convention. GCC applies it to these plain
// functions as asked, but warns that they are no class members.
#define THISCALL __attribute__((thiscall))
#pragma GCC diagnostic ignored "-Wattributes"

namespace wintest {
namespace {

using AnyOperation = void (*)();

// Drops the signature so that operations of different shapes fit in one table. No compiler check
// remains: a slot works only if the caller uses the operation's true arguments and convention.
template <typename F>
AnyOperation Slot(F* operation) {
    return reinterpret_cast<AnyOperation>(operation);
}

// A slot the driver has no business calling: its arguments are unknown, so the run cannot go on.
template <int N>
void THISCALL ChannelTrap(void*) {
    std::fprintf(stderr, "FATAL: the driver called host channel slot %d\n", N);
    std::fflush(stderr);
    // A thiscall function removes its own stack arguments, so returning from here with an
    // undeclared argument list could leave the caller's stack out of step. ExitProcess does not
    // flush C streams, hence the fflush before it.
    ExitProcess(3);
}
template <int N>
void THISCALL PortTrap(void*) {
    std::fprintf(stderr, "FATAL: the driver called host port slot %d\n", N);
    std::fflush(stderr);
    ExitProcess(3);
}

// Nine significant digits keep the tests' whole numbers exact, 305419896 for one; a ten-digit
// value is rounded, 4294967295 giving "4.2949673e+09".
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// --- channel operations ---
void THISCALL BeginUpdate(Channel* self) {
    self->events.push_back("begin");
}
void THISCALL EndUpdate(Channel* self) {
    self->events.push_back("end");
}
void THISCALL SetAnalogValue(Channel* self, const char* tag, double value) {
    self->events.push_back("analog " + std::string(tag) + " " + Number(value));
}
void THISCALL SetDigitalValue(Channel* self, const char* tag, bool value) {
    self->events.push_back("digital " + std::string(tag) + " " + (value ? "1" : "0"));
}
void THISCALL ReportStatus(Channel* self, int code, int arg) {
    self->events.push_back("status " + std::to_string(code) + " " + std::to_string(arg));
}
void* THISCALL GetTagList(Channel* self, int kind, int* count) {
    const std::vector<TagEntry>& tags = kind == kAnalog ? self->analogTags : self->digitalTags;
    *count = static_cast<int>(tags.size());
    // The count is already 0 here, and the caller gets no block to free.
    if (tags.empty()) return nullptr;
    // From the C run-time heap: the driver releases it with free().
    void* list = std::malloc(tags.size() * sizeof(TagEntry));
    std::memcpy(list, tags.data(), tags.size() * sizeof(TagEntry));
    return list;
}
// Logs the status as it stands during the call, so the driver must set it before completing the
// request.
void THISCALL CompleteRequest(Channel* self, Request* request) {
    self->events.push_back("complete " + std::to_string(request->Status()));
}
void* THISCALL OpenPort(Channel* self, const uint8_t* settings) {
    // Settings and event are recorded before the refusal, so a refused open leaves its trace too.
    self->portSettings.assign(settings, settings + 24);
    self->events.push_back("open port");
    if (self->bRefusePort) return nullptr;
    // Each port is allocated separately, so the pointer handed to the driver stays valid when the
    // vector grows. Closing does not remove it, so its written frames can still be read
    // afterwards.
    self->ports.push_back(std::make_unique<Port>(self->controller));
    ++self->nOpenPorts;
    return self->ports.back().get();
}
void THISCALL ClosePort(Channel* self, Port* port) {
    ++self->nClosePortCalls;
    // Only the port opened last counts as ours.
    const bool ours = !self->ports.empty() && self->ports.back().get() == port;
    self->events.push_back(ours ? "close port" : "close unknown port");
    if (ours) --self->nOpenPorts;
}

// The position is the slot number the driver calls, so the order must not change: ReportStatus is
// slot 10, OpenPort 24, ClosePort 25.
const AnyOperation kChannelTable[26] = {
    Slot(&BeginUpdate),     Slot(&EndUpdate),       Slot(&SetAnalogValue),  Slot(&ChannelTrap<3>),
    Slot(&ChannelTrap<4>),  Slot(&SetDigitalValue), Slot(&ChannelTrap<6>),  Slot(&ChannelTrap<7>),
    Slot(&ChannelTrap<8>),  Slot(&ChannelTrap<9>),  Slot(&ReportStatus),    Slot(&ChannelTrap<11>),
    Slot(&GetTagList),      Slot(&CompleteRequest), Slot(&ChannelTrap<14>), Slot(&ChannelTrap<15>),
    Slot(&ChannelTrap<16>), Slot(&ChannelTrap<17>), Slot(&ChannelTrap<18>), Slot(&ChannelTrap<19>),
    Slot(&ChannelTrap<20>), Slot(&ChannelTrap<21>), Slot(&ChannelTrap<22>), Slot(&ChannelTrap<23>),
    Slot(&OpenPort),        Slot(&ClosePort),
};

// --- port operations ---
uint64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}
uint64_t TicksPerMs() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart) / 1000;
}

// One ready time covers the whole buffer: until then nothing shows, afterwards all of it does. A
// further write moves that time for unread bytes as well.
size_t Readable(const Port& port) {
    return Ticks() >= port.nReadableAt ? port.pending.size() : 0;
}

// On entry `length` is the room in the buffer, on return the bytes delivered. What does not fit
// stays for the next read.
void THISCALL PortRead(Port* self, char* buffer, uint16_t* length) {
    const size_t count = std::min<size_t>(Readable(*self), *length);
    std::memcpy(buffer, self->pending.data(), count);
    self->pending.erase(0, count);
    *length = static_cast<uint16_t>(count);
}
void THISCALL PortWrite(Port* self, const char* buffer, int length) {
    const std::string frame(buffer, static_cast<size_t>(length));
    self->written.push_back(frame);
    // The command takes effect now and only its reply is delayed, so bSilent and nReplyDelayMs
    // must be set before the driver writes.
    self->pending += Answer(*self->pController, frame);
    self->nReadableAt = Ticks() + self->pController->nReplyDelayMs * TicksPerMs();
}
uint16_t THISCALL PortBytesAvailable(Port* self) {
    ++self->nAvailableCalls;
    return static_cast<uint16_t>(Readable(*self));
}

const AnyOperation kPortTable[7] = {
    Slot(&PortTrap<0>), Slot(&PortTrap<1>), Slot(&PortTrap<2>),        Slot(&PortTrap<3>),
    Slot(&PortRead),    Slot(&PortWrite),   Slot(&PortBytesAvailable),
};

// XOR over all characters, the leading '%' included: "%01$WC" gives 0x14, so the finished reply is
// "%01$WC14" and a CR.
uint8_t Bcc(const std::string& text) {
    uint8_t bcc = 0;
    for (const char c : text) bcc ^= static_cast<uint8_t>(c);
    return bcc;
}

std::string WithCheckCode(const std::string& text) {
    char code[4];
    std::snprintf(code, sizeof code, "%02X", Bcc(text));
    return text + code + "\r";
}

// Four hexadecimal characters of a word, low byte first.
std::string WordField(uint16_t word) {
    char field[5];
    std::snprintf(field, sizeof field, "%02X%02X", word & 0xFF, word >> 8);
    return field;
}
// Undoes WordField: "D204" parses as 0xD204, and swapping the bytes gives 0x04D2, which is 1234.
uint16_t ReadWordField(const std::string& field) {
    const unsigned value = static_cast<unsigned>(std::stoul(field, nullptr, 16));
    return static_cast<uint16_t>(((value & 0xFF) << 8) | (value >> 8));
}

}  // namespace

// Name in the first 32 bytes, address in the next 256. Longer text is cut to leave room for the
// terminating zero; unused bytes stay zero.
TagEntry MakeTag(const char* name, const char* address) {
    TagEntry tag{};
    std::snprintf(tag.bytes, 32, "%s", name);
    std::snprintf(tag.bytes + 32, 256, "%s", address);
    return tag;
}

// Layout: kind at 0, tag at 2, address at 34, value at 296. The bytes between 290 and 296 stay
// zero. memcpy places the values without relying on alignment.
Request Request::Analog(const char* tag, const char* address, double value) {
    Request request{};
    const uint16_t kind = kAnalog;
    std::memcpy(request.bytes, &kind, 2);
    std::snprintf(reinterpret_cast<char*>(request.bytes + 2), 32, "%s", tag);
    std::snprintf(reinterpret_cast<char*>(request.bytes + 34), 256, "%s", address);
    std::memcpy(request.bytes + 296, &value, 8);
    return request;
}

Request Request::Digital(const char* tag, const char* address, bool on) {
    Request request = Analog(tag, address);
    const uint16_t kind = kDigital;
    std::memcpy(request.bytes, &kind, 2);
    // Clears all eight bytes of the double that Analog stored, as a contact uses only the first.
    std::memset(request.bytes + 296, 0, 8);
    request.bytes[296] = on ? 1 : 0;
    return request;
}

// Keeps a pointer to the controller, which must therefore outlive the port and stay in place.
Port::Port(Controller& controller) : vtable(kPortTable), pController(&controller) {}

Channel::Channel() : vtable(kChannelTable) {}

std::string Frame(int station, const std::string& text) {
    char head[8];
    std::snprintf(head, sizeof head, "%%%02d#", station);
    return WithCheckCode(head + text);
}

// Commands: RDD/RDF/RDL (data words), RCC + X/Y/R/L (contact words), WDD/WDF/WDL, WCC + Y/R/L
// (word writes) and WCS (one contact). Anything else gets error reply 42.
std::string Answer(Controller& controller, const std::string& frame) {
    if (controller.bSilent) return "";
    // Seven characters are the shortest frame: '%', two station digits, '#', two check digits and
    // CR.
    if (frame.size() < 7 || frame[0] != '%' || frame[3] != '#' || frame.back() != '\r') return "";
    const std::string body = frame.substr(0, frame.size() - 3);
    if (frame.substr(frame.size() - 3, 2) != WithCheckCode(body).substr(body.size(), 2)) return "";
    if (std::stoi(frame.substr(1, 2)) != controller.nStation) return "";

    char head[8];
    std::snprintf(head, sizeof head, "%%%02d$", controller.nStation);
    const std::string text = body.substr(4);
    auto reply = [&](const std::string& rest) { return WithCheckCode(head + rest); };

    // Letters, the area name, then start and end fields of `width` digits.
    auto words = [&](size_t letters, size_t width, bool write) {
        // The area is the last of the letters: in "RDD0010000103" it is D, with words 100 to 103
        // following.
        const std::string area = text.substr(letters - 1, 1);
        const int start = std::stoi(text.substr(letters, width));
        const int end = std::stoi(text.substr(letters + width, width));
        std::string data;
        for (int word = start; word <= end; ++word) {
            // A word not set before is created as 0, so reading it succeeds.
            auto& stored = controller.words[{area, word}];
            if (write) {
                const size_t at = letters + 2 * width + 4 * static_cast<size_t>(word - start);
                stored = ReadWordField(text.substr(at, 4));
            } else {
                data += WordField(stored);
            }
        }
        // The reply repeats the command's first two letters; after a write no data follows.
        return reply(text.substr(0, 2) + data);
    };

    if (text.rfind("RD", 0) == 0) return words(3, 5, false);
    if (text.rfind("RCC", 0) == 0) return words(4, 4, false);
    if (text.rfind("WD", 0) == 0) return words(3, 5, true);
    if (text.rfind("WCC", 0) == 0) return words(4, 4, true);
    // "WCSR01031" is area R, word 010, bit 3 as a hexadecimal digit, state 1: it sets 0x0008 in
    // word 10.
    if (text.rfind("WCS", 0) == 0 && text.size() == 9) {
        const std::string area = text.substr(3, 1);
        const int word = std::stoi(text.substr(4, 3));
        const int bit = std::stoi(text.substr(7, 1), nullptr, 16);
        auto& stored = controller.words[{area, word}];
        if (text[8] == '1') {
            stored = static_cast<uint16_t>(stored | (1u << bit));
        } else {
            stored = static_cast<uint16_t>(stored & ~(1u << bit));
        }
        return reply("WC");
    }
    return WithCheckCode(std::string(head).replace(3, 1, "!") + "42");
}

// Uses the same counter and divisor as the reply delay, so measured times and delays agree. The
// starting point is arbitrary; only differences mean anything.
double NowMs() {
    return static_cast<double>(Ticks()) / static_cast<double>(TicksPerMs());
}

}  // namespace wintest
