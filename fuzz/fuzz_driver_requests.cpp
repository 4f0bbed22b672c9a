// One-shot read and write records from the host, through the binary interface: any kind, tag name
// and address bytes (terminated or not), marker and value, read with Poll and written with
// WriteValue, between ordinary poll steps, Close and Open, answered by replies from the input.
// The harness checks memory safety, that values come only from exact replies, and that every
// write is handed back exactly once and reported done only on an exact acknowledgement.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/driver_harness.h"

namespace {

korvel::IoRequest ReadRequest(fuzzing::Input& in) {
    korvel::IoRequest request{};
    const uint8_t how = in.Byte();
    request.nKind = how & 1 ? korvel::KIND_DIGITAL : how & 2 ? korvel::KIND_ANALOG : in.Word();
    // Name and address as a host record holds them; the descriptor reader makes both, and the
    // record's fields have the descriptor's sizes.
    const korvel::TagDescriptor tag = fuzzing::ReadDescriptor(in);
    std::memcpy(request.szTag, tag.szName, sizeof request.szTag);
    std::memcpy(request.szAddress, tag.szAddress, sizeof request.szAddress);
    request.nHostData = in.Word();
    request.nMarker = how & 4 ? (how & 8 ? korvel::MARKER_SUSPEND : 0) : in.Word();
    request.nStatus = in.Word();
    const std::string value = in.Bytes(sizeof request.value);
    std::memcpy(&request.value, value.data(), value.size());
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Input in(data, size);
    fuzzing::Session session(in);
    session.Configure(in);
    fuzzing::Host& host = session.HostChannel();
    host.m_analog = fuzzing::ReadDescriptors(in, 4);
    host.m_digital = fuzzing::ReadDescriptors(in, 4);
    session.Open();

    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
                session.Poll(nullptr);
                break;
            case 1:
            case 2: {
                korvel::IoRequest request = ReadRequest(in);
                session.Poll(&request);
                break;
            }
            case 3:
            case 4:
            case 5: {
                korvel::IoRequest request = ReadRequest(in);
                session.Write(request);
                break;
            }
            case 6: {
                korvel::IoRequest suspend{};
                suspend.nMarker = korvel::MARKER_SUSPEND;
                session.Poll(&suspend);
                break;
            }
            default:
                if (op & 8) {
                    session.Close();
                } else {
                    session.Open();
                }
                break;
        }
    }
    return 0;
}
