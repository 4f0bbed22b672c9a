// A host written without our headers' classes: its channel and port are bare tables of function
// pointers at the positions hosts use, and it calls the driver by position too. A slot that moved
// in any of the three interfaces shows up here as a wrong or reserved call.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "abi/protocol_interface.h"
#include "tests/support/fake_host.h"

namespace {

using testing_support::WithBcc;

struct RawPort;

// The table pointer has to stay the first member: the driver gets a pointer to this struct as its
// host and reads the table address from its first bytes, as it would for a C++ object with virtual
// functions.
struct RawHost {
    void** vtable;
    std::vector<std::string> calls;
    RawPort* port;
};

struct RawPort {
    void** vtable;
    // Points at the host's own list, so port traffic and host callbacks land in one sequence and
    // their relative order can be checked.
    std::vector<std::string>* calls;
    std::string input;
    std::string reply;  // queued as input on the next Write
};

// Fills every host slot the driver should not call. The entry it records matches nothing in the
// expected list, so a call through a shifted position fails the final comparison.
void Reserved(RawHost* self) {
    self->calls.push_back("reserved");
}
void BeginUpdate(RawHost* self) {
    self->calls.push_back("begin");
}
void EndUpdate(RawHost* self) {
    self->calls.push_back("end");
}
void SetAnalogValue(RawHost* self, const char* tag, double value) {
    self->calls.push_back(std::string("analog ") + tag + "=" +
                          std::to_string(static_cast<int>(value)));
}
void SetDigitalValue(RawHost* self, const char* tag, bool value) {
    self->calls.push_back(std::string("digital ") + tag + "=" + (value ? "1" : "0"));
}
// The expected sequence holds no status entry, so any report during this run fails the test.
void ReportStatus(RawHost* self, int code, int) {
    self->calls.push_back("status " + std::to_string(code));
}
korvel::TagDescriptor* GetTagList(RawHost* self, int kind, int* count) {
    self->calls.push_back("tags " + std::to_string(kind));
    *count = 0;
    // Other kinds get a null list with a count of zero, which leaves them without tags.
    if (kind != korvel::KIND_DIGITAL) return nullptr;
    // The list comes from the C heap because the driver releases it with free(). Zeroed memory
    // also leaves the fields not set below at zero.
    auto* list = static_cast<korvel::TagDescriptor*>(std::calloc(1, sizeof(korvel::TagDescriptor)));
    std::strcpy(list->szName, "Run");
    std::strcpy(list->szAddress, "R:1.2:BIT");
    *count = 1;
    return list;
}
void CompleteRequest(RawHost* self, korvel::IoRequest* request) {
    self->calls.push_back("complete " + std::to_string(request->nStatus));
}
RawPort* OpenPort(RawHost* self, const korvel::PortSettings* settings) {
    self->calls.push_back("open-port " + std::to_string(settings->nBaudRate));
    return self->port;
}
void ClosePort(RawHost* self, RawPort* port) {
    // A handle other than the one OpenPort returned is logged with a question mark and so breaks
    // the comparison.
    self->calls.push_back(port == self->port ? "close-port" : "close-port ?");
}

void PortReserved(RawPort* self) {
    self->calls->push_back("port reserved");
}
// On entry length holds the room in the buffer, on return the number of bytes delivered, which is
// 0 when nothing is queued. Delivered bytes are removed from the input, so a later read continues
// after them.
void PortRead(RawPort* self, char* buffer, uint16_t* length) {
    const size_t n = std::min<size_t>(*length, self->input.size());
    std::memcpy(buffer, self->input.data(), n);
    self->input.erase(0, n);
    *length = static_cast<uint16_t>(n);
    self->calls->push_back("read " + std::to_string(n));
}
void PortWrite(RawPort* self, const char* buffer, int length) {
    // Drops the two check characters and the carriage return that end a frame, so the log shows
    // only the command text. The length must be at least 3.
    self->calls->push_back("write " + std::string(buffer, static_cast<size_t>(length - 3)));
    // The reply is queued at once and is not cleared, so each further write queues it again until
    // the test sets another.
    self->input += self->reply;
}
// Leaves no entry in the log, so how often the driver asks for the count does not affect the
// expected sequence.
uint16_t PortBytesAvailable(RawPort* self) {
    return static_cast<uint16_t>(self->input.size());
}

template <typename F>
void* Slot(F* function) {
    return reinterpret_cast<void*>(function);
}

// Calls the driver's operation at `position` (0 = Open) with the given arguments.
template <typename R, typename... A>
R Call(korvel::IProtocol* driver, int position, A... args) {
    void** vtable = *reinterpret_cast<void***>(driver);
    // The function type is built from the deduced argument types, so callers must pass exactly
    // what the slot takes. That is why null requests are cast to IoRequest* and narrow integers
    // are written as uint16_t{1}: a bare nullptr or 1 would deduce another type.
    return reinterpret_cast<R (*)(korvel::IProtocol*, A...)>(vtable[position])(driver, args...);
}

TEST(VtablePositions, AHostThatKnowsOnlyPositions) {
    void* module = dlopen(KORVEL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto install = reinterpret_cast<korvel::IProtocol* (*)()>(dlsym(module, "InstallProtocol"));
    auto uninstall =
        reinterpret_cast<void (*)(korvel::IProtocol*)>(dlsym(module, "UninstallProtocol"));
    ASSERT_TRUE(install && uninstall);

    void* hostTable[26];
    // Every slot starts as reserved; the assignments below then replace the positions the driver
    // uses.
    for (void*& slot : hostTable) slot = Slot(&Reserved);
    hostTable[0] = Slot(&BeginUpdate);
    hostTable[1] = Slot(&EndUpdate);
    hostTable[2] = Slot(&SetAnalogValue);
    hostTable[5] = Slot(&SetDigitalValue);
    hostTable[10] = Slot(&ReportStatus);
    hostTable[12] = Slot(&GetTagList);
    hostTable[13] = Slot(&CompleteRequest);
    hostTable[24] = Slot(&OpenPort);
    hostTable[25] = Slot(&ClosePort);
    void* portTable[7] = {Slot(&PortReserved),      Slot(&PortReserved), Slot(&PortReserved),
                          Slot(&PortReserved),      Slot(&PortRead),     Slot(&PortWrite),
                          Slot(&PortBytesAvailable)};
    // Host and port refer to each other, so the host is built first with no port and linked once
    // the port exists.
    RawHost host{hostTable, {}, nullptr};
    RawPort port{portTable, &host.calls, {}, {}};
    host.port = &port;

    korvel::IProtocol* driver = install();
    Call<void>(driver, 4, static_cast<void*>(&host));  // SetHost
    Call<void>(driver, 5, uint32_t{500});              // SetTimeout
    Call<void>(driver, 6, "1 19200 1 8 0 1");          // SetSettings
    Call<void>(driver, 13, "kept");                    // SetStoredText
    char* stored = Call<char*>(driver, 14);            // GetStoredText
    EXPECT_STREQ(stored, "kept");
    std::free(stored);
    EXPECT_EQ(Call<int>(driver, 17), 0);       // GetReserved
    EXPECT_EQ(Call<int>(driver, 0), 1);        // Open
    EXPECT_EQ(Call<uint16_t>(driver, 15), 1);  // GetOpenCount
    // Register words travel low byte first: 0400 is 0x0004, so only bit 2 is set and Run at R:1.2
    // reads 1. With check code and carriage return the reply is 13 bytes, the "read 13" below.
    port.reply = WithBcc("%01$RC0400");
    EXPECT_EQ(Call<int>(driver, 2, static_cast<korvel::IoRequest*>(nullptr)), 0);  // Poll
    korvel::IoRequest request{};
    request.nKind = korvel::KIND_ANALOG;
    std::strcpy(request.szAddress, "D:7:U16");
    // Goes out as 0500, again low byte first, at the end of the WDD frame for word 7.
    request.value.dValue = 5;
    port.reply = WithBcc("%01$WD");
    EXPECT_EQ(Call<int>(driver, 3, &request), 0);  // WriteValue
    korvel::TagDescriptor extra{};
    std::strcpy(extra.szName, "Pump");
    std::strcpy(extra.szAddress, "R:1.0:BIT");
    // The final 1 appends, so Run stays in the table beside Pump. Both lie in word R1, so the next
    // poll still sends a single read and takes both values from it: bit 0 gives Pump 0, bit 2
    // gives Run 1.
    Call<void>(driver, 16, uint16_t{korvel::KIND_DIGITAL}, &extra, uint16_t{1}, 1);  // LoadTags
    port.reply = WithBcc("%01$RC0400");
    EXPECT_EQ(Call<int>(driver, 2, static_cast<korvel::IoRequest*>(nullptr)), 0);
    char* summary = Call<char*>(driver, 8);  // GetSettingsText
    ASSERT_NE(summary, nullptr);
    EXPECT_NE(std::strstr(summary, ": 19200\r\n"), nullptr);
    std::free(summary);
    EXPECT_EQ(Call<int>(driver, 1), 1);  // Close
    // The object must go before dlclose, since its code and table live in the module.
    uninstall(driver);
    dlclose(module);

    // The whole run is compared at once, after Close, so a missing, extra or reordered call fails
    // as surely as a wrong one.
    const std::vector<std::string> expected = {"open-port 19200",
                                               "tags 3",
                                               "tags 4",
                                               "write %01#RCCR00010001",
                                               "read 13",
                                               "begin",
                                               "digital Run=1",
                                               "end",
                                               "write %01#WDD00007000070500",
                                               "read 9",
                                               "complete 4",
                                               "write %01#RCCR00010001",
                                               "read 13",
                                               "begin",
                                               "digital Pump=0",
                                               "end",
                                               "begin",
                                               "digital Run=1",
                                               "end",
                                               "close-port"};
    EXPECT_EQ(host.calls, expected);
}

}  // namespace
