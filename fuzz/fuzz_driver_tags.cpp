// Tag lists from the host, through the binary interface: the lists GetTagList hands to Open and the
// lists given to LoadTags, of any length, with names and addresses that need not be terminated
// within their fields, then poll steps answered by replies from the input. The harness checks
// memory safety and that values come only for given names from exact replies.
#include <cstddef>
#include <cstdint>

#include "fuzz/driver_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Input in(data, size);
    fuzzing::Session session(in);
    session.Configure(in);
    fuzzing::Host& host = session.HostChannel();
    const uint8_t setup = in.Byte();
    host.m_refuseOpen = (setup & 0x0F) == 0x0F;
    host.m_allocateEmptyList = (setup & 0x10) != 0;
    host.m_emptyListCount = setup & 0x20 ? -1 - (setup >> 6) : 0;
    host.m_analog = fuzzing::ReadDescriptors(in, 400);
    host.m_digital = fuzzing::ReadDescriptors(in, 400);
    session.Open();

    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 6: {
                const uint8_t how = in.Byte();
                const uint16_t kind = how & 1   ? korvel::KIND_DIGITAL
                                      : how & 2 ? korvel::KIND_ANALOG
                                                : in.Word();
                std::vector<korvel::TagDescriptor> tags = fuzzing::ReadDescriptors(in, 400);
                for (const korvel::TagDescriptor& tag : tags) host.AllowName(tag.szName);
                session.Driver().LoadTags(kind, tags.empty() && (how & 4) ? nullptr : tags.data(),
                                          static_cast<uint16_t>(tags.size()), how & 8 ? 1 : 0);
                break;
            }
            case 7:
                if (op & 8) {
                    session.Close();
                } else {
                    session.Open();
                }
                break;
            default:
                session.Poll(nullptr);
                break;
        }
    }
    return 0;
}
