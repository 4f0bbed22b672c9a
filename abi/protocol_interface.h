// The driver's side of the plug-in boundary: the identity record, the driver interface the host
// calls by vtable position, and the three exported functions.
//
// Strings go in as zero-terminated 8-bit text (a null pointer reads as empty text). Strings come
// out as a new zero-terminated buffer from the C run-time heap (malloc) that the caller releases
// with free(); null only when no memory could be had. No exception leaves any operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_interface.h"

namespace korvel {

struct VersionInfo {
    char szName[64];          // "Mewtocol"
    char szDescription[128];  // code page 936 text
    char szRelease[64];
    uint8_t reserved[128];  // always zero
    uint16_t nValueA;       // 8; its meaning is the host's
    uint16_t nValueB;       // 1; its meaning is the host's
};
static_assert(sizeof(VersionInfo) == 388);
static_assert(offsetof(VersionInfo, szName) == 0);
static_assert(offsetof(VersionInfo, szDescription) == 64);
static_assert(offsetof(VersionInfo, szRelease) == 192);
static_assert(offsetof(VersionInfo, reserved) == 256);
static_assert(offsetof(VersionInfo, nValueA) == 384);
static_assert(offsetof(VersionInfo, nValueB) == 386);

// Results of Poll and WriteValue: whether the transaction succeeded.
inline constexpr int TRANSACTION_OK = 0;
inline constexpr int TRANSACTION_FAILED = 1;
// Results of Open: whether the object is open; Close always gives CLOSE_DONE.
inline constexpr int OPEN_DONE = 1;
inline constexpr int OPEN_FAILED = 0;
inline constexpr int CLOSE_DONE = 1;

// One driver object serves one channel. Destroyed only through UninstallProtocol.
struct IProtocol {
    virtual int KORVEL_CALL Open() = 0;                                   // 1
    virtual int KORVEL_CALL Close() = 0;                                  // 2
    virtual int KORVEL_CALL Poll(IoRequest* request) = 0;                 // 3
    virtual int KORVEL_CALL WriteValue(IoRequest* request) = 0;           // 4
    virtual void KORVEL_CALL SetHost(IHostChannel* host) = 0;             // 5
    virtual void KORVEL_CALL SetTimeout(uint32_t milliseconds) = 0;       // 6
    virtual void KORVEL_CALL SetSettings(const char* settings) = 0;       // 7
    virtual char* KORVEL_CALL EditSettings() = 0;                         // 8
    virtual char* KORVEL_CALL GetSettingsText() = 0;                      // 9
    virtual void KORVEL_CALL SetAnalogAddress(const char* address) = 0;   // 10
    virtual char* KORVEL_CALL EditAnalogAddress() = 0;                    // 11
    virtual void KORVEL_CALL SetDigitalAddress(const char* address) = 0;  // 12
    virtual char* KORVEL_CALL EditDigitalAddress() = 0;                   // 13
    virtual void KORVEL_CALL SetStoredText(const char* text) = 0;         // 14
    virtual char* KORVEL_CALL GetStoredText() = 0;                        // 15
    virtual uint16_t KORVEL_CALL GetOpenCount() = 0;                      // 16
    virtual void KORVEL_CALL LoadTags(uint16_t kind, const TagDescriptor* tags, uint16_t count,
                                      int append) = 0;  // 17
    virtual int KORVEL_CALL GetReserved() = 0;          // 18

  protected:
    ~IProtocol() = default;
};

// Signatures of the exports, for hosts that look them up by name.
using GetVersionInfoFn = int (*)(VersionInfo* info);
using InstallProtocolFn = IProtocol* (*)();
using UninstallProtocolFn = void (*)(IProtocol* protocol);

}  // namespace korvel

extern "C" {
int GetVersionInfo(korvel::VersionInfo* info);
korvel::IProtocol* InstallProtocol();
void UninstallProtocol(korvel::IProtocol* protocol);
}
