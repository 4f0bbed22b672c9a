// The host's side of the boundary, built by hand as a host written with another compiler would
// present it: records at fixed byte offsets and objects whose first word points at a table of
// member functions (member-function convention) in the host's slot order. Slots the driver must
// never call end the run with a message naming the slot.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wintest {

inline constexpr uint16_t kAnalog = 3;
inline constexpr uint16_t kDigital = 4;

// One tag list entry: name at offset 0 (32 bytes), address at 32 (256 bytes).
struct TagEntry {
    char bytes[288];
};
static_assert(sizeof(TagEntry) == 288);
TagEntry MakeTag(const char* name, const char* address);

// An I/O request, 304 bytes, fields at the offsets of the binary interface.
struct Request {
    uint8_t bytes[304];

    static Request Analog(const char* tag, const char* address, double value = 0);
    static Request Digital(const char* tag, const char* address, bool on = false);
    void SetMarker(uint16_t marker) { std::memcpy(bytes + 292, &marker, 2); }
    void SetStatus(uint16_t status) { std::memcpy(bytes + 294, &status, 2); }
    uint16_t Status() const {
        uint16_t status;
        std::memcpy(&status, bytes + 294, 2);
        return status;
    }
};
static_assert(sizeof(Request) == 304);

// A controller as the scripted port plays it: words of the areas it answers, by area letter(s)
// and word number.
struct Controller {
    int nStation = 1;
    std::map<std::pair<std::string, int>, uint16_t> words;
    // No answer at all (the reply time-out passes).
    bool bSilent = false;
    // Replies become readable only this long after the command was written.
    uint32_t nReplyDelayMs = 0;
};

// A port that answers MEWTOCOL commands from a Controller.
struct Port {
    const void* vtable;
    Controller* pController = nullptr;
    std::vector<std::string> written;  // every frame the driver wrote
    std::string pending;               // reply bytes not yet read
    uint64_t nReadableAt = 0;          // QueryPerformanceCounter tick from which `pending` shows
    int nAvailableCalls = 0;

    explicit Port(Controller& controller);
};

// The host channel: records what the driver reports in the order it happens.
struct Channel {
    const void* vtable;
    Controller controller;
    std::vector<TagEntry> analogTags, digitalTags;
    bool bRefusePort = false;
    std::vector<std::string> events;    // "begin", "end", "analog NAME VALUE", "status N" ...
    std::vector<uint8_t> portSettings;  // the 24 bytes of the last OpenPort
    std::vector<std::unique_ptr<Port>> ports;  // every port handed out, the last one last
    int nOpenPorts = 0;
    int nClosePortCalls = 0;

    Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Port& LastPort() { return *ports.back(); }
};

// Reply of a MEWTOCOL command frame (with check code and CR), "" when the controller keeps still.
std::string Answer(Controller& controller, const std::string& frame);
// "%01#" + text + check code + CR, as the driver must build it.
std::string Frame(int station, const std::string& text);

// Milliseconds from a high-resolution counter.
double NowMs();

}  // namespace wintest
