// The host runtime's side of the plug-in boundary: the records it exchanges with a driver and the
// two host objects a driver calls (the channel and its port).
//
// This is a binary interface shared with hosts built by other compilers, so it holds only
// fixed-size little-endian records and interfaces reached by vtable position. No C++ library type
// crosses it. Reserved positions are empty operations that keep the later positions in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/call.h"

namespace korvel {

// Tag kinds.
inline constexpr uint16_t KIND_ANALOG = 3;
inline constexpr uint16_t KIND_DIGITAL = 4;

// ReportStatus codes.
inline constexpr int STATUS_COMM_BAD = 1;
inline constexpr int STATUS_PORT_FAILED = 4;
inline constexpr int STATUS_COMM_GOOD = 8;
// What a ReportStatus code means, in the words every output of ours uses.
constexpr const char* StatusName(int code) noexcept {
    return code == STATUS_COMM_GOOD     ? "communication good"
           : code == STATUS_COMM_BAD    ? "communication bad"
           : code == STATUS_PORT_FAILED ? "port open failed"
                                        : "unknown status";
}

// IoRequest marker and status values.
inline constexpr uint16_t MARKER_SUSPEND = 0xEB90;
inline constexpr uint16_t REQUEST_FAILED = 2;
inline constexpr uint16_t REQUEST_DONE = 4;

inline constexpr size_t TAG_NAME_SIZE = 32;
inline constexpr size_t ADDRESS_SIZE = 256;

// One entry of a tag list handed out by GetTagList; arrays are contiguous.
struct TagDescriptor {
    char szName[TAG_NAME_SIZE];  // zero-terminated when the host is well behaved
    char szAddress[ADDRESS_SIZE];
};
static_assert(sizeof(TagDescriptor) == 288);
static_assert(offsetof(TagDescriptor, szName) == 0);
static_assert(offsetof(TagDescriptor, szAddress) == 32);

// PortSettings codes.
inline constexpr uint16_t PORT_SETTINGS_VERSION = 1;
inline constexpr uint16_t PORT_NO_FLAGS = 0;
inline constexpr uint16_t PORT_IN_QUEUE_BYTES = 1024;
inline constexpr uint16_t PORT_OUT_QUEUE_BYTES = 512;
inline constexpr uint16_t PORT_STOP_BITS_ONE = 0;
inline constexpr uint16_t PORT_STOP_BITS_ONE_AND_A_HALF = 1;
inline constexpr uint16_t PORT_STOP_BITS_TWO = 2;
inline constexpr uint16_t PORT_PARITY_NONE = 0;
inline constexpr uint16_t PORT_PARITY_ODD = 1;
inline constexpr uint16_t PORT_PARITY_EVEN = 2;
inline constexpr uint16_t PORT_PARITY_MARK = 3;
inline constexpr uint16_t PORT_PARITY_SPACE = 4;

// Serial settings the driver asks the host to open a port with.
struct PortSettings {
    uint16_t nVersion;   // PORT_SETTINGS_VERSION
    uint16_t nReserved;  // always 0
    int32_t nPort;       // port number, 1 = first serial port
    uint32_t nBaudRate;  // bits per second
    uint16_t nDataBits;  // 5 to 8
    uint16_t nStopBits;  // a PORT_STOP_BITS_ code
    uint16_t nParity;    // a PORT_PARITY_ code
    uint16_t nFlags;     // PORT_NO_FLAGS
    uint16_t nInQueue;   // PORT_IN_QUEUE_BYTES
    uint16_t nOutQueue;  // PORT_OUT_QUEUE_BYTES
};
static_assert(sizeof(PortSettings) == 24);
static_assert(offsetof(PortSettings, nVersion) == 0);
static_assert(offsetof(PortSettings, nReserved) == 2);
static_assert(offsetof(PortSettings, nPort) == 4);
static_assert(offsetof(PortSettings, nBaudRate) == 8);
static_assert(offsetof(PortSettings, nDataBits) == 12);
static_assert(offsetof(PortSettings, nStopBits) == 14);
static_assert(offsetof(PortSettings, nParity) == 16);
static_assert(offsetof(PortSettings, nFlags) == 18);
static_assert(offsetof(PortSettings, nInQueue) == 20);
static_assert(offsetof(PortSettings, nOutQueue) == 22);

// A host-owned request: a one-shot read (Poll) or a write (WriteValue).
struct IoRequest {
    uint16_t nKind;                // KIND_ANALOG or KIND_DIGITAL
    char szTag[TAG_NAME_SIZE];     // tag name, zero-terminated
    char szAddress[ADDRESS_SIZE];  // address string, zero-terminated
    uint16_t nHostData;            // the host's own; the driver never reads it
    uint16_t nMarker;              // MARKER_SUSPEND suspends communication
    uint16_t nStatus;              // REQUEST_DONE or REQUEST_FAILED after a write
    union {
        double dValue;      // analog write value
        uint8_t nBytes[8];  // digital: nBytes[0] == 1 is on, anything else off
    } value;
};
static_assert(sizeof(IoRequest) == 304);
static_assert(offsetof(IoRequest, nKind) == 0);
static_assert(offsetof(IoRequest, szTag) == 2);
static_assert(offsetof(IoRequest, szAddress) == 34);
static_assert(offsetof(IoRequest, nHostData) == 290);
static_assert(offsetof(IoRequest, nMarker) == 292);
static_assert(offsetof(IoRequest, nStatus) == 294);
static_assert(offsetof(IoRequest, value) == 296);
static_assert(sizeof(double) == 8);

// A port opened by the host. Positions 0 to 3 are the host's own.
struct IHostPort {
    virtual void KORVEL_CALL Reserved0() {}
    virtual void KORVEL_CALL Reserved1() {}
    virtual void KORVEL_CALL Reserved2() {}
    virtual void KORVEL_CALL Reserved3() {}
    // In: *length is the buffer's capacity. Hands over the oldest received bytes and removes them
    // from the port; out: *length is their number.
    virtual void KORVEL_CALL Read(char* buffer, uint16_t* length) = 0;   // 4
    virtual void KORVEL_CALL Write(const char* buffer, int length) = 0;  // 5
    virtual uint16_t KORVEL_CALL BytesAvailable() = 0;                   // 6

  protected:
    ~IHostPort() = default;
};

// The host's channel object given to the driver by SetHost. Unlisted positions are the host's own.
struct IHostChannel {
    virtual void KORVEL_CALL BeginUpdate() = 0;                                  // 0
    virtual void KORVEL_CALL EndUpdate() = 0;                                    // 1
    virtual void KORVEL_CALL SetAnalogValue(const char* tag, double value) = 0;  // 2
    virtual void KORVEL_CALL Reserved3() {}
    virtual void KORVEL_CALL Reserved4() {}
    virtual void KORVEL_CALL SetDigitalValue(const char* tag, bool value) = 0;  // 5
    virtual void KORVEL_CALL Reserved6() {}
    virtual void KORVEL_CALL Reserved7() {}
    virtual void KORVEL_CALL Reserved8() {}
    virtual void KORVEL_CALL Reserved9() {}
    virtual void KORVEL_CALL ReportStatus(int code, int arg) = 0;  // 10
    virtual void KORVEL_CALL Reserved11() {}
    // The array comes from the C run-time heap; the driver releases it with free().
    virtual TagDescriptor* KORVEL_CALL GetTagList(int kind, int* count) = 0;  // 12
    virtual void KORVEL_CALL CompleteRequest(IoRequest* request) = 0;         // 13
    virtual void KORVEL_CALL Reserved14() {}
    virtual void KORVEL_CALL Reserved15() {}
    virtual void KORVEL_CALL Reserved16() {}
    virtual void KORVEL_CALL Reserved17() {}
    virtual void KORVEL_CALL Reserved18() {}
    virtual void KORVEL_CALL Reserved19() {}
    virtual void KORVEL_CALL Reserved20() {}
    virtual void KORVEL_CALL Reserved21() {}
    virtual void KORVEL_CALL Reserved22() {}
    virtual void KORVEL_CALL Reserved23() {}
    // Null when no port could be opened.
    virtual IHostPort* KORVEL_CALL OpenPort(const PortSettings* settings) = 0;  // 24
    virtual void KORVEL_CALL ClosePort(IHostPort* port) = 0;                    // 25

  protected:
    ~IHostChannel() = default;
};

}  // namespace korvel
